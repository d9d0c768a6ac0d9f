#pragma once
// Test archives built in memory and written to a scratch folder, which is the
// current folder while a test runs (so names stay short, as DOS names are).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "files/files.h"

struct TestMember {
  std::string method = "-lh0-";
  std::string name = "A.TXT";
  std::vector<uint8_t> data;   // the packed bytes
  int64_t originalSize = -1;   // -1: the data's size
  int64_t packedSize = -1;     // -1: the data's size
  int extraHeaderBytes = 0;    // bytes after the CRC that the size byte announces
  uint16_t crc = 0;
};

inline void putLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline std::vector<uint8_t> memberBytes(const TestMember& m) {
  std::vector<uint8_t> h;
  for (int i = 0; i < 5; ++i) h.push_back(uint8_t(i < int(m.method.size()) ? m.method[i] : ' '));
  putLittleEndian(h, uint64_t(m.packedSize >= 0 ? m.packedSize : int64_t(m.data.size())), 4);
  putLittleEndian(h, uint64_t(m.originalSize >= 0 ? m.originalSize : int64_t(m.data.size())), 4);
  putLittleEndian(h, 0x6496, 2);  // 12:36:44
  putLittleEndian(h, 0x1496, 2);  // 04-22-90
  putLittleEndian(h, 0x0020, 2);
  h.push_back(uint8_t(m.name.size()));
  h.insert(h.end(), m.name.begin(), m.name.end());
  putLittleEndian(h, m.crc, 2);
  for (int i = 0; i < m.extraHeaderBytes; ++i) h.push_back(uint8_t(0xE0 + i));
  std::vector<uint8_t> out;
  out.push_back(uint8_t(h.size()));  // header size: the bytes after the first two
  uint8_t sum = 0;
  for (uint8_t b : h) sum = uint8_t(sum + b);
  out.push_back(sum);
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

inline std::vector<uint8_t> archiveBytes(const std::vector<TestMember>& members, bool endByte = true) {
  std::vector<uint8_t> out;
  for (const TestMember& m : members) {
    std::vector<uint8_t> one = memberBytes(m);
    out.insert(out.end(), one.begin(), one.end());
  }
  if (endByte) out.push_back(0);
  return out;
}

inline std::vector<uint8_t> bytesOf(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A fresh folder under the system's temporary folder, current while it lives.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    previous_ = std::filesystem::current_path();
    path_ = std::filesystem::temp_directory_path() / ("pelto-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

inline std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int64_t currentPosition() {
  seekFile(archiveHandle, 0, 1);
  return filePosition();
}

// Reads the next header as the member walk does; false at the end or an invalid header.
inline bool nextMember(int64_t& headerPosition, HeaderSizeKind* kind = nullptr) {
  HeaderSizeKind k = readHeaderSize();
  if (kind) *kind = k;
  if (k != HeaderSizeKind::present) return false;
  headerPosition = currentPosition();
  readMemberHeader(headerPosition);
  return true;
}

// The member alone as T.LZH in the scratch folder, open (the archive before it
// closed) with its header read; false when that fails.
inline bool openOneMember(ScratchFolder& scratch, const TestMember& member) {
  if (archiveHandle >= 0) closeFile(archiveHandle);
  scratch.write("T.LZH", archiveBytes({member}));
  archiveHandle = openFile("T.LZH", 0);
  if (archiveHandle < 0) return false;
  seekFile(archiveHandle, 0, 0);
  int64_t position;
  return nextMember(position);
}
