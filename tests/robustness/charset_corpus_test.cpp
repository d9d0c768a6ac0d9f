// LZHCHARSET=auto over archives of real text in known pages (built by
// tests/tools/charset_corpus.py out of Debian's translated manual pages): each
// archive must be shown in a page that shows its names and text as they were
// written, class by class. Skipped where the build found no manual pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/code_pages.h"
#include "tests/robustness/charset_corpus.h"
#include "tests/support/fake_call.h"
#include "viewer/viewer.h"

namespace {

TEST(CharsetCorpus, AutoShowsEveryClassInItsOwnPage) {
  const std::string folder = charsetCorpusFolder();
  std::vector<CorpusArchive> archives = readCharsetCorpus(folder);
  if (archives.empty()) GTEST_SKIP() << "no charset corpus in " << folder << " (no manual pages)";
  allHeaderLevels = allMethods = true;
  archivePageAutomatic = true;
  CorpusTally tally;
  for (const CorpusArchive& a : archives) {
    startFakeCall();
    archiveHandle = openFile(folder + "/" + a.file, 0);
    ASSERT_NE(archiveHandle, -1) << a.file;
    TextPage chosen = archiveTextPage();
    closeFile(archiveHandle);
    if (!tally.add(a, chosen)) std::printf("  %s (%s) shown as %s\n", a.file.c_str(), a.page.c_str(), textPageName(chosen));
  }
  std::printf("%s", tally.table().c_str());
  for (const auto& [name, counts] : tally.classes)
    EXPECT_GE(counts.right * 100, counts.total * 95) << name << ": " << counts.right << " of " << counts.total;
  EXPECT_GE(tally.right * 100, tally.total * 99) << tally.right << " of " << tally.total;
  allHeaderLevels = allMethods = archivePageAutomatic = false;
}

}  // namespace
