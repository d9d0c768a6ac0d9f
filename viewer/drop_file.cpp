/*
 * Reads a drop file into a fixed buffer and turns the few lines it needs into a DropFile, or into
 * a fault that names the line and the reason. readDropFile loads the bytes, parseDropFile picks
 * the format by the first line, and the format's parser takes its lines by number. Each parser
 * fills a local DropFile and hands it over only when every check has passed. dropFileMessage then
 * words a fault for the user.
 */
#include "viewer/drop_file.h"

#include <cstring>

#include "platform/dos_files.h"

namespace {

constexpr int door32CommTypeLine = 1;
constexpr int door32HandleLine = 2;
constexpr int door32MinutesLine = 9;
constexpr int door32EmulationLine = 10;
constexpr int doorSysPortLine = 1;
constexpr int doorSysMinutesLine = 19;
constexpr int32_t largestLimit = 32767;

// One buffer for all calls, so two reads must not overlap. A parsed DropFile keeps only numbers
// and flags, never a view into it.
char dropFileText[dropFileMaxBytes];

// Line n (1-based) without its line end and outer blanks; false past the end.
bool lineOf(std::string_view text, int n, std::string_view& line) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
  if (start >= text.size()) return false;
  size_t end = text.find('\n', start);
  line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return true;
}

// Decimal digits only; false for an empty text, any other character, or a value
// past the limit.
bool numberOf(std::string_view text, int32_t limit, int32_t& value) {
  if (text.empty()) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // Tested after each digit, so n stays small enough for 64 bits however long the text is.
    if (n > limit) return false;
  }
  value = int32_t(n);
  return true;
}

// A count of minutes: any size, cut to the largest time limit.
bool minutesOf(std::string_view text, int16_t& minutes) {
  if (text.empty()) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Cut at each step, so the next product cannot overflow; once at the limit, further digits
    // leave it there.
    if (value > largestLimit) value = largestLimit;
  }
  minutes = int16_t(value);
  return true;
}

// Returns false so that a parser can record a fault and leave in one statement. Only the pointer
// is kept, so the reason must outlive the fault, as a literal does.
bool fail(DropFileFault& fault, int line, const char* why) {
  fault.line = line;
  fault.why = why;
  return false;
}

bool isDoorSysPort(std::string_view line) {
  // The length test also lets parseDoorSys cut off three characters and still have at least one
  // left.
  return line.size() >= 4 && (line[0] == 'C' || line[0] == 'c') && (line[1] == 'O' || line[1] == 'o') &&
         (line[2] == 'M' || line[2] == 'm');
}

bool parseDoor32(std::string_view text, DropFile& file, DropFileFault& fault) {
  std::string_view line;
  DropFile parsed;
  parsed.kind = DropFileKind::door32Sys;
  // The result needs no test: parseDropFile has already found a first line that is not empty.
  lineOf(text, door32CommTypeLine, line);
  int32_t commType = 0;
  if (!numberOf(line, 2, commType))
    return fail(fault, door32CommTypeLine, "the comm type must be 0 (local), 1 (serial) or 2 (telnet)");
  if (!lineOf(text, door32HandleLine, line))
    return fail(fault, door32HandleLine, "missing: the file ends before the comm handle");
  // A local call still needs the handle line to be present, but its content is ignored.
  if (commType != 0) {
    int32_t handle = 0;
    if (!numberOf(line, 0x7FFFFFFF, handle))
      return fail(fault, door32HandleLine, "the comm handle is not a descriptor number");
    parsed.line = DropFileLine::descriptor;
    parsed.descriptor = handle;
    parsed.comPort = 1;
    parsed.telnet = commType == 2;
  }
  if (!lineOf(text, door32MinutesLine, line))
    return fail(fault, door32MinutesLine, "missing: the file ends before the minutes left");
  if (!minutesOf(line, parsed.minutesLeft))
    return fail(fault, door32MinutesLine, "the minutes left are not a number");
  int32_t emulation = -1;
  // An absent or unreadable emulation is no fault: the flag then keeps its default of false.
  if (lineOf(text, door32EmulationLine, line) && numberOf(line, 0x7FFF, emulation)) parsed.asciiTerminal = emulation == 0;
  file = parsed;
  return true;
}

