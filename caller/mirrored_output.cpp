// Every text shown goes to the local screen and then, with a port open, to the
// caller. The line break is also where output meets flow control and the local
// keyboard: one key typed while output runs is taken into pendingKeys there.
#include "caller/caller.h"
#include "console/console.h"
#include "platform/interrupts.h"
#include "util/call_state.h"

void writeText(std::string_view text) {
  writeStandardOutput(text);
  if (localOnly()) return;
  sendText(text);
  checkCarrier();
}

void writeEcho(std::string_view text) {
  if (!callerEchoes()) {
    writeText(text);
    return;
  }
  writeStandardOutput(text);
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
}  // namespace

void newLine() {
  waitOutputRoom();
  writeText("\r\n");
  ++pageLineCount;
  // With pendingKeys full the key stays in the keyboard buffer until room frees.
  if (pendingKeys.full() || !keyPressed()) return;
  uint8_t key;
  if (readLocalKey(key)) takeTypedKey(key);
}

void takeKeyDuringOutputWait() {
  if (pendingKeys.full() || !keyPressed()) return;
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
