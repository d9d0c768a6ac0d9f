// The code pages of archives' text. Code page 437 is the console's own table
// (cp437.h); Latin-1 is Unicode's first 256 characters; Shift_JIS comes from the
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
  if (page == TextPage::cp437 || page == TextPage::latin1) return count;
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

void pageUpperCase(TextPage page, char* chars, int length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(chars);
  for (int i = 0; i < length;) {
    int step = pageCharacterLength(page, bytes + i, length - i);
    if (step == 1 && chars[i] >= 'a' && chars[i] <= 'z') chars[i] = char(chars[i] - 32);
    i += step;
  }
}

void pageMakeNameSafe(TextPage page, char* chars, int length) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(chars);
  for (int i = 0; i < length; ++i) {
    if (page == TextPage::latin1 && bytes[i] >= 0x80 && bytes[i] < 0xA0) chars[i] = '?';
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
  return utf8Encode(code, out);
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
