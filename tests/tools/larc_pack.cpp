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

#include "tests/archive/level_headers.h"
#include "tests/display/larc_encoder.h"

namespace {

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
    TestMember member;
    member.method = method;
    member.name = name;
    member.data = packed;
    member.originalSize = int64_t(original.size());
    member.crc = testCrc16(original, 0, original.size());
    std::vector<uint8_t> one = memberBytes(member);
    archive.insert(archive.end(), one.begin(), one.end());
  }
  archive.push_back(0);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
  return out ? 0 : 1;
}
