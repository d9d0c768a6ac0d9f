// The code page of an archive's names and text (LZHCHARSET). Under `auto` it is
// chosen per archive, before its listing, from what the archive shows and
// nothing else (README.md, Code pages, gives the rules as a user reads them).
// The evidence: the names of the first 256 headers, and the first 8 KB of text
// of up to 32 of those members that vote (64 members and 64 KB unpacked at
// most, so that the choice costs no visible time); a member of control codes,
// a binary, does not vote, and costs its first 512 bytes only. Every text is
// weighed alone, the counts are added:
//   1. UTF-8 when the high bytes form valid characters of two to four bytes,
//      at most one byte in 50 of them not;
//   2. code page 437 when one member is plainly Japanese and another plainly
//      not: no page shows both;
//   3. Shift_JIS by what code page 437 text cannot give: three kana or more
//      where 437 does not put them (after an ASCII letter a pair is 437's
//      accented letter inside a word: "châteaux" holds 83h 74h, a katakana),
//      with at most one broken character in 20; or kanji alone, two pairs or
//      more, none broken and none beside an ASCII letter. One broken pair
//      decides nothing;
//   4. otherwise the single-byte page whose reading of the high bytes makes the
//      best text (westernWeight): letters beside letters count for a page; box,
//      block and Greek characters inside words, capitals after small letters
//      and control codes count against it. Ties go to 437, 1252, Latin-1, 850;
//      an archive of the Amiga gives Latin-1 three points, and Latin-1 for 1252;
//   5. code page 437 when nothing decides.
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
constexpr int votingMembers = 32;
constexpr int sampledMembers = 64;
constexpr int sampleBytes = 8192;
constexpr int firstBytes = 512;  // judged before a member's whole sample
constexpr int sampleBudget = 65536;  // bytes unpacked in all
uint8_t sample[sampleBytes];

// The single-byte pages in the order that wins a tie: 850 reads most of 437's
// letters alike, and Latin-1's ä as õ; 1252 shows all that Latin-1 shows, and
// 80h-9Fh, Latin-1's control codes that no text holds, as characters.
constexpr TextPage westernPages[] = {TextPage::cp437, TextPage::cp1252, TextPage::latin1, TextPage::cp850};
constexpr int westernCount = 4;

struct Evidence {
  int utf8Characters = 0, utf8Broken = 0;
  int pairs = 0, kana = 0, broken = 0, latinPairs = 0;
  int western[westernCount] = {};

  void add(const Evidence& other) {
    utf8Characters += other.utf8Characters;
    utf8Broken += other.utf8Broken;
    pairs += other.pairs;
    kana += other.kana;
    broken += other.broken;
    latinPairs += other.latinPairs;
    for (int p = 0; p < westernCount; ++p) western[p] += other.western[p];
  }
  bool japanese() const { return kana >= 3 && broken * 20 <= pairs + broken; }
  int bestWestern() const {
    int best = western[0];
    for (int p = 1; p < westernCount; ++p) best = western[p] > best ? western[p] : best;
    return best;
  }
  bool plainlyWestern() const { return broken >= 3 && broken * 4 >= (pairs + broken) * 3 && bestWestern() >= 6; }
};

// What a byte from 80h on is in a single-byte page, for weighing a reading.
enum class Kind : uint8_t {
  punctuation,
  quote,       // on either side of a word: dashes, the no-break space, « »
  opening,     // before a word only: ‚ „ ¿ ¡
  leftDouble,  // “ ‘: English opens with them, German closes
  closing,     // ”
  apostrophe,  // ’, inside a word too
  smallLetter,
  capital,
  rareLetter,  // seldom the reading meant
  wordLetter,  // a word alone: à è é
  graphic,     // box, block, Greek, mathematics
  control,     // or no character at all
};

