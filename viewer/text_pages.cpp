// The code page of an archive's names and text (LZHCHARSET). Under `auto` it is
// chosen per archive, before its listing, from what the archive shows and
// nothing else:
//   1. the systems its first 256 headers name (levels 1 to 3): when every one
//      that names one names the Amiga, ISO 8859-1;
//   2. else the bytes: those headers' names, and the first 1024 bytes of the
//      text of each of the first 16 members (unpacked as a view would). Shift_JIS when
//      they hold a run of two double-byte characters in a row somewhere and no
//      byte from 80h on that Shift_JIS cannot explain (a lead byte without its
//      trail, a pair code page 932 does not have, 80h, A0h, FDh-FFh). Half-width
//      katakana (A1h-DFh) count neither way, since code page 437's box and block
//      characters are those bytes;
//   3. else code page 437.
// A lone accented letter of code page 437 before a letter forms a valid pair,
// but seldom two in a row, and European text soon has one before a blank or a
// stop, which no Shift_JIS pair has: hence the run, and the veto.
#include "archive/archive.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/code_pages.h"
#include "platform/environment.h"
#include "util/call_state.h"
#include "util/util.h"
#include "viewer/viewer.h"

TextPage archivePageSetting = TextPage::cp437;
bool archivePageAutomatic = false;

namespace {
constexpr int sampledHeaders = 256;
constexpr int sampledMembers = 16;
constexpr int sampleBytes = 1024;
uint8_t sample[sampleBytes];

struct Evidence {
  bool run = false;     // two double-byte characters in a row
  bool broken = false;  // a byte from 80h on that Shift_JIS does not explain
};

// One text, taken alone: a pair never spans two. A lead byte at a cut end
// (cut: the text may go on) proves nothing.
void weigh(const uint8_t* bytes, int count, bool cut, Evidence& evidence) {
  int inRow = 0;
  for (int i = 0; i < count;) {
    uint8_t b = bytes[i];
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
      inRow = 0;
      ++i;
      continue;
    }
    if (shiftJisLead(b) && i + 1 == count && cut) return;
    if (shiftJisLead(b) && i + 1 < count && pageUnicode(TextPage::shiftJis, bytes + i, 2) != 0) {
      if (++inRow >= 2) evidence.run = true;
      i += 2;
      continue;
    }
    evidence.broken = true;
    return;
  }
}

bool named(const ShortString<255>& value, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string_view v = value.view();
  return v == a || (!b.empty() && v == b) || (!c.empty() && v == c);
}
}  // namespace

void chooseArchivePages() {
  ShortString<255> value = environmentLookup("LZHCHARSET");
  upperCase(value);
  archivePageAutomatic = false;
  archivePageSetting = TextPage::cp437;
  if (named(value, "LATIN1", "ISO-8859-1", "LATIN-1")) archivePageSetting = TextPage::latin1;
  else if (named(value, "SHIFT_JIS", "SJIS", "CP932")) archivePageSetting = TextPage::shiftJis;
  else if (named(value, "UTF-8", "UTF8")) archivePageSetting = TextPage::utf8;
  else if (named(value, "AUTO")) archivePageAutomatic = true;
  else if (named(value, "CP437", "437")) archivePageSetting = TextPage::cp437;
  // Unset or not one of these: archives of today are read by what they show,
  // the others as ever.
  else archivePageAutomatic = allHeaderLevels;
}

TextPage archiveTextPage() {
  if (!archivePageAutomatic) return archivePageSetting;
  bool amiga = false, otherSystem = false;
  Evidence evidence;
  int sampled = 0;
  seekFile(archiveHandle, 0, 0);
  // A bounded sample, so that an archive of a million members reaches its
  // listing (and a caller's hang-up is seen) without reading every header first.
  for (int headers = 0; headers < sampledHeaders && !callEnded; ++headers) {
    if (readHeaderSize() != HeaderSizeKind::present) break;
    seekFile(archiveHandle, 0, 1);
    readMemberHeader(filePosition());
    if (memberHeader.osId == 'A') amiga = true;
    else if (memberHeader.osId != 0) otherSystem = true;
    weigh(reinterpret_cast<const uint8_t*>(memberHeader.name.chars), memberHeader.name.length,
          memberHeader.nameLength > memberHeader.name.length, evidence);
    if (sampled < sampledMembers && !evidence.broken) {
      ++sampled;
      int count = sampleMemberText(sample, sampleBytes);
      weigh(sample, count, count == sampleBytes, evidence);
    }
    endMember();
  }
  seekFile(archiveHandle, 0, 0);
  if (amiga && !otherSystem) return TextPage::latin1;
  if (evidence.run && !evidence.broken) return TextPage::shiftJis;
  return TextPage::cp437;
}
