// One walk over the open archive's members for a filespec: a heading, then a
// listing line for each matching member, and on the interactive pass the question
// Skip, View or Quit. A viewed member is listed and asked about again.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "caller/caller.h"
#include "decode/larc_decoder.h"
#include "decode/lhx_decoder.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/code_pages.h"
#include "util/call_state.h"
#include "util/util.h"
#include "viewer/viewer.h"
#include "viewer/listing_format.h"

namespace {
bool headingShown = false;

// Read at level 0, a header of level 1 to 3 (its level byte is the attribute's
// high byte there), or a method or directory entry that reading every level and
// method shows.
bool newerFormat() {
  std::string_view method(memberHeader.method, sizeof memberHeader.method);
  int level = memberHeader.attribute >> 8;
  lhx::Method newer{};
  larc::Method larc{};
  return (level >= 1 && level <= 3) || method == "-lhd-" || lhx::methodFor(method, newer) ||
         larc::methodFor(method, larc) || larc::storedMethod(method);
}
int64_t headerPosition = 0;
ShortString<20> actionAnswer;

void writeHeading(MemberPass pass) {
  bool interactive = pass == MemberPass::interactive;
  newLine();
  writeText(" File Name    Length   Method     Date      Time");
  if (interactive) writeText("    (Enter) or (S)kip, (V)iew");
  newLine();
  writeText("------------  ------  --------  --------  --------");
  if (interactive) writeText("  -------------------------");
  newLine();
}

// The length column and the blanks after it: a number whole, right-aligned in
// 7 columns, and the method's column kept for as long as the blanks last
// (a size of 10 digits leaves one).
void appendLength(ShortString<255>& line, int64_t value) {
  char digits[24];
  int count = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  line.append(padLeft(std::string_view(digits, size_t(count)), 7));
  int blanks = count > 7 ? 11 - count : 4;
  for (int i = 0; i < (blanks < 1 ? 1 : blanks); ++i) line.append(' ');
}

ShortString<255> listingLine(std::string_view shownName) {
  // Cut to 12 columns between characters: a double-byte one that would be cut
  // leaves a blank.
  int fits = shownName.size() < 12 ? int(shownName.size()) : 12;
  fits = pageCutLength(textPage, reinterpret_cast<const uint8_t*>(shownName.data()), fits);
  ShortString<255> line(padRight(shownName.substr(0, size_t(fits)), 12));
  line.append(' ');
  appendLength(line, memberHeader.originalSize);
  line.append(std::string_view(memberHeader.method, 5));
  line.append("   ");
  line.append(formatDate(memberHeader.fileDate));
  line.append("  ");
  line.append(formatTime(memberHeader.fileTime));
  return line;
}

// A damaged place, in the listing's columns: how many bytes, and what of them.
// False when the page pause stopped the walk first.
bool listDamage(int64_t count, std::string_view what, MemberPass pass) {
  if (pageCheck()) return false;
  if (!headingShown) {
    headingShown = true;
    writeHeading(pass);
  }
  ShortString<255> line(padRight("(damaged)", 12));
  line.append(' ');
  appendLength(line, count);
  line.append(what);
  writeLine(line);
  return true;
}

void memberStep(const ShortString<20>& filespec, MemberPass pass) {
  seekFile(archiveHandle, 0, 1);
  headerPosition = filePosition();
  for (;;) {
    if (callEnded) return;
    readMemberHeader(headerPosition);
    if (!allHeaderLevels && newerFormat()) noteNewerFormats();
    ShortString<64> shownName(normalizeName(memberHeader.name));
    pageMakeNameSafe(textPage, shownName.chars, shownName.length);
    pageUpperCase(textPage, shownName.chars, shownName.length);
    // The page check comes first: a pause may come before a member that is then not listed.
    if (pageCheck() || !memberMatches(filespec, shownName)) {
      endMember();
      return;
    }
    if (!headingShown) {
      headingShown = true;
      writeHeading(pass);
    }
    writeText(listingLine(shownName));
    if (pass == MemberPass::listing) {
      endMember();
      newLine();
      if (memberHeader.dataMissing > 0) listDamage(memberHeader.dataMissing, "bytes missing in the member above", pass);
      return;
    }
    writeText("  Action? ");
    ShortString<255> answer;
    readLine(answer, 1);
    actionAnswer = answer;
    upperCase(actionAnswer);
    char action = actionAnswer.empty() ? 'S' : char(actionAnswer.at(1));
    switch (action) {
      case 'S':
        writeLine(" [Skip]");
        endMember();
        return;
      case 'V':
      case 'R':
        writeLine(" [View]");
        viewMember();
        headingShown = false;
        break;  // the header, heading, line and question again
      case 'Q':
        writeLine(" [Quit]");
        seekFile(archiveHandle, 0, 2);
        return;
      default:
        writeLine(" [Type S, V or Q!]");
        break;
    }
  }
}
}  // namespace

void walkMembers(std::string_view filespec, MemberPass pass) {
  const ShortString<20> memberFilespec(filespec);
  seekFile(archiveHandle, 0, 0);
  headingShown = false;
  // No (N at "More:") and Ctrl-K end the walk as they end its output.
  while (!callEnded && pageLineCount < pageStopLevel) {
    HeaderSizeKind kind = readHeaderSize();
    if (kind == HeaderSizeKind::end) return;
    if (kind == HeaderSizeKind::invalid) {
      writeLine("Invalid file Header");
      seekFile(archiveHandle, 0, 1);
      if (!allHeaderLevels && newerLevelHeaderAt(filePosition() - 1)) noteNewerFormats();
      return;
    }
    // Said once, on the listing pass: the walk went on past a damaged place.
    if (allHeaderLevels && bytesPassedOver > 0 && pass == MemberPass::listing &&
        !listDamage(bytesPassedOver, "bytes passed over", pass)) {
      return;
    }
    memberStep(memberFilespec, pass);
  }
}

namespace {
constexpr char dateTemplate[] = "mm-dd-yy";
constexpr char timeTemplate[] = "hh:mm:ss";
}  // namespace

void putTwoDigits(int number, char* text, int position) {
  text[position - 1] = char('0' + number / 10);
  text[position] = char('0' + number % 10);
}

ShortString<8> formatDate(uint16_t fileDate) {
  char text[9];
  std::memcpy(text, dateTemplate, sizeof text);
  putTwoDigits((fileDate >> 5) & 15, text, 1);
  putTwoDigits(fileDate & 31, text, 4);
  putTwoDigits((80 + (fileDate >> 9)) % 100, text, 7);
  return ShortString<8>(std::string_view(text, 8));
}

ShortString<8> formatTime(uint16_t fileTime) {
  char text[9];
  std::memcpy(text, timeTemplate, sizeof text);
  putTwoDigits(fileTime >> 11, text, 1);
  putTwoDigits((fileTime >> 5) & 63, text, 4);
  putTwoDigits((fileTime & 31) * 2, text, 7);
  return ShortString<8>(std::string_view(text, 8));
}