Kind kindOf(uint32_t code) {
  if (code == 0) return Kind::control;
  if ((code >= 0xC0 && code <= 0x24F && code != 0xD7 && code != 0xF7) || code == 0x192) {
    bool small = code >= 0xDF;
    if (code >= 0x100) {
      bool evenSmall = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
      small = code == 0x131 || code == 0x192 || (code != 0x178 && (evenSmall ? code % 2 == 0 : code % 2 == 1));
    }
    // Icelandic's letters, Portuguese's õ, Turkish's ı, ÿ: seldom the reading meant.
    if (code == 0xD0 || code == 0xF0 || code == 0xDE || code == 0xFE || code == 0xDD || code == 0xFD ||
        code == 0xD5 || code == 0xF5 || code == 0x131 || code == 0xFF || code == 0x192)
      return Kind::rareLetter;
    // à, è, é and their capitals: words of their own
    if (code == 0xE0 || code == 0xE8 || code == 0xE9 || code == 0xC0 || code == 0xC8 || code == 0xC9) return Kind::wordLetter;
    return small ? Kind::smallLetter : Kind::capital;
  }
  // Quotes, dashes, the no-break space and the like, which stand at one side of
  // a word: some only before it, some mostly after it.
  if (code == 0x2019) return Kind::apostrophe;  // also inside a word: l’homme
  if (code == 0x201A || code == 0x201E || code == 0xBF || code == 0xA1) return Kind::opening;
  if (code == 0x201C || code == 0x2018) return Kind::leftDouble;  // English opens, German closes with it
  if (code == 0x201D) return Kind::closing;
  if ((code >= 0x2010 && code <= 0x2015) || code == 0x2026 || code == 0x2039 || code == 0x203A || code == 0xA0 ||
      code == 0xAB || code == 0xBB)
    return Kind::quote;
  // Greek, arrows, mathematics, technical signs, boxes, blocks and shapes: code
  // page 437's drawing and formula characters, never inside a word.
  if ((code >= 0x391 && code <= 0x3C9) || (code >= 0x2190 && code <= 0x23FF) || (code >= 0x2500 && code <= 0x25FF) ||
      code == 0x207F)
    return Kind::graphic;
  return Kind::punctuation;
}

struct KindTables {
  Kind kinds[westernCount][128];
  KindTables() {
    for (int p = 0; p < westernCount; ++p) {
      for (int b = 0x80; b < 0x100; ++b) {
        uint8_t byte = uint8_t(b);
        kinds[p][b - 0x80] = kindOf(pageUnicode(westernPages[p], &byte, 1));
      }
    }
  }
};

bool asciiLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool smallAscii(uint8_t b) { return b >= 'a' && b <= 'z'; }

bool letterKind(Kind kind) {
  return kind == Kind::smallLetter || kind == Kind::capital || kind == Kind::rareLetter || kind == Kind::wordLetter;
}

// The weight of one reading of byte i (80h or more) in a single-byte page whose
// kinds are given: left is the byte before it (a blank for an escape sequence).
int westernWeight(const Kind* kinds, const uint8_t* bytes, int i, int count, uint8_t left) {
  uint8_t byte = bytes[i];
  uint8_t right = i + 1 < count ? bytes[i + 1] : ' ';
  Kind kind = kinds[byte - 0x80];
  auto kindAt = [&](uint8_t b) { return b >= 0x80 ? kinds[b - 0x80] : Kind::punctuation; };
  bool letterLeft = asciiLetter(left), letterRight = asciiLetter(right);
  bool run = left == byte && right == byte;
  switch (kind) {
    case Kind::control:
      return -4;
    case Kind::smallLetter:
    case Kind::capital:
    case Kind::rareLetter:
    case Kind::wordLetter: {
      if (run || (kind != Kind::smallLetter && kind != Kind::wordLetter && smallAscii(left))) return -2;
      if ((left >= '0' && left <= '9') || (right >= '0' && right <= '9')) return -1;  // "á1" is no word
      int weight = 0;
      if (letterLeft) weight = 2;
      else if (letterRight || letterKind(kindAt(left)) || letterKind(kindAt(right))) weight = 1;
      else weight = kind == Kind::wordLetter ? 1 : -1;  // a letter alone, or among signs
      return kind == Kind::rareLetter && weight > 0 ? weight - 1 : weight;
    }
    case Kind::graphic:
      if (run) return 1;
      if (letterLeft || letterRight) return -2;
      return kindAt(left) == Kind::graphic || kindAt(right) == Kind::graphic ? 1 : 0;
    case Kind::apostrophe:
      return letterLeft ? (letterRight ? 1 : 2) : letterRight ? 1 : 0;
    case Kind::closing:
      return letterRight ? -1 : letterLeft ? 2 : 0;
    case Kind::leftDouble:
      return letterLeft && letterRight ? -1 : letterRight ? 2 : letterLeft ? 1 : 0;
    case Kind::opening:
      return letterLeft ? -1 : letterRight ? 1 : 0;
    case Kind::quote: {
      if (run) return 1;
      if (letterLeft != letterRight) return 1;
      if (letterLeft) return -1;
      // French quotes stand a blank apart from their word: « mot ».
      bool wordRight = right == ' ' && i + 2 < count && asciiLetter(bytes[i + 2]);
      bool wordLeft = left == ' ' && i >= 2 && asciiLetter(bytes[i - 2]);
      return wordRight != wordLeft ? 1 : 0;
    }
    case Kind::punctuation:
      return run ? 1 : letterLeft && letterRight ? -1 : 0;
  }
  return 0;
}

