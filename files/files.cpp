// File access with retries and the one uniform error report. The layer keeps no
// per-handle state: only the latest call's request and outcome (for the report
// and filePosition) and the name the latest open or existence test prepared.
#include "files/files.h"

#include <cstring>

#include "console/console.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/environment.h"
#include "platform/idle.h"
#include "util/short_string.h"
#include "util/util.h"

namespace {

// Each wrapper below that goes through remember() overwrites this one record, and reportDosError()
// and filePosition() then read it back. What a caller wants from a call must therefore be taken
// before the next open, read, seek or close.
struct DosCall {
  uint8_t function = 0;
  uint16_t result = 0;
  uint16_t second = 0;
  uint32_t upper = 0;
  bool failed = false;
};

DosCall lastDosCall;
char preparedName[pathCapacity + 1] = {};
int16_t retryCount = 0;

// Indexed by the operation constants below, so the order here and their values 0, 4 and 7 must
// change together.
const char* const operationNames[10] = {"OPEN", "CREAT", "CLOSE", "TIMES", "READ",
                                        "WRITE", "RSEEK", "LSEEK", "LOCK", "UNLCK"};
constexpr int openOperation = 0;
constexpr int readOperation = 4;
constexpr int seekOperation = 7;

constexpr uint16_t fileNotFound = 2;
constexpr uint16_t pathNotFound = 3;
constexpr uint16_t accessDenied = 5;
constexpr uint8_t denyNone = 0x40;
constexpr int reportPauseMilliseconds = 3000;

void remember(uint8_t function, const DosReply& reply) {
  lastDosCall.function = function;
  lastDosCall.result = reply.result;
  lastDosCall.second = reply.second;
  lastDosCall.upper = reply.upper;
  lastDosCall.failed = reply.failed;
}

// Trailing blanks and control codes go; the front and the inside stay as typed.
// False when nothing is left.
bool prepareFileName(std::string_view name) {
  // The cut leaves room for the closing zero at index pathCapacity at the latest. It comes before
  // the trimming, so blanks it leaves at the end go too.
  if (name.size() > size_t(pathCapacity)) name = name.substr(0, pathCapacity);
  while (!name.empty() && uint8_t(name.back()) <= 32) name.remove_suffix(1);
  std::memcpy(preparedName, name.data(), name.size());
  preparedName[name.size()] = 0;
  return !name.empty();
}

// The BIOS tick count read as milliseconds, wrapping about every 65.5 seconds.
int32_t tickMilliseconds() { return int32_t((biosTickCount() * 55u) & 0xFFFFu); }

// Waits on the tick clock; a wrap of the reading ends the wait early. Each idle
// wait sleeps for what is left (input may end one sooner; the reading decides).
void pauseMilliseconds(int32_t milliseconds) {
  int32_t start = tickMilliseconds();
  for (;;) {
    int32_t now = tickMilliseconds();
    if (now > start + milliseconds || now < start) return;
    // Until the end, or until the reading wraps, which ends the pause too.
    int32_t left = start + milliseconds - now, toWrap = 0x10000 - now;
    // The extra millisecond is there because the pause ends only once the reading is past the end,
    // not on it. From a reading of 65505, left is 3000 but toWrap is 31, so it sleeps 32 ms; the
    // next tick reads 24, below start, and the pause is over.
    idleWait(int(left < toWrap ? left : toWrap) + 1);
  }
}

using ReportLine = ShortString<pathCapacity + 64>;

void appendDecimal(ReportLine& line, uint16_t value) {
  char digits[6];
  int count = 0;
  // Digits come out lowest first and are appended backwards; testing at the end of the loop lets 0
  // give one digit.
  do {
    digits[count++] = char('0' + value % 10);
    value = uint16_t(value / 10);
  } while (value != 0);
  while (count > 0) line.append(digits[--count]);
}

void reportDosError(int operation) {
  uint16_t code = lastDosCall.result;
  if (!lastDosCall.failed) return;
  ReportLine line;
  line.append(" DOS error [");
  if (code == fileNotFound) {
    line.append("FILE NOT FOUND");
  } else if (code == pathNotFound) {
    line.append("DIR NOT FOUND");
  } else if (code == accessDenied) {
    line.append("ACCESS DENIED");
  } else {
    appendDecimal(line, code);
  }
  line.append("] on file [");
  int nameStart = line.length;
  line.append(std::string_view(preparedName));
  // Only the name's part of the line is passed, so the closing CR LF and the fixed words are not
  // touched.
  makeNameSafe(line.chars + nameStart, line.length - nameStart);
  line.append("] during [");
  line.append(operationNames[operation]);
  line.append("]\r\n");
  writeStandardOutput(line.view());
  // Makes readFile() return -1 after a failure. The DOS code is lost here, so a caller that needs
  // it must copy it first, as openFile() does.
  lastDosCall.result = 0xFFFF;
  pauseMilliseconds(reportPauseMilliseconds);
}

int32_t hexValue(std::string_view digits, bool& valid) {
  if (digits.empty() || digits.size() > 8) {
    valid = false;
    return 0;
  }
  uint32_t value = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (digit < 0) {
      valid = false;
      return 0;
    }
    value = value * 16 + uint32_t(digit);
  }
  return int32_t(value);
}

