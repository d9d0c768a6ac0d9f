// Every member of the fixtures and of the corpus of real archives unpacks to the
// bytes that an independent extractor gave (the manifests' MD5s): the stored
// methods, and -lh1-, -lh4- to -lh7-, -lzs- and -lz5- both to a sink that takes
// a symbol at a time (as the viewer's) and to one that takes runs (as lzhcat's).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "archive/archive.h"
#include "files/files.h"
#include "tests/archive/test_archive.h"
#include "tests/display/decoder_support.h"
#include "tests/display/md5.h"
#include "tests/support/fake_call.h"

namespace {

struct ManifestRow {
  std::string archive, name, method, md5;
};

std::vector<ManifestRow> readManifest(const std::filesystem::path& path) {
  std::vector<ManifestRow> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ManifestRow row;
    std::string originalSize, packedSize;
    std::getline(fields, row.archive, '\t');
    std::getline(fields, row.name, '\t');
    std::getline(fields, row.method, '\t');
    std::getline(fields, originalSize, '\t');
    std::getline(fields, packedSize, '\t');
    std::getline(fields, row.md5, '\t');
    if (!row.archive.empty()) rows.push_back(row);
  }
  return rows;
}

bool unpacked(const std::string& method) {
  lhx::Method newer{};
  larc::Method larcMethod{};
  return method == "-lh0-" || method == "-lh1-" || lhx::methodFor(method, newer) ||
         larc::methodFor(method, larcMethod) || larc::storedMethod(method);
}

// Checks each member named in the manifest; returns how many were compared.
int checkFolder(const std::filesystem::path& folder) {
  std::vector<ManifestRow> rows = readManifest(folder / "MANIFEST.tsv");
  EXPECT_FALSE(rows.empty());
  std::map<std::string, std::vector<ManifestRow>> byArchive;
  for (const ManifestRow& row : rows) byArchive[row.archive].push_back(row);
  int compared = 0;
  for (const auto& [archive, members] : byArchive) {
    startFakeCall();
    archiveHandle = openFile((folder / archive).string(), 0);
    EXPECT_GE(archiveHandle, 0) << archive;
    if (archiveHandle < 0) continue;
    seekFile(archiveHandle, 0, 0);
    std::map<std::string, std::string> digests, runDigests;
    int64_t position;
    while (nextMember(position)) {
      std::string method(memberHeader.method, 5);
      if (unpacked(method)) {
        for (bool inRuns : {false, true}) {
          readMemberHeader(position);
          std::vector<uint8_t> bytes = unpackCurrentMember(inRuns);
          if (int64_t(bytes.size()) > memberHeader.originalSize) bytes.resize(size_t(memberHeader.originalSize));
          (inRuns ? runDigests : digests)[std::string(memberHeader.name.view())] = md5Hex(bytes);
        }
      }
      readMemberHeader(position);
      endMember();
    }
    closeFile(archiveHandle);
    archiveHandle = -1;
    for (const ManifestRow& row : members) {
      if (row.md5 == "-" || !unpacked(row.method)) continue;
      EXPECT_EQ(digests[row.name], row.md5) << archive << ": " << row.name;
      if (row.method != "-lh0-" && !larc::storedMethod(row.method)) {
        EXPECT_EQ(runDigests[row.name], row.md5) << archive << ": " << row.name << " in runs";
      }
      ++compared;
    }
  }
  return compared;
}

TEST(Unpack, EveryMemberOfTheFixtures) { EXPECT_EQ(checkFolder(PELTO_FIXTURES), 52); }

TEST(Unpack, EveryMemberOfTheCorpus) {
  if (!std::filesystem::exists(PELTO_CORPUS)) GTEST_SKIP() << "no corpus beside the project";
  EXPECT_EQ(checkFolder(PELTO_CORPUS), 18);
}

}  // namespace
