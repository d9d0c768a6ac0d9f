// The code pages of archives' text. Code page 437 is the console's own table
// (cp437.h); code page 850 is a table here; Latin-1 is Unicode's first 256
// characters, and Windows-1252 the same with a table for 80h-9Fh; Shift_JIS comes from the
// system's iconv (glibc's CP932, Microsoft's variant with its extensions), read
// once into a fixed table the first time it is needed, so that no character
// costs a conversion call; UTF-8 is decoded here, strictly (no overlong forms,
// no surrogates).
#include "platform/code_pages.h"

#include <iconv.h>

#include <cstring>

#include "platform/cp437.h"

TextPage textPage = TextPage::cp437;
std::atomic<TextPage> linePage{TextPage::cp437};

namespace {

constexpr int trailCount = 0xFC - 0x40 + 1;
constexpr int leadCount = (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1);

int leadIndex(uint8_t lead) { return lead <= 0x9F ? lead - 0x81 : (0x9F - 0x81 + 1) + lead - 0xE0; }

struct ShiftJisTable {
  uint16_t pairs[leadCount][trailCount] = {};  // 0: no character
  ShiftJisTable() {
    iconv_t convert = ::iconv_open("UTF-32LE", "CP932");
    if (convert == iconv_t(-1)) return;  // no table: every pair shows as "??"
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!shiftJisLead(uint8_t(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (!shiftJisTrail(uint8_t(trail))) continue;
        char in[2] = {char(lead), char(trail)};
        unsigned char out[8] = {};
        char* inAt = in;
        char* outAt = reinterpret_cast<char*>(out);
        size_t inLeft = 2, outLeft = sizeof out;
        ::iconv(convert, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(convert, &inAt, &inLeft, &outAt, &outLeft) == size_t(-1) || inLeft != 0 || outLeft != 4) continue;
        uint32_t code = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
        // Every pair of code page 932 is in the Basic Multilingual Plane.
        if (code >= 0x80 && code <= 0xFFFF) pairs[leadIndex(uint8_t(lead))][trail - 0x40] = uint16_t(code);
      }
    }
    ::iconv_close(convert);
  }
};

const ShiftJisTable& shiftJisTable() {
  static const ShiftJisTable table;
  return table;
}

// Code page 850 from 80h on.
constexpr uint16_t cp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Windows-1252's 80h-9Fh; 0 where it has no character.
constexpr uint16_t cp1252Controls[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

uint32_t cp437Unicode(uint8_t b) {
  const uint8_t* g = reinterpret_cast<const uint8_t*>(cp437Utf8[b]);
  if (g[0] < 0x80) return g[0];
  if (g[0] < 0xE0) return uint32_t(g[0] & 0x1F) << 6 | (g[1] & 0x3F);
  return uint32_t(g[0] & 0x0F) << 12 | uint32_t(g[1] & 0x3F) << 6 | (g[2] & 0x3F);
}

// The bytes a UTF-8 lead announces and the range its second byte must be in;
// 0 for a byte that starts no character.
int utf8Need(uint8_t lead, uint8_t& low, uint8_t& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    return 4;
  }
  return 0;
}

// The shape of the character at bytes[0]: its length when whole; 0 when the
// bytes are a right beginning that count cuts short; 1 for a lone byte.
int shape(TextPage page, const uint8_t* bytes, int count) {
  uint8_t lead = bytes[0];
  if (lead < 0x80) return 1;
  if (page == TextPage::shiftJis) {
    if (!shiftJisLead(lead)) return 1;
    if (count < 2) return 0;
    return shiftJisTrail(bytes[1]) ? 2 : 1;
  }
  if (page == TextPage::utf8) {
    uint8_t low, high;
    int need = utf8Need(lead, low, high);
    if (need == 0) return 1;
    for (int i = 1; i < need; ++i) {
      if (i >= count) return 0;
      uint8_t b = bytes[i];
      if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return 1;
    }
    return need;
  }
  return 1;
}

}  // namespace

void pagePrepare(TextPage page) {
  if (page == TextPage::shiftJis) (void)shiftJisTable();
}

int pageCharacterLength(TextPage page, const uint8_t* bytes, int count) {
  int length = shape(page, bytes, count);
  return length == 0 ? 1 : length;
}

int pageCutLength(TextPage page, const uint8_t* bytes, int count) {
  if (pageSingleByte(page)) return count;
  int at = 0;
  while (at < count) {
    int length = shape(page, bytes + at, count - at);
    if (length == 0) break;
    at += length;
  }
  return at;
}

