// larc_pack ARCHIVE MEMBER...: writes a level-0 archive of -lzs-, -lz5-, -lz4-
// and -pm0- members made by the test encoder, for lhasa and lzhcat to unpack.
// A MEMBER is METHOD=SOURCE=NAME, SOURCE one of
//   random:SEED:ITEMS   random literals and copies (-lzs-, -lz5-);
//   file:PATH           the file's bytes, packed greedily or, for -lz4- and
//                       -pm0-, stored.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/display/larc_encoder.h"

namespace {

uint16_t crc16(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> member(const std::string& method, const std::string& name, const std::vector<uint8_t>& packed,
                            const std::vector<uint8_t>& original) {
  std::vector<uint8_t> h(method.begin(), method.end());
  put(h, packed.size(), 4);
  put(h, original.size(), 4);
  put(h, 0x6496, 2);
  put(h, 0x1496, 2);
  put(h, 0x0020, 2);
  h.push_back(uint8_t(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  put(h, crc16(original), 2);
  uint8_t sum = 0;
  for (uint8_t b : h) sum = uint8_t(sum + b);
  std::vector<uint8_t> out{uint8_t(h.size()), sum};
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "larc_pack: %s\nusage: larc_pack ARCHIVE METHOD=random:SEED:ITEMS=NAME|METHOD=file:PATH=NAME...\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage("nothing to pack");
  std::vector<uint8_t> archive;
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    size_t first = argument.find('='), last = argument.rfind('=');
    if (first == std::string::npos || first == last) usage(argv[i]);
    std::string method = argument.substr(0, first), source = argument.substr(first + 1, last - first - 1),
                name = argument.substr(last + 1);
    bool stored = method == "-lz4-" || method == "-pm0-";
    if (!stored && method != "-lzs-" && method != "-lz5-") usage(argv[i]);
    LarcMethod larc = method == "-lzs-" ? LarcMethod::lzs : LarcMethod::lz5;
    std::vector<uint8_t> packed, original;
    if (source.rfind("random:", 0) == 0 && !stored) {
      unsigned seed = 0;
      int items = 0;
      if (std::sscanf(source.c_str(), "random:%u:%d", &seed, &items) != 2) usage(argv[i]);
      LarcEncoder encoder = randomLarcMember(larc, seed, items);
      packed = encoder.packed();
      original = encoder.output();
    } else if (source.rfind("file:", 0) == 0) {
      std::ifstream in(source.substr(5), std::ios::binary);
      if (!in) usage(argv[i]);
      original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      packed = stored ? original : packLarcText(larc, original).packed();
    } else {
      usage(argv[i]);
    }
    std::vector<uint8_t> one = member(method, name, packed, original);
    archive.insert(archive.end(), one.begin(), one.end());
  }
  archive.push_back(0);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
  return out ? 0 : 1;
}