bool kanaPair(uint8_t lead, uint8_t trail) {
  return (lead == 0x82 && trail >= 0x9F && trail <= 0xF1) || (lead == 0x83 && trail >= 0x40 && trail <= 0x96);
}

// One text, taken alone: no character spans two. A character cut by the end of
// a sample (cut: the text goes on) proves nothing.
Evidence weigh(const uint8_t* bytes, int count, bool cut) {
  static const KindTables tables;
  Evidence e;
  // The single-byte readings, byte by byte; an escape sequence (ANSI colour)
  // stands as a blank, so that its final letter is no letter beside anything.
  uint8_t left = ' ';
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (b == 0x1B && i + 1 < count && bytes[i + 1] == '[') {
      i += 2;
      while (i < count && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
      left = ' ';
      continue;
    }
    if (b >= 0x80) {
      for (int p = 0; p < westernCount; ++p) e.western[p] += westernWeight(tables.kinds[p], bytes, i, count, left);
    }
    left = b;
  }
  // UTF-8.
  for (int i = 0; i < count;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    int length = pageCharacterLength(TextPage::utf8, bytes + i, count - i);
    if (length > 1) {
      ++e.utf8Characters;
    } else if (!(cut && count - i < 4 && pageCutLength(TextPage::utf8, bytes + i, count - i) == 0)) {
      ++e.utf8Broken;
    }
    i += length;
  }
  // Shift_JIS.
  bool letterBefore = false;
  for (int i = 0; i < count;) {
    uint8_t b = bytes[i];
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
      letterBefore = asciiLetter(b);
      ++i;
      continue;
    }
    if (shiftJisLead(b) && i + 1 == count && cut) break;
    // A pair of two like bytes is no sign either way (code page 437's ·· is
    // one), and a user-defined character (F040h-F9FCh, Unicode's private area)
    // no sign of Japanese: 437's ≡≡ and ∙∙ are such pairs.
    uint32_t code = shiftJisLead(b) && i + 1 < count ? pageUnicode(TextPage::shiftJis, bytes + i, 2) : 0;
    if (code != 0 && bytes[i + 1] == b) {
      letterBefore = false;
      i += 2;
      continue;
    }
    if (code != 0 && !(code >= 0xE000 && code <= 0xF8FF)) {
      ++e.pairs;
      bool letterAfter = i + 2 < count && asciiLetter(bytes[i + 2]);
      if (letterBefore || letterAfter) ++e.latinPairs;
      if (!letterBefore && kanaPair(b, bytes[i + 1])) ++e.kana;
      letterBefore = false;
      i += 2;
      continue;
    }
    ++e.broken;
    letterBefore = false;
    ++i;
  }
  return e;
}

// Bytes that are no text: more than 50 control codes, or more than one in 32
// of them control codes other than escape (which ANSI colour is full of). A
// text with long lines is still text, though the viewer refuses it: its words
// tell the page of its neighbours and names. Text ends at an end-of-text byte,
// as a view does, and count becomes its length; a signature before one (a
// PNG's, a gzip's) is judged with what follows it.
bool looksBinary(const uint8_t* bytes, int& count) {
  int controls = 0, escapes = 0, end = count;
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (b == 26 && end == count) end = i;
    if (b == 0x1B) ++escapes;
    else if (b < 32 && b != '\n' && b != '\r' && b != 8 && b != 9 && b != 26) ++controls;
    if (i == end + 64) break;
  }
  int judged = end + 64 < count ? end + 64 : count;
  if (controls + escapes > 50 || controls * 32 > judged) return true;
  count = end;
  return false;
}

