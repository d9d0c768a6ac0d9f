// The flow over one archive: a listing pass over every member, the question
// whether to view text, and then an interactive pass of filespec questions, each
// followed by a walk that asks Skip, View or Quit for every listed member. The
// archive is opened afresh for each pass and closed after it.
#include <cstdio>

#include "archive/archive.h"
#include "caller/caller.h"
#include "files/files.h"
#include "platform/code_pages.h"
#include "platform/process.h"
#include "serial/serial.h"
#include "util/call_state.h"
#include "util/util.h"
#include "viewer/viewer.h"

PathText archiveName;

namespace {
ShortString<20> defaultFilespec;
bool newerFormatsNoted = false;  // for the archive of this flow

void filespecLoop() {
  ShortString<20> memberFilespec;
  defaultFilespec = "*.*";
  for (;;) {
    newLine();
    writeText(normalizeArchiveName(archiveName));
    ShortString<255> question("(Enter)=");
    question.append(defaultFilespec);
    question.append("? ");
    askLine(": View member filespec:", question);
    nextWord();
    memberFilespec = inputWord;
    upperCase(memberFilespec);
    // Typed keys are code page 437's: the names their letters can match (437's,
    // and 850's, which has them at the same places) are listed upper-cased in
    // the archive's page, so the answer is too (850 has capitals 437 lacks).
    if (textPage == TextPage::cp437 || textPage == TextPage::cp850)
      pageUpperCase(textPage, memberFilespec.chars, memberFilespec.length);
    // The default is not upper-cased, so only an empty answer ends the loop through "none".
    if (memberFilespec.empty()) memberFilespec = defaultFilespec;
    if (memberFilespec == "none" || memberFilespec == "Q" || callEnded) return;
    walkMembers(memberFilespec, MemberPass::interactive);
    defaultFilespec = "none";
  }
}

void archivePass(MemberPass pass) {
  archiveHandle = openFile(archiveName, 0);
  if (archiveHandle == -1) return;
  // Chosen once, before the listing: names and text keep it through both passes.
  if (pass == MemberPass::listing) {
    textPage = archiveTextPage();
    pagePrepare(textPage);
  }
  if (pass == MemberPass::interactive) filespecLoop();
  else walkMembers("*.*", MemberPass::listing);
  closeFile(archiveHandle);
}
}  // namespace

void noteNewerFormats() {
  // For the person at the console: a caller cannot set the variable, and on a
  // host that gives the program the call as its standard error the line would
  // go to the caller.
  if (newerFormatsNoted || !localOnly()) return;
  newerFormatsNoted = true;
  std::string_view name = archiveName.view();
  char text[pathCapacity + 64];
  std::snprintf(text, sizeof text, "pelto: %.*s holds headers or methods that LZHMETHODS=all shows", int(name.size()),
                name.data());
  platformAddEndNote(text, "pelto: and %d more archives like these");
}

namespace {
void archiveFlow() {
  archivePass(MemberPass::listing);
  newLine();
  askLine("View text files in this .LZH file:", "(Enter)=yes? ");
  nextWord();
  if (inputWord.at(1) == 'N') return;
  archivePass(MemberPass::interactive);
}
}  // namespace

void viewArchive(std::string_view name) {
  // A search through a big file for a header ends with the call, as output does.
  headerSearchLook = [] { checkCallWhileShowing(true); };
  newerFormatsNoted = false;
  pageLineCount = 1;
  archiveName = name;
  textPage = archivePageSetting;
  archiveFlow();
  textPage = TextPage::cp437;
}
