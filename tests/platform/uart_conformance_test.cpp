// The UART model answers the same over every line: one table of register writes
// and line events, with the IIR, LSR, MSR and data a driver then reads, runs
// against the scripted line and against the host line over a pseudo-terminal.
// The host line's thread delivers in its own time, so each check first waits
// (bounded) for the model to reach the state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/line/host_line.h"
#include "platform/host/pty_pair.h"
#include "platform/interrupts.h"
#include "platform/memory/memory.h"
#include "platform/memory/simulated_uart.h"
#include "platform/uart.h"

namespace {
// Shared by the host backend's functions, which are plain function pointers and cannot carry a
// pair of their own. startHost opens it and stopHost closes it.
PtyPair pty;

// What a case needs from a line, so that run does not know which one it drives. A start that
// returned true must be matched by stop before the next start.
struct Backend {
  const char* name;
  bool (*start)();
  void (*receive)(const std::string& bytes);
  void (*hangUp)();
  // The expected count tells the host line when to stop reading; the scripted line ignores it and
  // returns its record at once.
  std::string (*sent)(size_t expected);
  void (*stop)();
};

bool startScripted() {
  platformStartMemory();
  simulatedUartReset();
  // The line is chosen before the attach, which then works on it.
  uartUseLine(&scriptedLine);
  return uartAttach(0x3F8, 4);
}

bool startHost() {
  platformStartMemory();
  simulatedUartReset();
  // Fails before the environment or the chosen line is touched, so there is nothing to undo.
  if (!ptyOpen(pty)) return false;
  ::setenv("COMDEVICE", pty.slavePath, 1);
  uartUseLine(&hostLine);
  return uartAttach(0x3F8, 4);
}

// Bytes reach the master some time after the write, so this gathers them until the expected count
// is there or 2 seconds have passed. On time-out it returns what has come, and the comparison in
// run shows the difference. An expected count of 0 returns an empty string without reading.
std::string hostSent(size_t expected) {
  std::string got;
  char buffer[256];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < expected && std::chrono::steady_clock::now() < end) {
    int n = ptyRead(pty, buffer, sizeof buffer, 10);
    if (n > 0) got.append(buffer, size_t(n));
  }
  return got;
}

// Detaches while the pair still exists, then undoes the other steps of startHost. After the
// hang-up case the master has already been closed when the pair gets here.
void stopHost() {
  uartDetach();
  ptyClose(pty);
  ::unsetenv("COMDEVICE");
  uartUseLine(nullptr);
}

// The lambdas capture nothing, which lets them convert to function pointers. The ASSERT_TRUE in
// the host line's receive leaves only that lambda, so the case goes on after a failed write.
const Backend backends[] = {
    {"scripted line", startScripted, [](const std::string& b) { simulatedUartReceive(b); },
     [] { simulatedUartSetCarrier(false); }, [](size_t) { return std::string(simulatedUartSent()); },
     [] {
       uartDetach();
       uartUseLine(nullptr);
     }},
    {"host line", startHost, [](const std::string& b) { ASSERT_TRUE(ptyWrite(pty, b.data(), int(b.size()))); },
     [] { ptyCloseMaster(pty); }, hostSent, stopHost},
};

// One step of a case: a register write, a line event, or a read with its answer.
enum class Op { write, receive, hangUp, read, readMasked, waitCause, waitReceived, sent };
// One aggregate serves every kind of step, and op decides which fields count. The defaults let the
// helpers below give only the leading ones.
struct Step {
  Op op;
  uint8_t offset = 0;  // register; for waitReceived, the count
  uint8_t value = 0;   // written, or expected
  // Only the register is masked in run, so the expected value must lie within the mask. An
  // expected 0x08 with the mask msrCarrier | 0x08 demands that the carrier bit is clear as well.
  uint8_t mask = 0xFF;
  // Ends at the first zero byte, so a step cannot send or expect one.
  const char* bytes = "";
};

Step write(uint8_t offset, uint8_t value) { return {Op::write, offset, value}; }
Step read(uint8_t offset, uint8_t expected, uint8_t mask = 0xFF) { return {Op::readMasked, offset, expected, mask}; }
Step receive(const char* bytes) { return {Op::receive, 0, 0, 0xFF, bytes}; }
Step waitReceived(uint8_t count) { return {Op::waitReceived, count}; }
// Polls the cause without taking it, unlike a read of IIR: after waitCause(0x02) the register
// still answers 0x02. The value 0xFF is no cause but stands for the carrier having dropped.
Step waitCause(uint8_t cause) { return {Op::waitCause, 0, cause}; }
Step sent(const char* bytes) { return {Op::sent, 0, 0, 0xFF, bytes}; }
Step hangUp() { return {Op::hangUp}; }

struct Case {
  const char* what;
  std::vector<Step> steps;
};