uint32_t pageUnicode(TextPage page, const uint8_t* bytes, int length) {
  uint8_t lead = bytes[0];
  if (lead < 0x80 && length == 1) return lead;
  switch (page) {
    case TextPage::cp437:
      return cp437Unicode(lead);
    case TextPage::latin1:
      return lead >= 0xA0 ? lead : 0;
    case TextPage::cp850:
      return cp850High[lead - 0x80];
    case TextPage::cp1252:
      return lead >= 0xA0 ? lead : cp1252Controls[lead - 0x80];
    case TextPage::shiftJis:
      if (length == 1) return lead >= 0xA1 && lead <= 0xDF ? 0xFF61u + (lead - 0xA1u) : 0;
      if (length != 2 || !shiftJisLead(lead) || !shiftJisTrail(bytes[1])) return 0;
      return shiftJisTable().pairs[leadIndex(lead)][bytes[1] - 0x40];
    case TextPage::utf8: {
      if (length < 2 || shape(page, bytes, length) != length) return 0;
      uint32_t code = lead & (0x7F >> length);
      for (int i = 1; i < length; ++i) code = code << 6 | (bytes[i] & 0x3F);
      return code >= 0xA0 ? code : 0;  // C1 controls are no characters to show
    }
  }
  return 0;
}

namespace {
// The capital of a small letter of the Latin, Greek and Cyrillic alphabets that
// the pages here hold; 0 for anything else.
uint32_t capitalOf(uint32_t code) {
  if ((code >= 0xE0 && code <= 0xFE && code != 0xF7) || (code >= 0x3B1 && code <= 0x3C9 && code != 0x3C2) ||
      (code >= 0x430 && code <= 0x44F))
    return code - 0x20;
  if (code >= 0x450 && code <= 0x45F) return code - 0x50;
  if (code == 0xFF) return 0x178;
  bool oddSmall = (code >= 0x100 && code <= 0x137) || (code >= 0x14A && code <= 0x177);
  bool evenSmall = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
  if ((oddSmall && code % 2 == 1) || (evenSmall && code % 2 == 0)) return code - 1;
  return 0;
}

// For each single-byte page, the byte of each high byte's capital (itself when
// the page has none).
struct CapitalTables {
  uint8_t capitals[6][128] = {};
  CapitalTables() {
    for (TextPage page : {TextPage::cp437, TextPage::cp850, TextPage::latin1, TextPage::cp1252}) {
      uint8_t* table = capitals[int(page)];
      for (int b = 0x80; b < 0x100; ++b) {
        table[b - 0x80] = uint8_t(b);
        uint8_t small = uint8_t(b);
        uint32_t capital = capitalOf(pageUnicode(page, &small, 1));
        for (int c = 0x80; capital != 0 && c < 0x100; ++c) {
          uint8_t candidate = uint8_t(c);
          if (pageUnicode(page, &candidate, 1) == capital) {
            table[b - 0x80] = candidate;
            break;
          }
        }
      }
    }
  }
};
}  // namespace

void pageUpperCase(TextPage page, char* chars, int length) {
  static const CapitalTables tables;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(chars);
  for (int i = 0; i < length;) {
    int step = pageCharacterLength(page, bytes + i, length - i);
    if (bytes[i] >= 'a' && bytes[i] <= 'z') {
      bytes[i] = uint8_t(bytes[i] - 32);
    } else if (bytes[i] >= 0x80 && pageSingleByte(page)) {
      bytes[i] = tables.capitals[int(page)][bytes[i] - 0x80];
    } else if (page == TextPage::utf8 && step == 2) {
      uint32_t capital = capitalOf(pageUnicode(page, bytes + i, 2));
      if (capital >= 0x80 && capital < 0x800) utf8Encode(capital, bytes + i);
    }
    i += step;
  }
}

void pageMakeNameSafe(TextPage page, char* chars, int length) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(chars);
  for (int i = 0; i < length; ++i) {
    if ((page == TextPage::latin1 || page == TextPage::cp1252) && bytes[i] >= 0x80 && bytes[i] < 0xA0 &&
        pageUnicode(page, bytes + i, 1) == 0)
      chars[i] = '?';
    if (page == TextPage::utf8 && bytes[i] == 0xC2 && i + 1 < length && bytes[i + 1] >= 0x80 && bytes[i + 1] < 0xA0)
      chars[i] = chars[i + 1] = '?';
  }
}