int32_t decimalValue(std::string_view digits, bool& valid) {
  if (digits.empty()) {
    valid = false;
    return 0;
  }
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      valid = false;
      return 0;
    }
    value = value * 10 + (c - '0');
    // Checked after each digit, so value cannot overflow 64 bits however long the digits run.
    if (value > 2147483647) {
      valid = false;
      return 0;
    }
  }
  return int32_t(value);
}

}  // namespace

int16_t retryCountFrom(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  bool valid = true;
  int32_t number;
  if (!value.empty() && value.front() == '$') {
    number = hexValue(value.substr(1), valid);
  } else {
    number = decimalValue(value, valid);
  }
  if (!valid) number = 0;
  // Negated unsigned, since $80000000 has no positive int32_t. "-1" gives FFFFh and so a count of
  // -1, with which openFile() gives up untried; "65536" has low bits of 0 and gives 5.
  uint32_t bits = negative ? 0u - uint32_t(number) : uint32_t(number);
  int16_t count = int16_t(uint16_t(bits & 0xFFFF));
  return count == 0 ? 5 : count;
}

int16_t openFile(std::string_view name, uint8_t mode) {
  retryCount = retryCountFrom(environmentLookup("RETRY_COUNT").view());
  if (retryCount < 1) return -1;
  if (dosMajorVersion() >= 3) mode = uint8_t(mode | denyNone);
  for (int16_t attempt = 1; attempt <= retryCount; ++attempt) {
    if (!prepareFileName(name)) return -1;
    remember(dosOpenFunction, dosOpen(preparedName, mode));
    if (!lastDosCall.failed) return int16_t(lastDosCall.result);
    uint16_t code = lastDosCall.result;
    if (code == fileNotFound) return -1;
    reportDosError(openOperation);
    // Other errors are tried again, spaced by the report's pause. Returning on the last attempt
    // also keeps attempt from being incremented past 32767.
    if (code == pathNotFound || attempt == retryCount) return -1;
  }
  return -1;
}

int16_t readFile(int16_t handle, void* buffer, uint16_t count) {
  remember(dosReadFunction, dosRead(uint16_t(handle), buffer, count));
  reportDosError(readOperation);
  // Counts should stay below 32768: 40000 bytes read would come back as -25536.
  return int16_t(lastDosCall.result);
}

void seekFile(int16_t handle, int64_t offset, uint8_t origin) {
  remember(dosSeekFunction, dosSeek(uint16_t(handle), offset, origin));
  reportDosError(seekOperation);
}

int64_t filePosition() {
  // Position 12345678h arrives as second 1234h and result 5678h, with upper holding the bits above
  // 32.
  return int64_t((uint64_t(lastDosCall.upper) << 32) | (uint64_t(lastDosCall.second) << 16) | lastDosCall.result);
}

// A failed close is recorded but not reported, and the record replaces the position of an earlier
// seek.
void closeFile(int16_t handle) { remember(dosCloseFunction, dosClose(uint16_t(handle))); }

uint32_t fileChanges() { return dosFileChanges(); }

bool fileExists(std::string_view name) {
  if (!prepareFileName(name)) return false;
  // The search bypasses remember(), so filePosition() still holds after it, though preparedName
  // has changed.
  return dosFindFirst(preparedName, 63);
}
