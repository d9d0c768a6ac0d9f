// Fuzz target: the charset question's answer taken out of the caller's bytes,
// fed in pieces, against a plain model that reads the whole input at once: the
// keys are the input without its first ESC [ row ; column R (one to four digits
// each), and the answer is what that report's column says. Pieces change
// nothing, no piece gives more than it had room for, and what is still held
// when listening stops comes back whole.
//
// Input: one byte of choices (bits 0-3 the largest piece, 0 for the whole input
// at once; bits 4-7 seed the piece lengths), then the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/line/line_charset_question.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Digits from at, one to four of them; answers how many (0: none, or too many).
size_t digitsAt(const std::string& s, size_t at, int& value) {
  size_t n = 0;
  value = 0;
  while (at + n < s.size() && s[at + n] >= '0' && s[at + n] <= '9' && n <= 4) value = value * 10 + (s[at + n++] - '0');
  return n >= 1 && n <= 4 ? n : 0;
}

// The length of a report starting at at, or 0; its column in column.
size_t reportAt(const std::string& s, size_t at, int& column) {
  if (s.compare(at, 2, "\x1b[") != 0) return 0;
  int row = 0;
  size_t rows = digitsAt(s, at + 2, row);
  if (rows == 0 || at + 2 + rows >= s.size() || s[at + 2 + rows] != ';') return 0;
  size_t columns = digitsAt(s, at + 3 + rows, column);
  size_t end = at + 3 + rows + columns;
  if (columns == 0 || end >= s.size() || s[end] != 'R') return 0;
  return end + 1 - at;
}

struct Outcome {
  std::string keys;
  CharsetAnswer answer = CharsetAnswer::none;
};

Outcome model(const std::string& input) {
  Outcome out;
  for (size_t at = 0; at < input.size(); ++at) {
    int column = 0;
    if (size_t length = reportAt(input, at, column)) {
      out.keys = input.substr(0, at) + input.substr(at + length);
      out.answer = column == 2 ? CharsetAnswer::utf8 : CharsetAnswer::cp437;
      return out;
    }
  }
  out.keys = input;
  return out;
}

Outcome inPieces(const std::string& input, uint8_t choices) {
  CharsetListen state;
  state.listening = true;
  Outcome out;
  int largest = choices & 15;
  uint32_t seed = (choices >> 4) * 2654435761u + 1;
  std::vector<uint8_t> buffer(input.size() + charsetHeldMost);
  size_t at = 0;
  while (at < input.size()) {
    size_t length = input.size() - at;
    if (largest != 0) {
      seed = seed * 1103515245u + 12345u;
      size_t pick = 1 + (seed >> 16) % unsigned(largest);
      if (pick < length) length = pick;
    }
    for (size_t k = 0; k < length; ++k) buffer[k] = uint8_t(input[at + k]);
    int held = state.heldCount;
    int kept = charsetListenInput(state, buffer.data(), int(length));
    if (kept < 0 || kept > int(length) + held) fail("more keys than bytes and held bytes");
    if (state.heldCount > charsetHeldMost) fail("held beyond its room");
    out.keys.append(reinterpret_cast<const char*>(buffer.data()), size_t(kept));
    at += length;
  }
  uint8_t rest[charsetHeldMost];
  int count = charsetListenStop(state, rest);
  out.keys.append(reinterpret_cast<const char*>(rest), size_t(count));
  out.answer = state.answer;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  Outcome expected = model(input);
  Outcome got = inPieces(input, data[0]);
  if (got.keys != expected.keys) fail("keys differ from the model");
  if (got.answer != expected.answer) fail("the answer differs from the model");
  Outcome whole = inPieces(input, 0);
  if (whole.keys != got.keys || whole.answer != got.answer) fail("pieces change the outcome");
  return 0;
}