int utf8Encode(uint32_t code, uint8_t* out) {
  if (code < 0x80) {
    out[0] = uint8_t(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = uint8_t(0xC0 | code >> 6);
    out[1] = uint8_t(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = uint8_t(0xE0 | code >> 12);
    out[1] = uint8_t(0x80 | ((code >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = uint8_t(0xF0 | code >> 18);
  out[1] = uint8_t(0x80 | ((code >> 12) & 0x3F));
  out[2] = uint8_t(0x80 | ((code >> 6) & 0x3F));
  out[3] = uint8_t(0x80 | (code & 0x3F));
  return 4;
}

namespace {
// Wide (two columns) in Unicode's East Asian Width: the CJK ranges and the
// fullwidth forms, which hold every wide character of code page 932. The rest
// of its characters (box drawing, Greek, Cyrillic, arrows, ≪) are ambiguous or
// narrow: one column on a Western terminal, as wcwidth says on the local one.
bool eastAsianWide(uint32_t code) {
  static constexpr uint32_t ranges[][2] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
      {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
  };
  for (const auto& range : ranges) {
    if (code >= range[0] && code <= range[1]) return true;
  }
  return false;
}

// One whole character (or a lone byte) of the page as the caller's UTF-8.
int putCharacter(TextPage page, const uint8_t* ch, int length, uint8_t* out) {
  if (length == 1 && ch[0] < 0x80) {
    out[0] = ch[0];
    return 1;
  }
  if (page == TextPage::cp437) {
    const char* glyph = cp437Utf8[ch[0]];
    int n = int(std::strlen(glyph));
    std::memcpy(out, glyph, size_t(n));
    return n;
  }
  uint32_t code = pageUnicode(page, ch, length);
  if (page == TextPage::utf8 && code != 0) {
    std::memcpy(out, ch, size_t(length));  // checked whole by its shape
    return length;
  }
  if (code == 0) {
    for (int i = 0; i < length; ++i) out[i] = '?';
    return length;
  }
  int made = utf8Encode(code, out);
  // Every double-byte character takes two columns, as on the local screen (and
  // on a Japanese DOS screen): a narrow one is followed by a blank.
  if (page == TextPage::shiftJis && length == 2 && !eastAsianWide(code)) out[made++] = ' ';
  return made;
}
}  // namespace

PageCopy utf8FromPage(PageOutput& state, TextPage page, const uint8_t* bytes, int count, uint8_t* out,
                      int capacity) {
  int taken = 0, made = 0;
  if (state.have > 0 && state.page != page) {
    // The page changed behind a cut character: what was begun is shown as lone bytes.
    for (int i = 0; i < state.have && made < capacity; ++i) out[made++] = '?';
    state.have = 0;
  }
  state.page = page;
  if (page == TextPage::cp437) {
    // One byte, one character: nothing is ever pending.
    while (taken < count) {
      uint8_t c = bytes[taken];
      if (c < 0x80) {
        if (made + 1 > capacity) break;
        out[made++] = c;
      } else {
        const char* glyph = cp437Utf8[c];
        int n = int(std::strlen(glyph));
        if (made + n > capacity) break;
        std::memcpy(out + made, glyph, size_t(n));
        made += n;
      }
      ++taken;
    }
    return {taken, made};
  }
  while (taken < count && made + 8 <= capacity) {
    if (state.have == 0 && bytes[taken] < 0x80) {  // nearly all text, the same in every page
      out[made++] = bytes[taken++];
      continue;
    }
    uint8_t ch[4];
    int have = state.have;
    std::memcpy(ch, state.pending, size_t(have));
    int used = 0;
    while (have < 4 && taken + used < count) {
      ch[have++] = bytes[taken + used++];
      int length = shape(page, ch, have);
      if (length != 0) break;
    }
    int length = shape(page, ch, have);
    if (length == 0) {
      // The rest of the character comes in the next call.
      std::memcpy(state.pending, ch, size_t(have));
      state.have = uint8_t(have);
      taken += used;
      break;
    }
    // Bytes gathered past the character (a lead that another byte did not
    // follow) are read again as the next character's.
    int fromState = state.have;
    state.have = 0;
    made += putCharacter(page, ch, length, out + made);
    taken += length - fromState > 0 ? length - fromState : 0;
    if (length < fromState) {
      // A pending lead that the next byte did not continue: the rest of what was
      // pending starts afresh.
      std::memcpy(state.pending, ch + length, size_t(fromState - length));
      state.have = uint8_t(fromState - length);
    }
  }
  return {taken, made};
}
