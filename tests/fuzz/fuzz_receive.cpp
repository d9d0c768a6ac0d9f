// Fuzz target: the caller's receive side. A whole call over a fixture, with the
// caller's bytes, line errors, interrupts and modem lines taken from the input and
// fed to the simulated UART at idle waits, which come both at questions (line
// input) and while output waits for the line.
//
// Input: one byte of choices (bits 0-1 the archive, bit 2 a slow line whose bytes
// leave one per idle wait), then events of two bytes, op and value:
//   op bits 0-2: 0-3 the value arrives; 4 it arrives with line errors (parity,
//                framing, break from the value's low bits, the byte 0); 5 the FIFO's
//                character time-out; 6 carrier and CTS from the value's bits 0
//                and 1; 7 the port's interrupt is raised;
//   op bits 3-7: idle waits to let pass before the next event.
// When the events run out, the script of the robustness sessions answers what is
// left, and then the time limit must end the call.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/memory/memory.h"
#include "serial/serial_port.h"
#include "platform/clock.h"
#include "platform/memory/simulated_uart.h"
#include "tests/robustness/scripted_session.h"
#include "util/call_state.h"

namespace {

const uint8_t* events = nullptr;
size_t eventCount = 0;
size_t nextEvent = 0;
int waitsLeft = 0;
int waitsAfterEvents = 0;
bool slowLine = false;
bool started = false;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void checkRings() {
  for (const ByteRing* ring : {&txRing, &rxRing}) {
    int16_t count = ring->held;
    // With interrupts on, the count that waiting loops read is the true one.
    if (ring->count.load() != count) fail("count not published");
    if (count < 0 || count > ringSize || ring->putPosition < 0 || ring->putPosition >= ringSize ||
        ring->takePosition < 0 || ring->takePosition >= ringSize)
      fail("ring");
    if ((ring->takePosition + count) % ringSize != ring->putPosition) fail("ring count");
  }
  // The end marker, XOFF and Ctrl-K are acted on or dropped, never queued as keys.
  for (int i = 0; i < rxRing.held; ++i) {
    uint8_t key = rxRing.bytes[(rxRing.takePosition + i) % ringSize];
    if (key == endMarker || key == xoffChar || key == ctrlKChar) fail("queued as a key");
  }
}

bool callerTurn() {
  if (!started) {
    started = true;
    simulatedUartSetSlowLine(slowLine);
  }
  checkRings();
  if (slowLine) simulatedUartTransmitDone();
  if (nextEvent + 1 >= eventCount) {
    // Out of events: a line that works again, so the script can finish the call.
    slowLine = false;
    simulatedUartSetSlowLine(false);
    simulatedUartTransmitDone();
    simulatedUartSetCts(true);
    // The script answers for a while; then the clock jumps past the call's time,
    // and the limit must end the call at once, wherever it waits.
    ++waitsAfterEvents;
    if (waitsAfterEvents == 500) memoryClockAdvance(61000);
    if (waitsAfterEvents > 3000) fail("the time limit did not end the call");
    return false;
  }
  if (waitsLeft > 0) {
    --waitsLeft;
    return true;
  }
  uint8_t op = events[nextEvent];
  uint8_t value = events[nextEvent + 1];
  nextEvent += 2;
  waitsLeft = op >> 3;
  switch (op & 7) {
    case 4:
      simulatedUartArrive(value, uint8_t((value & 7) << 2));
      simulatedUartRaiseInterrupt();
      break;
    case 5:
      simulatedUartCharacterTimeout();
      simulatedUartRaiseInterrupt();
      break;
    case 6:
      simulatedUartSetCarrier(value & 1);
      simulatedUartSetCts(value & 2);
      break;
    case 7:
      simulatedUartRaiseInterrupt();
      break;
    default:
      simulatedUartArrive(value);
      simulatedUartRaiseInterrupt();
      break;
  }
  checkRings();
  return true;
}

const std::string& archive(int which) {
  static const char* names[4] = {"many.lzh", "edge200.lzh", "invalid-header.lzh", "mixed.lzh"};
  static std::string bytes[4];
  if (bytes[which].empty()) {
    bytes[which] = readFileBytes(std::string(PELTO_FIXTURES) + "/" + names[which]);
    // Its first members are enough, and keep each run short.
    if (bytes[which].size() > 4096) bytes[which].resize(4096);
  }
  return bytes[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  slowLine = data[0] & 4;
  events = data + 1;
  eventCount = size - 1;
  nextEvent = 0;
  waitsLeft = 0;
  waitsAfterEvents = 0;
  started = false;

  SessionOptions options;
  options.options = {"-T1", "-M200"};
  options.callerTurn = callerTurn;
  SessionResult r = runSession(archive(data[0] & 3), options);
  if (r.exitCode != 0) fail("exit code");
  // The caller may have hung up, so the local screen is where the run must end.
  if (r.screen.find("Pelto:  Pelto v1.2 of 04-22-90") == std::string::npos) fail("no banner");
  // The fixtures' names and texts are clean: whatever the caller sent, only text,
  // line ends, tabs and the echo's backspaces go back.
  size_t where;
  if (holdsNonTextByte(r.sent, where)) fail("control byte sent");
  return 0;
}