bool parseDoorSys(std::string_view text, DropFile& file, DropFileFault& fault) {
  std::string_view line;
  DropFile parsed;
  parsed.kind = DropFileKind::doorSys;
  lineOf(text, doorSysPortLine, line);
  // "COM3:" leaves "3:" and then "3"; "COM:" leaves nothing, which numberOf refuses.
  std::string_view number = line.substr(3);
  if (!number.empty() && number.back() == ':') number.remove_suffix(1);
  int32_t port = 0;
  if (!numberOf(number, 8, port)) return fail(fault, doorSysPortLine, "the port must be COM0: (local) to COM8:");
  if (port != 0) {
    parsed.line = DropFileLine::comPort;
    parsed.comPort = uint8_t(port);
  }
  if (!lineOf(text, doorSysMinutesLine, line))
    return fail(fault, doorSysMinutesLine, "missing: the file ends before the minutes left");
  if (!minutesOf(line, parsed.minutesLeft))
    return fail(fault, doorSysMinutesLine, "the minutes left are not a number");
  file = parsed;
  return true;
}

void appendText(char* out, int capacity, int& length, std::string_view text) {
  for (char c : text) {
    // The test above keeps one place for the terminating zero. The cast keeps codes from 128 up
    // from counting as negative, and so as control codes, where char is signed.
    if (length + 1 >= capacity) return;
    // A path may hold anything; the terminal gets no control codes from it.
    out[length++] = uint8_t(c) < 32 || c == 127 ? '?' : c;
  }
}

}  // namespace

bool parseDropFile(std::string_view text, DropFile& file, DropFileFault& fault) {
  std::string_view first;
  // The test for an empty line also makes first[0] readable below.
  if (!lineOf(text, 1, first) || first.empty()) return fail(fault, 1, "empty: neither a DOOR32.SYS nor a DOOR.SYS");
  if (isDoorSysPort(first)) return parseDoorSys(text, file, fault);
  if (first[0] >= '0' && first[0] <= '9') return parseDoor32(text, file, fault);
  return fail(fault, 1, "neither a DOOR32.SYS comm type nor a DOOR.SYS port");
}

bool readDropFile(const char* path, DropFile& file, DropFileFault& fault) {
  DosReply opened = dosOpen(path, 0);
  if (opened.failed) {
    const char* why = opened.result == 2   ? "cannot be read: file not found"
                      : opened.result == 3 ? "cannot be read: path not found"
                      : opened.result == 5 ? "cannot be read: access denied"
                                           : "cannot be read";
    return fail(fault, 0, why);
  }
  int length = 0;
  bool readFailed = false;
  // A read may bring fewer bytes than asked for, so reading goes on until one brings none or the
  // buffer is full.
  while (length < dropFileMaxBytes) {
    DosReply got = dosRead(opened.result, dropFileText + length, uint16_t(dropFileMaxBytes - length));
    if (got.failed) {
      readFailed = true;
      break;
    }
    if (got.result == 0) break;
    length += got.result;
  }
  // Closed before the failure is reported, so the handle is released on both ways out.
  dosClose(opened.result);
  if (readFailed) return fail(fault, 0, "cannot be read");
  return parseDropFile(std::string_view(dropFileText, size_t(length)), file, fault);
}

int dropFileMessage(const char* path, const DropFileFault& fault, char* out, int capacity) {
  if (capacity < 1) return 0;
  int length = 0;
  appendText(out, capacity, length, "pelto: drop file ");
  appendText(out, capacity, length, path);
  if (fault.line > 0) {
    char number[12];
    int digits = 0;
    // Digits come lowest first, so 19 is stored as "91" and written out backwards.
    for (int n = fault.line; n > 0 && digits < 11; n /= 10) number[digits++] = char('0' + n % 10);
    appendText(out, capacity, length, ", line ");
    while (digits > 0) appendText(out, capacity, length, std::string_view(&number[--digits], 1));
  }
  appendText(out, capacity, length, ": ");
  appendText(out, capacity, length, fault.why);
  // There is always room here, as appendText stops one short of the capacity; a capacity of 1
  // gives an empty text.
  out[length] = 0;
  return length;
}