// Each case begins at a freshly started UART. A write to uartInterruptId goes to FCR, which shares
// the offset, and its top two bits come back in IIR. So with 0xC1 written, three bytes below the
// trigger level read as 0xCC, the time-out cause 0x0C plus 0xC0, and as 0xC1 once all are taken;
// with 0x81, eight bytes reach the level and give 0xC4.
const Case cases[] = {
    {"power-on: no cause, THR empty, CTS DSR and carrier",
     {read(uartInterruptId, iirNoCause), read(uartLineStatus, lsrHoldingEmpty | lsrTransmitterEmpty),
      read(uartModemStatus, msrCts | msrDsr | msrCarrier), read(uartLineControl, 0x03)}},
    {"THR-empty cause once enabled, cleared by reading IIR",
     {write(uartInterruptEnable, ierTransmitterEmpty), read(uartInterruptId, 0x02),
      read(uartInterruptId, iirNoCause)}},
    {"a byte written leaves, and THR-empty comes again",
     {write(uartInterruptEnable, ierTransmitterEmpty), read(uartInterruptId, 0x02), write(uartData, 'x'),
      sent("x"), waitCause(0x02), read(uartLineStatus, lsrHoldingEmpty, lsrHoldingEmpty | lsrDataReady),
      read(uartInterruptId, 0x02)}},
    {"bytes below the trigger level: the time-out cause, then each byte in order",
     {write(uartInterruptId, 0xC1), write(uartInterruptEnable, ierReceivedData), receive("abc"), waitReceived(3),
      read(uartInterruptId, 0xCC), read(uartLineStatus, lsrDataReady, lsrDataReady | lsrLineErrors),
      read(uartData, 'a'), read(uartData, 'b'), read(uartInterruptId, 0xCC), read(uartData, 'c'),
      read(uartInterruptId, 0xC1), read(uartLineStatus, 0, lsrDataReady)}},
    {"the FIFO's trigger level reached: received data",
     {write(uartInterruptId, 0x81), write(uartInterruptEnable, ierReceivedData), receive("12345678"),
      waitReceived(8), read(uartInterruptId, 0xC4)}},
    {"FIFO off: a byte is received data at once",
     {write(uartInterruptEnable, ierReceivedData), receive("z"), waitReceived(1), read(uartInterruptId, 0x04),
      read(uartData, 'z'), read(uartInterruptId, iirNoCause)}},
    {"received data ranks above THR empty",
     {write(uartInterruptEnable, ierReceivedData | ierTransmitterEmpty), receive("q"), waitReceived(1),
      read(uartInterruptId, 0x04), read(uartData, 'q'), read(uartInterruptId, 0x02)}},
    {"the divisor latch: offsets 0 and 1 are the divisor, THR takes nothing",
     {write(uartInterruptEnable, 0x05), write(uartLineControl, 0x83), write(uartData, 0x30),
      write(uartInterruptEnable, 0x01), read(uartData, 0x30), read(uartInterruptEnable, 0x01),
      write(uartLineControl, 0x03), read(uartInterruptEnable, 0x05), sent("")}},
    {"MCR keeps five bits, the scratch register its byte",
     {write(uartModemControl, 0xFF), read(uartModemControl, 0x1F), write(uartScratch, 0x5A),
      read(uartScratch, 0x5A)}},
    {"FCR reads back in IIR's top bits",
     {write(uartInterruptId, 0x01), read(uartInterruptId, 0xC1), write(uartInterruptId, 0x00),
      read(uartInterruptId, iirNoCause)}},
    {"a hang-up drops the carrier, noted once in the delta",
     {read(uartModemStatus, msrCarrier, msrCarrier), hangUp(), waitCause(0xFF),
      read(uartModemStatus, 0x08, msrCarrier | 0x08), read(uartModemStatus, 0x00, msrCarrier | 0x08)}},
};

template <typename Condition>
bool within(int milliseconds, Condition condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The condition is tested before the clock, so one that already holds succeeds without a sleep,
  // and the time limit counts only after a failed test.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

uint8_t readRegister(uint8_t offset) {
  // Held until the value to return has been read.
  InterruptsOff off;
  return uartRead(offset);
}

void run(const Backend& backend, const Case& c) {
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Steps are numbered from 1, in the order of the case's list.
    SCOPED_TRACE("step " + std::to_string(i + 1));
    switch (step.op) {
      case Op::write: {
        InterruptsOff off;
        uartWrite(step.offset, step.value);
        break;
      }
      case Op::receive: backend.receive(step.bytes); break;
      case Op::hangUp: backend.hangUp(); break;
      case Op::read:
      case Op::readMasked:
        // The casts to int make a failure print numbers, as a uint8_t would be shown as a
        // character.
        EXPECT_EQ(int(readRegister(step.offset) & step.mask), int(step.value)) << "register " << int(step.offset);
        break;
      case Op::waitCause:
        // Watches the model's inputs and not the modem status register, because reading that
        // register clears the delta bit, which the hang-up case expects to find in its next step.
        if (step.value == 0xFF) {  // the carrier's going
          EXPECT_TRUE(within(2000, [] { return !(uartModel.modemInputs.load() & msrCarrier); }));
        } else {
          EXPECT_TRUE(within(2000, [&] {
            // Taken anew for each poll and released while within sleeps; held over the whole wait,
            // it would keep interrupts off while the awaited event is still to come.
            InterruptsOff off;
            return uartInterruptCause() == step.value;
          }));
        }
        break;
      case Op::waitReceived:
        EXPECT_TRUE(within(2000, [&] {
          InterruptsOff off;
          // The count must match exactly. Waiting for all the bytes matters: with a trigger level
          // of 8, a cause read after only five would not yet be 0xC4.
          return uartModel.rxCount == step.offset;
        }));
        break;
      case Op::sent: EXPECT_EQ(backend.sent(std::string(step.bytes).size()), step.bytes); break;
    }
  }
}

TEST(UartConformance, EveryLineAnswersTheSame) {
  for (const Backend& backend : backends) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(backend.name) + ": " + c.what);
      // A failed start ends the whole test, before run could use a line that is not attached.
      // Failed checks inside run do not, so stop still follows and the next case starts afresh.
      ASSERT_TRUE(backend.start());
      run(backend, c);
      backend.stop();
    }
  }
}
}  // namespace
