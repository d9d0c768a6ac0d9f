#pragma once
// Writing -lzs- and -lz5- packed data for tests and benchmarks, from the two
// methods' own rules and nothing of the decoder: a model of the ring (its start,
// its write place) that every item is played on, so that the member's bytes are
// known; items of a test's choosing (literals, copies from any place), members of
// random items, and a greedy packer for text.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

enum class LarcMethod { lzs, lz5 };

struct LarcRules {
  int windowSize;
  int start;  // the write place of the first byte
  int shortest;
  int longest;
};

inline LarcRules larcRules(LarcMethod method) {
  return method == LarcMethod::lzs ? LarcRules{2048, 2048 - 17, 2, 17} : LarcRules{4096, 4096 - 18, 3, 18};
}

inline const char* larcMethodText(LarcMethod method) { return method == LarcMethod::lzs ? "-lzs-" : "-lz5-"; }

// The ring at the start, by place.
inline std::vector<uint8_t> larcStartRing(LarcMethod method) {
  if (method == LarcMethod::lzs) return std::vector<uint8_t>(2048, ' ');
  std::vector<uint8_t> ring;
  for (int v = 0; v < 256; ++v) ring.insert(ring.end(), 13, uint8_t(v));
  for (int v = 0; v < 256; ++v) ring.push_back(uint8_t(v));
  for (int v = 255; v >= 0; --v) ring.push_back(uint8_t(v));
  ring.insert(ring.end(), 128, 0);
  ring.insert(ring.end(), 110, ' ');
  ring.insert(ring.end(), 18, 0);
  return ring;
}

class LarcEncoder {
 public:
  explicit LarcEncoder(LarcMethod method)
      : method_(method), rules_(larcRules(method)), ring_(larcStartRing(method)),
        written_(size_t(rules_.windowSize), false), place_(rules_.start) {}

  void literal(uint8_t byte) {
    if (method_ == LarcMethod::lzs) {
      putBits(1, 1);
      putBits(byte, 8);
    } else {
      flagBit(1);
      bytes_.push_back(byte);
    }
    produce(byte);
  }

  // A copy of `length` bytes (the method's shortest to longest) from `place`.
  void copy(int place, int length) {
    if (method_ == LarcMethod::lzs) {
      putBits(0, 1);
      putBits(uint32_t(place), 11);
      putBits(uint32_t(length - 2), 4);
    } else {
      flagBit(0);
      bytes_.push_back(uint8_t(place & 0xFF));
      bytes_.push_back(uint8_t((place >> 8) << 4 | (length - 3)));
    }
    for (int k = 0; k < length; ++k) produce(ring_[size_t((place + k) % rules_.windowSize)]);
  }

  // The place of the next byte, and whether a place has been written yet.
  int place() const { return place_; }
  bool written(int place) const { return written_[size_t(place)]; }
  const LarcRules& rules() const { return rules_; }
  const std::vector<uint8_t>& output() const { return output_; }
  // The packed bytes so far (a group's unused flag bits are 0).
  const std::vector<uint8_t>& packed() const { return bytes_; }

 private:
  void produce(uint8_t byte) {
    ring_[size_t(place_)] = byte;
    written_[size_t(place_)] = true;
    place_ = (place_ + 1) % rules_.windowSize;
    output_.push_back(byte);
  }
  void putBits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  void flagBit(int bit) {
    if (itemsInGroup_ == 8) itemsInGroup_ = 0;
    if (itemsInGroup_ == 0) {
      flagAt_ = bytes_.size();
      bytes_.push_back(0);
    }
    if (bit) bytes_[flagAt_] |= uint8_t(1 << itemsInGroup_);
    ++itemsInGroup_;
  }

  LarcMethod method_;
  LarcRules rules_;
  std::vector<uint8_t> ring_;
  std::vector<bool> written_;
  int place_;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits of the last byte (-lzs-)
  size_t flagAt_ = 0;
  int itemsInGroup_ = 0;  // (-lz5-)
};

// `items` random literals and copies: copies from anywhere in the window, from
// the write place itself, overlapping ones (fewer bytes back than they copy),
// and, while there are any, from places not yet written, of every length.
inline LarcEncoder randomLarcMember(LarcMethod method, uint32_t seed, int items) {
  LarcEncoder encoder(method);
  std::mt19937 random(seed);
  const LarcRules& r = encoder.rules();
  auto below = [&](int n) { return int(random() % uint32_t(n)); };
  for (int i = 0; i < items; ++i) {
    int length = r.shortest + below(r.longest - r.shortest + 1);
    int kind = below(10);
    if (kind < 4) {
      encoder.literal(uint8_t(random()));
    } else if (kind < 6) {
      encoder.copy(below(r.windowSize), length);
    } else if (kind < 8) {
      int back = 1 + below(length - 1);  // 1 to length - 1 bytes back
      encoder.copy((encoder.place() - back + r.windowSize) % r.windowSize, length);
    } else if (kind < 9) {
      // Not yet written: tried at random, else the write place (the oldest byte).
      int place = below(r.windowSize);
      for (int tries = 0; tries < 8 && encoder.written(place); ++tries) place = below(r.windowSize);
      encoder.copy(encoder.written(place) ? encoder.place() : place, length);
    } else {
      encoder.copy(encoder.place(), length);
    }
  }
  return encoder;
}

// Greedy packing of `text`: at each byte the longest earlier match in the window
// (the start ring counts), found through chains of 3-byte hashes.
inline LarcEncoder packLarcText(LarcMethod method, const std::vector<uint8_t>& text) {
  LarcEncoder encoder(method);
  const LarcRules r = encoder.rules();
  const int n = r.windowSize;
  // The window before the first byte, oldest first, then the text.
  std::vector<uint8_t> ring = larcStartRing(method);
  std::vector<uint8_t> all;
  for (int k = 0; k < n; ++k) all.push_back(ring[size_t((r.start + k) % n)]);
  all.insert(all.end(), text.begin(), text.end());
  constexpr int hashBits = 15;
  constexpr int chainLimit = 64;
  std::vector<int32_t> head(1 << hashBits, -1);
  std::vector<int32_t> previous(all.size(), -1);
  auto hashAt = [&](size_t i) {
    return (uint32_t(all[i]) << 10 ^ uint32_t(all[i + 1]) << 5 ^ uint32_t(all[i + 2])) & ((1u << hashBits) - 1);
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= all.size()) return;
    uint32_t h = hashAt(i);
    previous[i] = head[h];
    head[h] = int32_t(i);
  };
  for (size_t i = 0; i < size_t(n); ++i) insert(i);
  size_t at = size_t(n);
  while (at < all.size()) {
    int bestLength = 0;
    size_t bestFrom = 0;
    if (at + 2 < all.size()) {
      int32_t candidate = head[hashAt(at)];
      for (int steps = 0; candidate >= 0 && steps < chainLimit; ++steps, candidate = previous[size_t(candidate)]) {
        size_t from = size_t(candidate);
        if (at - from > size_t(n)) break;
        int length = 0;
        while (length < r.longest && at + size_t(length) < all.size() && all[from + size_t(length)] == all[at + size_t(length)])
          ++length;
        if (length > bestLength) {
          bestLength = length;
          bestFrom = from;
          if (length == r.longest) break;
        }
      }
    }
    int step = 1;
    if (bestLength >= r.shortest) {
      int back = int(at - bestFrom);
      encoder.copy((encoder.place() - back + n) % n, bestLength);
      step = bestLength;
    } else {
      encoder.literal(all[at]);
    }
    for (int k = 0; k < step; ++k) insert(at + size_t(k));
    at += size_t(step);
  }
  return encoder;
}