TextPage decide(const Evidence& all, bool amiga, bool japaneseMember, bool westernMember) {
  if (all.utf8Characters > 0 && all.utf8Broken * 50 <= all.utf8Characters) return TextPage::utf8;
  if (japaneseMember && westernMember) return TextPage::cp437;
  if (all.japanese()) return TextPage::shiftJis;
  if (all.pairs >= 2 && all.broken == 0 && all.latinPairs == 0) return TextPage::shiftJis;
  int best = 0;
  int bestScore = 0;
  for (int p = 0; p < westernCount; ++p) {
    bool latin = westernPages[p] == TextPage::latin1 || westernPages[p] == TextPage::cp1252;
    int score = all.western[p] + (amiga && latin ? 3 : 0);
    if (p == 0 || score > bestScore) {
      best = p;
      bestScore = score;
    }
  }
  if (bestScore <= 0) return amiga ? TextPage::latin1 : TextPage::cp437;
  // On the Amiga 80h-9Fh are control codes (9Bh its CSI), not Windows' signs.
  if (amiga && westernPages[best] == TextPage::cp1252) return TextPage::latin1;
  return westernPages[best];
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
  else if (named(value, "CP850", "850", "IBM850")) archivePageSetting = TextPage::cp850;
  else if (named(value, "CP1252", "WINDOWS-1252", "1252")) archivePageSetting = TextPage::cp1252;
  else if (named(value, "AUTO")) archivePageAutomatic = true;
  else if (named(value, "CP437", "437")) archivePageSetting = TextPage::cp437;
  // Unset or not one of these: archives of today are read by what they show,
  // the others as ever.
  else archivePageAutomatic = allHeaderLevels;
}

TextPage archiveTextPage() {
  if (!archivePageAutomatic) return archivePageSetting;
  bool amiga = false, otherSystem = false;
  bool japaneseMember = false, westernMember = false;
  Evidence all;
  int sampled = 0, voting = 0, budget = sampleBudget;
  seekFile(archiveHandle, 0, 0);
  // A bounded sample, so that an archive of a million members reaches its
  // listing (and a caller's hang-up is seen) without reading every header first.
  for (int headers = 0; headers < sampledHeaders && !callEnded; ++headers) {
    if (readHeaderSize() != HeaderSizeKind::present) break;
    seekFile(archiveHandle, 0, 1);
    readMemberHeader(filePosition());
    // Read as level 0, a newer header's name and data are other bytes of it,
    // and what follows is no header: the evidence ends.
    int level = memberHeader.attribute >> 8;
    if (!allHeaderLevels && level >= 1 && level <= 3) break;
    if (memberHeader.osId == 'A') amiga = true;
    else if (memberHeader.osId != 0) otherSystem = true;
    all.add(weigh(reinterpret_cast<const uint8_t*>(memberHeader.name.chars), memberHeader.name.length,
                  memberHeader.nameLength > memberHeader.name.length));
    if (voting < votingMembers && sampled < sampledMembers && budget > 0) {
      ++sampled;
      // A binary shows itself in its first bytes, so it costs the budget no
      // more than those; a text is then read again from its start.
      MemberMark start = markMember();
      int capacity = budget < firstBytes ? budget : firstBytes;
      int count = sampleMemberText(sample, capacity);
      budget -= firstBytes;
      bool cut = count == capacity;
      bool binary = count == 0 || looksBinary(sample, count);
      // Unless the text ended (or met an end-of-text byte) in its first bytes.
      if (!binary && count == capacity && budget > 0) {
        returnToMember(start);
        capacity = budget < sampleBytes ? budget : sampleBytes;
        count = sampleMemberText(sample, capacity);
        budget -= count;
        cut = count == capacity;
        binary = count == 0 || looksBinary(sample, count);
      }
      if (!binary) {
        ++voting;
        Evidence text = weigh(sample, count, cut);
        japaneseMember = japaneseMember || text.japanese();
        westernMember = westernMember || text.plainlyWestern();
        all.add(text);
      }
    }
    endMember();
  }
  seekFile(archiveHandle, 0, 0);
  return decide(all, amiga && !otherSystem, japaneseMember, westernMember);
}
