#include "platform/host/line/line_charset.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/code_pages.h"
#include "platform/cp437.h"

namespace {

// A character's UTF-8 bytes packed into one number (lead byte highest), so that
// one comparison finds it.
uint32_t packed(const uint8_t* bytes, int length) {
  uint32_t value = 0;
  for (int i = 0; i < length; ++i) value = value << 8 | bytes[i];
  return value;
}

struct Glyph {
  uint32_t utf8;
  uint8_t code;
};

// Codes 128 to 255 by their UTF-8 form, sorted: built once from the console's table.
const std::array<Glyph, 128>& glyphsByUtf8() {
  static const std::array<Glyph, 128> glyphs = [] {
    std::array<Glyph, 128> table{};
    for (int code = 128; code < 256; ++code) {
      const char* glyph = cp437Utf8[code];
      table[code - 128] = {packed(reinterpret_cast<const uint8_t*>(glyph), int(std::strlen(glyph))),
                           uint8_t(code)};
    }
    std::sort(table.begin(), table.end(), [](Glyph a, Glyph b) { return a.utf8 < b.utf8; });
    return table;
  }();
  return glyphs;
}

// 0 when code page 437 has no such character (0 is never a result here).
uint8_t codeOf(const uint8_t* bytes, int length) {
  const auto& glyphs = glyphsByUtf8();
  uint32_t key = packed(bytes, length);
  auto at = std::lower_bound(glyphs.begin(), glyphs.end(), key,
                             [](Glyph g, uint32_t k) { return g.utf8 < k; });
  return at != glyphs.end() && at->utf8 == key ? at->code : 0;
}

int lengthAnnounced(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // a continuation byte, C0, C1 (only overlong forms) or F5 to FF
}

}  // namespace

LineCopy utf8FromCp437(const uint8_t* bytes, int count, uint8_t* out, int capacity) {
  PageOutput none;  // code page 437 never leaves a character pending
  PageCopy copy = utf8FromPage(none, TextPage::cp437, bytes, count, out, capacity);
  return {copy.taken, copy.made};
}

int cp437FromUtf8(Utf8Input& state, uint8_t* bytes, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    if (state.have > 0) {
      if ((c & 0xC0) == 0x80) {
        state.pending[state.have++] = c;
        if (state.have == state.need) {
          // Overlong and surrogate forms match no glyph, so they drop here too.
          uint8_t code = codeOf(state.pending, state.have);
          if (code != 0) bytes[kept++] = code;
          state.have = 0;
        }
        continue;
      }
      state.have = 0;  // cut short: this byte starts afresh
    }
    if (c < 128) {
      bytes[kept++] = c;
    } else if (int need = lengthAnnounced(c)) {
      state.pending[0] = c;
      state.have = 1;
      state.need = uint8_t(need);
    }
  }
  return kept;
}
