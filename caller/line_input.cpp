// The line editor: the only place that waits for keys. While it waits it keeps
// the bounds of the call (time limit, carrier) and gives idle time away.
#include "caller/caller.h"
#include "console/console.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "util/call_state.h"
#include "util/util.h"

ShortString<255> pendingKeys;
ShortString<255> inputLine;
ShortString<255> inputWord;

namespace {
constexpr uint8_t escapeKey = 0x1B;
constexpr uint8_t deleteScanCode = 0x53;

// Where the caller's bytes stand in an escape sequence. Local keys come from the
// keyboard as whole extended keys and never pass through here.
enum class CallerSequence : uint8_t { none, afterEscape, inside };
CallerSequence callerSequence = CallerSequence::none;

// The caller's byte as a key; 0 when it belongs to an escape sequence.
uint8_t callerKey(uint8_t byte) {
  switch (callerSequence) {
    case CallerSequence::none:
      break;
    case CallerSequence::afterEscape:
      callerSequence = CallerSequence::none;
      if (byte == '[' || byte == 'O') {
        callerSequence = CallerSequence::inside;
        return 0;
      }
      break;
    case CallerSequence::inside:
      if (byte >= 0x20 && byte <= 0x3F) return 0;  // parameters and intermediates
      callerSequence = CallerSequence::none;
      if (byte >= 0x40 && byte <= 0x7E) return 0;  // the final byte
      break;  // anything else breaks the sequence off and is a key of its own
  }
  if (byte == escapeKey) {
    callerSequence = CallerSequence::afterEscape;
    return 0;
  }
  return byte;
}

// No caller's line and no local keyboard: no key can ever come, so the call ends
// now rather than when its time is up (a connection reset before the program
// looked at it would otherwise hold a process, and a host's slot, for minutes).
void endForNobody() {
  nobodyToServe = true;
  callEnded = true;
  // One line says why, as README promises: no hint about what an archive held.
  platformForgetAddedEndNotes();
  if (platformEndNote()[0]) platformAddToEndNote("; no local keyboard either: nobody to serve");
  else
    platformNoteAtEnd("pelto: nobody to serve: no caller's line (-P) and no local keyboard "
                      "(standard input and output are not both a terminal)");
}

// A key that goes into the answer: ASCII's printable characters and code page
// 437's letters, symbols and box drawing (what a UTF-8 caller's é, £ or ß comes
// as). Not 227, the end marker, nor 255, the no-break space, which would look
// like a blank that is none.
bool typedCharacter(uint8_t key) { return (key >= 0x20 && key <= 0x7E) || (key >= 0x80 && key < 0xFF && key != endMarker); }

// One polling pass after another until a key comes or the call ends; keys typed
// locally during output come first, then the local keyboard, then the caller.
uint8_t waitForKey() {
  uint8_t key = 0;
  if (!callEnded && localOnly() && pendingKeys.empty() && !localKeyboardPresent()) endForNobody();
  while (key == 0 && !callEnded) {
    checkTime();
    {
      InterruptsOff off;  // the serial handler empties pendingKeys on Ctrl-K
      if (!pendingKeys.empty()) {
        key = pendingKeys.at(1);
        pendingKeys.dropFront(1);
      }
    }
    if (key == 0 && keyPressed()) readLocalKey(key);
    if (!localOnly()) {
      checkCarrier();
      // The bytes of a sequence are no key: the byte behind them is looked at at once.
      bool waiting = byteWaiting();
      while (waiting && key == 0) {
        key = callerKey(readByte());
        if (key == 0) waiting = byteWaiting();
      }
    }
    // The wait sleeps until something happens: a call that just ended must not.
    if (key == 0 && !callEnded) releaseTimeSlice();
  }
  return key;
}

void showMemory() {
  ShortString<255> line(wordText(uint16_t(freeStackBytes() > 65535 ? 65535 : freeStackBytes())));
  line.append('/');
  line.append(longText(freeHeapBytes()));
  writeLine(line);
}
}  // namespace

bool readLocalKey(uint8_t& key) {
  key = readKey();
  if (key != 0 || !scanCodeWaiting()) return true;
  if (readKey() == deleteScanCode) {
    key = 0x7F;
    return true;
  }
  return false;
}

void readLine(ShortString<255>& target, int16_t maximum) {
  if (maximum > 255) maximum = 255;
  pageLineCount = 1;
  target.clear();
  callerSequence = CallerSequence::none;
  for (;;) {
    uint8_t key = waitForKey();
    if (callEnded) {
      target = std::string_view(reinterpret_cast<const char*>(&endMarker), 1);
      return;
    }
    if (typedCharacter(key)) {
      if (target.size() < maximum) {
        if (cursorColumn() > 78) newLine();
        target.append(char(key));
        char typed = char(key);
        writeEcho(std::string_view(&typed, 1));
      }
    } else if (key == 0x08 || key == 0x7F) {
      if (!target.empty()) {
        target.truncate(target.size() - 1);
        writeEcho("\b \b");
      }
    } else if (key == 0x02) {
      showMemory();
    } else if (key == 0x03) {
      callEnded = true;
    }
    if (callEnded) return;
    if (key == 0x0D) {
      // A Ctrl-K or No while the question waited held nothing that is shown now;
      // the lines a long answer wrapped onto still count on this page.
      int16_t count = pageLineCount.load();
      while (count >= pageHoldLevel && !pageLineCount.compare_exchange_weak(count, 1)) {
      }
      return;
    }
  }
}

void showPrompt(std::string_view label, std::string_view question) {
  if (callEnded) return;
  ShortString<255> text(label);
  text.append(' ');
  text.append(question);
  writeText(text);
}

void askLine(std::string_view label, std::string_view question) {
  showPrompt(label, question);
  readLine(inputLine, 255);
  upperCase(inputLine);
  newLine();
}

void readAndErase(int16_t width) {
  readLine(inputLine, width);
  upperCase(inputLine);
  eraseLine(int16_t(width + inputLine.size()));
}

void eraseLine(int16_t count) {
  writeChar('\r');
  writeSpaces(count);
  writeChar('\r');
}

ShortString<255> takeWord(ShortString<255>& source) {
  int skip = 0;
  while (skip < source.size() && source.chars[skip] == ' ') ++skip;
  source.dropFront(skip);
  int end = 0;
  while (end < source.size() && source.chars[end] != ' ' && source.chars[end] != ';' && source.chars[end] != ',')
    ++end;
  ShortString<255> word(source.view().substr(0, size_t(end)));
  source.dropFront(end + 1);
  return word;
}

void nextWord() {
  // Positions past the word read 0 (ShortString::at), never a letter of an earlier word.
  inputWord = takeWord(inputLine);
}
