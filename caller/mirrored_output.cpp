// Every text shown goes to the local screen and then, with a port open, to the
// caller. The line break is also where output meets flow control and the local
// keyboard: one key typed while output runs is taken into pendingKeys there.
#include "caller/caller.h"

#include <cstring>

#include "console/console.h"
#include "platform/code_pages.h"
#include "platform/interrupts.h"
#include "util/call_state.h"

namespace {
// The caller's line converts by the page it was told. Only bytes from 80h on
// differ between pages, so the line is told of a new page when the first of them
// comes, once it has sent what came before in the old one.
void followTextPage(std::string_view text) {
  for (char c : text) {
    if (uint8_t(c) >= 0x80) {
      drainLine();
      linePage.store(textPage, std::memory_order_release);
      return;
    }
  }
}
}  // namespace

void writeText(std::string_view text) {
  writeStandardOutput(text);
  if (localOnly()) return;
  if (textPage != linePage.load(std::memory_order_relaxed)) followTextPage(text);
  sendText(text);
  checkCarrier();
}

void writeEcho(std::string_view text) {
  // Typed keys are code page 437's characters, whatever the archive's page.
  TextPage shown = textPage;
  textPage = TextPage::cp437;
  if (!callerEchoes()) writeText(text);
  else writeStandardOutput(text);
  textPage = shown;
}

void writeLine(std::string_view text) {
  writeText(text);
  newLine();
}

namespace {
constexpr uint8_t ctrlC = 0x03;
constexpr uint8_t ctrlK = 0x0B;

// A key typed while output runs: Ctrl-K cancels, 227 is dropped, any other key
// waits in pendingKeys for the line editor.
void takeTypedKey(uint8_t key) {
  InterruptsOff off;
  if (key == ctrlK) cancelOutput();
  else if (key != endMarker) pendingKeys.append(char(key));
}

bool pendingKeysFull() {
  InterruptsOff off;  // the serial handler empties pendingKeys on Ctrl-K
  return pendingKeys.full();
}

// One local key, as output runs.
void takeLocalKey() {
  // With pendingKeys full the key stays in the keyboard buffer until room frees.
  if (pendingKeysFull() || !keyPressed()) return;
  uint8_t key;
  if (readLocalKey(key)) takeTypedKey(key);
}

bool ctrlCWaiting() {
  {
    InterruptsOff off;  // the serial handler empties pendingKeys on Ctrl-K
    if (pendingKeys.view().find(char(ctrlC)) != std::string_view::npos) return true;
  }
  return !localOnly() && receivedByteWaiting(ctrlC);
}
}  // namespace

void newLine() {
  waitOutputRoom();
  writeText("\r\n");
  ++pageLineCount;
  takeLocalKey();
}

void writeTextAndNewLine(std::string_view text) {
  char both[256];
  if (text.size() + 2 > sizeof both) {
    writeText(text);
    newLine();
    return;
  }
  std::memcpy(both, text.data(), text.size());
  both[text.size()] = '\r';
  both[text.size() + 1] = '\n';
  waitOutputRoom();
  writeText(std::string_view(both, text.size() + 2));
  ++pageLineCount;
  takeLocalKey();
}

void checkCallWhileShowing(bool silent) {
  if (!callEnded) checkTime();
  if (!localOnly()) checkCarrier();
  takeLocalKey();
  if (silent && !callEnded && ctrlCWaiting()) callEnded = true;
}

void takeKeyDuringOutputWait() {
  if (pendingKeysFull() || !keyPressed()) return;
  uint8_t key;
  if (!readLocalKey(key)) return;
  if (key == ctrlC) callEnded = true;
  else takeTypedKey(key);
}

void writeChar(char c) { writeText(std::string_view(&c, 1)); }

void writeSpaces(int16_t count) {
  for (int16_t i = 0; i < count; ++i) writeChar(' ');
}

void checkCarrier() {
  if (carrierPresent() || callEnded) return;
  callEnded = true;
  writeLine("\r\nCarrier lost!");
}
