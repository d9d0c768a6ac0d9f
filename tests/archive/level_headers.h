#pragma once
// Test members with headers of levels 0 to 3 and their extended headers, built
// in memory; each field can be set, and any byte changed afterwards.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tests/archive/test_archive.h"

struct Extended {
  uint8_t type;
  std::vector<uint8_t> data;
};

struct LevelMember {
  int level = 2;
  std::string method = "-lh0-";
  std::vector<uint8_t> data = bytesOf("hello");
  int64_t originalSize = -1;  // -1: the data's size
  std::string name;           // the fixed part's name (levels 0 and 1)
  std::vector<uint8_t> area;  // level 0: the extension area after the CRC
  std::vector<Extended> extended;
  bool headerCrc = true;      // a 0x00 header first (levels 1 to 3)
  uint8_t osId = 'U';
  int padding = 0;            // level 2: bytes after the chain
  uint32_t time = 0x14966496; // DOS date and time, or Unix time at levels 2 and 3
  uint16_t crc = 0;
  // Applied to the member's bytes (header and data) once they are complete.
  std::function<void(std::vector<uint8_t>&)> change;
};

inline void putWord(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

inline uint16_t testCrc16(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  uint16_t crc = 0;
  for (size_t i = from; i < to; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

inline std::vector<uint8_t> levelMemberBytes(const LevelMember& m) {
  const int width = m.level == 3 ? 4 : 2;
  std::vector<Extended> chain;
  if (m.headerCrc && m.level >= 1) chain.push_back({0x00, {0, 0}});
  chain.insert(chain.end(), m.extended.begin(), m.extended.end());
  int64_t extendedTotal = 0;
  for (const Extended& e : chain) extendedTotal += int64_t(1 + e.data.size() + size_t(width));
  uint64_t original = uint64_t(m.originalSize >= 0 ? m.originalSize : int64_t(m.data.size()));

  std::vector<uint8_t> h(22, 0);
  for (int i = 0; i < 5; ++i) h[size_t(2 + i)] = uint8_t(m.method[size_t(i)]);
  uint64_t packed = m.data.size() + (m.level == 1 ? uint64_t(extendedTotal) : 0);
  putWord(h, 7, packed, 4);
  putWord(h, 11, original, 4);
  putWord(h, 15, m.time, 4);
  h[19] = 0x20;
  h[20] = uint8_t(m.level);
  size_t chainSizeAt = 0;
  if (m.level <= 1) {
    h[21] = uint8_t(m.name.size());
    h.insert(h.end(), m.name.begin(), m.name.end());
    h.push_back(uint8_t(m.crc));
    h.push_back(uint8_t(m.crc >> 8));
    if (m.level == 0) h.insert(h.end(), m.area.begin(), m.area.end());
    if (m.level == 1) {
      h.push_back(m.osId);
      chainSizeAt = h.size();
      h.push_back(0);
      h.push_back(0);
    }
    h[0] = uint8_t(h.size() - 2);
  } else {
    h.resize(21);
    h.push_back(uint8_t(m.crc));
    h.push_back(uint8_t(m.crc >> 8));
    h.push_back(m.osId);
    if (m.level == 3) h.resize(h.size() + 4);  // the header's size, below
    chainSizeAt = h.size();
    h.resize(h.size() + size_t(width));
  }
  size_t crcAt = 0;
  size_t sizeAt = chainSizeAt;
  for (const Extended& e : chain) {
    if (m.level >= 1) putWord(h, sizeAt, 1 + e.data.size() + size_t(width), width);
    if (e.type == 0x00 && crcAt == 0) crcAt = h.size() + 1;
    h.push_back(e.type);
    h.insert(h.end(), e.data.begin(), e.data.end());
    sizeAt = h.size();
    h.resize(h.size() + size_t(width));
  }
  if (m.level >= 2) {
    h.resize(h.size() + size_t(m.padding));
    if (m.level == 2) putWord(h, 0, h.size() - (m.osId == 'K' ? 2 : 0), 2);
    if (m.level == 3) {
      putWord(h, 0, 4, 2);
      putWord(h, 24, h.size(), 4);
    }
  }
  if (m.level <= 1) {
    uint8_t sum = 0;
    for (size_t i = 2; i < size_t(h[0]) + 2; ++i) sum = uint8_t(sum + h[i]);
    h[1] = sum;
  }
  if (crcAt != 0) putWord(h, crcAt, testCrc16(h, 0, h.size()), 2);
  h.insert(h.end(), m.data.begin(), m.data.end());
  if (m.change) m.change(h);
  return h;
}

inline std::vector<uint8_t> levelArchiveBytes(const std::vector<LevelMember>& members, bool endByte = true) {
  std::vector<uint8_t> out;
  for (const LevelMember& m : members) {
    std::vector<uint8_t> one = levelMemberBytes(m);
    out.insert(out.end(), one.begin(), one.end());
  }
  if (endByte) out.push_back(0);
  return out;
}
