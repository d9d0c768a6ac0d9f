// The serial driver's rules: the two rings, the interrupt handler's receive and
// transmit steps with XOFF, CTS and Ctrl-K, and the open and close of the port,
// which puts back what it found. The hardware is reached through
// platform/uart.h alone; the call above through the handlers it registers.
//
// Choices of this driver:
// - A port on an IRQ above 7 is refused: only the first 8259 is driven.
// - A second -P while a port is open is ignored; the first port and its saved
//   state stay.
// - The output waits (the room wait of sendText, waitOutputRoom, drainOutput)
//   end once the carrier is gone, or once the call is over (its time is up, or it
//   has ended) and the output is held by XOFF or CTS or has not moved for about
//   two seconds; bytes that then find no room are dropped, never written over
//   unsent ones. A caller who hangs up, holds the line or stops reading cannot
//   keep the program from ending. Local keys are read while they wait.
// - sendText queues a long text in pieces, as room frees.
// - IER is saved and put back with the divisor latch closed, so that a UART left
//   with the latch open gets its real IER back and keeps its divisor.
// - After the close the system is local-only again (comPort 0).
// - A port given up (refused base or IRQ, no line, no carrier) is said on
//   standard error at the end, after the screen is put back.
// - On a host device, its line settings are put back on every way out by the
//   platform's restore hook; the register model needs nothing.
#include "serial/serial_port.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/idle.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "util/call_state.h"
#include "util/util.h"

int16_t comPort = 0;
SerialPortState portState;

ByteRing txRing;
ByteRing rxRing;

const uint16_t comBaseTable[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0, 0, 0x2E8, 0x3E8};
const uint8_t comIrqTable[8] = {4, 3, 4, 3, 0, 0, 5, 5};
const uint8_t picMaskTable[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
const uint8_t irqVectorTable[8] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

namespace {
// Read by the host line's thread (a Ctrl-K it receives).
std::atomic<const SerialCallHandlers*> callHandlers{nullptr};

// The port's register access, inline: per byte.
[[gnu::always_inline]] inline uint8_t readUartRegister(uint8_t offset) { return uartRead(offset); }
[[gnu::always_inline]] inline void writeUartRegister(uint8_t offset, uint8_t value) { uartWrite(offset, value); }

bool callTimeUp() {
  const SerialCallHandlers* handlers = callHandlers.load(std::memory_order_acquire);
  return handlers && handlers->timeUp && handlers->timeUp();
}

void noteGivenUp(int16_t port, std::string_view why) {
  ShortString<160> line("pelto: COM");
  line.append(intText(port).view());
  line.append(" given up: ");
  line.append(why);
  char text[161];
  std::memcpy(text, line.chars, size_t(line.length));
  text[line.length] = 0;
  platformNoteAtEnd(text);
}

void outputWaitTurn() {
  const SerialCallHandlers* handlers = callHandlers.load(std::memory_order_acquire);
  if (handlers && handlers->outputWaitTurn) handlers->outputWaitTurn();
}

void idleWhileWaiting() {
  const SerialCallHandlers* handlers = callHandlers.load(std::memory_order_acquire);
  if (handlers && handlers->idle) handlers->idle();
  else idleWait(10);
}

// Enough for any burst the UART can report in one interrupt; a UART that keeps
// reporting a cause it does not clear cannot hold the handler for ever.
constexpr int maxCausesPerInterrupt = 4096;

// The count as waiting loops see it: no masking needed.
int16_t queued(const ByteRing& ring) { return ring.count.load(std::memory_order_relaxed); }

// Every change of held is published before interrupts are enabled again.
void publish(ByteRing& ring) { ring.count.store(ring.held, std::memory_order_relaxed); }

// Interrupts disabled.
void emptyRing(ByteRing& ring) {
  ring.putPosition = 0;
  ring.takePosition = 0;
  ring.held = 0;
  publish(ring);
}

// Interrupts disabled.
void putByte(ByteRing& ring, uint8_t byte) {
  ring.bytes[ring.putPosition] = byte;
  if (++ring.putPosition == ringSize) ring.putPosition = 0;
  ++ring.held;
}

// Interrupts disabled; the ring has room for them. The count goes up once, for
// all: nobody looks at the ring in between.
void putBytes(ByteRing& ring, const char* bytes, int16_t count) {
  int16_t first = int16_t(ringSize - ring.putPosition) < count ? int16_t(ringSize - ring.putPosition) : count;
  std::memcpy(ring.bytes + ring.putPosition, bytes, size_t(first));
  std::memcpy(ring.bytes, bytes + first, size_t(count - first));
  ring.putPosition = int16_t(ring.putPosition + count);
  if (ring.putPosition >= ringSize) ring.putPosition = int16_t(ring.putPosition - ringSize);
  ring.held = int16_t(ring.held + count);
  publish(ring);
}

// Interrupts disabled; the ring holds a byte.
uint8_t takeByte(ByteRing& ring) {
  uint8_t byte = ring.bytes[ring.takePosition];
  if (++ring.takePosition == ringSize) [[unlikely]]
    ring.takePosition = 0;
  --ring.held;
  return byte;
}

[[gnu::always_inline]] inline bool clearToSend() { return readUartRegister(uartModemStatus) & msrCts; }

// Held by XOFF or by CTS: no byte leaves until that changes.
bool outputStopped() {
  InterruptsOff off;
  return portState.outputHeld || !clearToSend();
}

// What transmitStep changes of the driver's state. The handler holds it in
// registers while its loop runs and puts it back before it calls out and when it
// ends: with interrupts disabled nobody else looks at it meanwhile, and the
// register access of the UART backends does not come back into the driver.
struct TransmitState {
  int16_t takePosition;
  int16_t held;
  bool busy;
  bool outputHeld;  // only read
};

TransmitState takeUpTransmitState() {
  return {txRing.takePosition, txRing.held, portState.transmitBusy, portState.outputHeld};
}

void putBackTransmitState(const TransmitState& state) {
  txRing.takePosition = state.takePosition;
  txRing.held = state.held;
  portState.transmitBusy = state.busy;
}

// transmitStep, on the state as the handler holds it; it runs once for every byte
// sent.
[[gnu::always_inline]] inline void stepTransmitter(TransmitState& state) {
  if (state.busy) [[unlikely]]
    return;
  state.busy = true;
  if ((readUartRegister(uartLineStatus) & lsrHoldingEmpty) && state.held > 0 && !state.outputHeld &&
      clearToSend()) [[likely]] {
    // A line with no transmit register of its own takes all that flow control
    // lets go now, up to the ring's wrap; XOFF and CTS are looked at again at the
    // next step, as for a byte.
    if (uint32_t burst = uartBurstRoom(); burst > 1) {
      int16_t count = int16_t(ringSize - state.takePosition) < state.held ? int16_t(ringSize - state.takePosition)
                                                                           : state.held;
      if (uint32_t(count) > burst) count = int16_t(burst);
      uartWriteBurst(txRing.bytes + state.takePosition, uint32_t(count));
      state.takePosition = int16_t(state.takePosition + count);
      if (state.takePosition == ringSize) state.takePosition = 0;
      state.held = int16_t(state.held - count);
      state.busy = false;
      return;
    }
    uint8_t byte = txRing.bytes[state.takePosition];
    if (++state.takePosition == ringSize) [[unlikely]]
      state.takePosition = 0;
    --state.held;
    writeUartRegister(uartData, byte);
  }
  state.busy = false;
}

// Once the call is over, output that cannot leave is not waited for: at once when
// XOFF or CTS holds it, and after this long without a byte leaving otherwise (a
// caller who stops reading fills the device). Having given up once, the waits
// for the rest of the run give up at once too.
constexpr uint32_t stallTicks = 37;         // about two seconds
constexpr uint32_t ticksPerDay = 0x1800B0;  // the tick count starts again at midnight

uint32_t ticksSince(uint32_t start) {
  uint32_t now = biosTickCount();
  return now >= start ? now - start : now + ticksPerDay - start;
}

// Waits until the transmit ring holds no more than `mark` bytes. Gives up when no
// byte can leave any more: the carrier is gone, or the call is over (its time is
// up or it has ended) and the output does not move. Local keys are taken
// meanwhile, so that a Ctrl-K or Ctrl-C typed at the console is seen.
void waitUntilQueued(int16_t mark) {
  // Nearly every call finds room at once: the clock is read only for a real wait.
  if (queued(txRing) <= mark) return;
  int16_t lastQueued = queued(txRing);
  uint32_t lastMove = biosTickCount();
  while (queued(txRing) > mark) {
    servicePort();
    int16_t now = queued(txRing);
    if (now <= mark) return;
    if (!carrierPresent()) return;
    if (now < lastQueued) lastMove = biosTickCount();
    lastQueued = now;
    // A key taken here may end the call: the look at the call's end comes after it.
    outputWaitTurn();
    if (queued(txRing) <= mark) return;  // a Ctrl-K emptied it
    int stallLeft = -1;  // milliseconds until a call that is over gives the output up
    if (callEnded || callTimeUp()) {
      uint32_t stalled = ticksSince(lastMove);
      if (portState.outputGivenUp || outputStopped() || stalled >= stallTicks) {
        portState.outputGivenUp = true;
        return;
      }
      stallLeft = int((stallTicks - stalled) * 55);
    }
    // Room, a hold lifted and the carrier wake the wait; the stall's end is a
    // deadline of its own.
    if (stallLeft >= 0) idleWait(stallLeft);
    else idleWhileWaiting();
  }
}
}  // namespace

void emptySerialRings() {
  InterruptsOff off;
  for (ByteRing* ring : {&txRing, &rxRing}) {
    emptyRing(*ring);
    for (uint8_t& b : ring->bytes) b = 0;
  }
}

void selectPort() {
  SerialPortState& port = portState;
  {
    InterruptsOff off;
    port.outputHeld = false;
  }
  if (comPort >= 1 && comPort <= 8) {
    port.uartBase = digitsWord(environmentLookup("COMBASE"));
    if (port.uartBase == 0) port.uartBase = comBaseTable[comPort - 1];
    port.portIrq = digitsWord(environmentLookup("COMIRQ"));
    if (port.portIrq == 0) port.portIrq = comIrqTable[comPort - 1];
    if (port.uartBase == 0 || port.portIrq == 0) {
      noteGivenUp(comPort, "it has no base address or IRQ (COMBASE, COMIRQ)");
      comPort = 0;
    } else if (port.portIrq > 7) {
      noteGivenUp(comPort, "COMIRQ is above 7 (only the first interrupt controller is served)");
      comPort = 0;
    } else {
      port.irqVector = irqVectorTable[port.portIrq];
      port.irqMaskBit = picMaskTable[port.portIrq];
      if (!uartAttach(port.uartBase, uint8_t(port.portIrq))) {
        noteGivenUp(comPort, "no line to serve it");  // the line's own reason, noted first, stays
        comPort = 0;
      }
    }
  }
  {
    InterruptsOff off;
    emptyRing(txRing);
    emptyRing(rxRing);
  }
  if (comPort != 0) {
    InterruptsOff off;
    writeUartRegister(uartModemControl, uint8_t(readUartRegister(uartModemControl) | mcrDtr | mcrRts));
  }
}

void openPort() {
  selectPort();
  if (comPort == 0) return;
  SerialPortState& port = portState;
  port.savedVector = getInterruptVector(uint8_t(port.irqVector));
  setInterruptVector(uint8_t(port.irqVector), portInterrupt);
  {
    InterruptsOff off;
    port.savedLcr = readUartRegister(uartLineControl);
    port.savedMcr = readUartRegister(uartModemControl);
    // With the divisor latch open, offset 1 is the divisor, not IER.
    if (port.savedLcr & lcrDivisorLatch)
      writeUartRegister(uartLineControl, uint8_t(port.savedLcr & ~lcrDivisorLatch));
    port.savedIer = readUartRegister(uartInterruptEnable);
    port.savedPicMask = picReadMask();
    writeUartRegister(uartInterruptId, 0xC1);
    writeUartRegister(uartLineControl, uint8_t(port.savedLcr & ~lcrDivisorLatch));
    writeUartRegister(uartModemControl, uint8_t(readUartRegister(uartModemControl) | mcrOut2));
    writeUartRegister(uartInterruptEnable, ierReceivedData | ierTransmitterEmpty);
    picWriteMask(uint8_t(picReadMask() & ~port.irqMaskBit));
  }
  // Whatever arrived during the set-up is discarded.
  InterruptsOff off;
  emptyRing(rxRing);
}

void closePort() {
  SerialPortState& port = portState;
  if (port.uartBase == 0xFFFF || port.savedVector == nullptr) return;
  drainOutput();
  {
    InterruptsOff off;
    setInterruptVector(uint8_t(port.irqVector), port.savedVector);
    writeUartRegister(uartInterruptEnable, port.savedIer);  // before LCR may open the divisor latch again
    writeUartRegister(uartLineControl, port.savedLcr);
    writeUartRegister(uartModemControl, port.savedMcr);
    picWriteMask(uint8_t((picReadMask() & ~port.irqMaskBit) | (port.savedPicMask & port.irqMaskBit)));
    writeUartRegister(uartInterruptId, 0x00);
  }
  port.savedVector = nullptr;
  uartDetach();
}

void portInterrupt() {
  TransmitState transmit = takeUpTransmitState();
  uint8_t cause = readUartRegister(uartInterruptId);
  for (int n = 0; !(cause & iirNoCause) && n < maxCausesPerInterrupt; ++n) {
    switch ((cause & iirCauseMask) >> 1) {
      [[likely]] case 1: stepTransmitter(transmit); break;
      case 2:  // a received byte may hold, resume or cancel output
        putBackTransmitState(transmit);
        receiveStep();
        transmit = takeUpTransmitState();
        break;
      case 0: readUartRegister(uartModemStatus); break;
      default: readUartRegister(uartLineStatus); break;  // not enabled; reading clears it
    }
    cause = readUartRegister(uartInterruptId);
  }
  putBackTransmitState(transmit);
  publish(txRing);
  picEndOfInterrupt();
}

void transmitStep() {
  TransmitState transmit = takeUpTransmitState();
  stepTransmitter(transmit);
  putBackTransmitState(transmit);
  publish(txRing);
}

void receiveStep() {
  uint8_t status = readUartRegister(uartLineStatus);
  if (status & lsrLineErrors) {
    readUartRegister(uartData);
    return;
  }
  if (!(status & lsrDataReady)) return;
  uint8_t c = readUartRegister(uartData);
  if (portState.outputHeld) {
    resumeOutput();  // any byte lifts the hold, and is used up by it
  } else if (c == xoffChar) {
    portState.outputHeld = true;
  } else if (c == ctrlKChar) {
    cancelOutput();
  } else if (c != endMarker && rxRing.held < ringSize) {
    putByte(rxRing, c);
    publish(rxRing);
  }
}

void openPortChecked(int16_t port) {
  if (port < 1 || port > 8 || comPort != 0) return;
  comPort = port;
  openPort();
  if (comPort != 0 && !carrierPresent()) {
    noteGivenUp(port, "no carrier at start");
    closePortIfOpen();
    comPort = 0;
  }
}

void closePortIfOpen() {
  if (comPort == 0) return;
  closePort();
  comPort = 0;
}

bool localOnly() { return comPort == 0; }

bool carrierPresent() { return readUartRegister(uartModemStatus) & msrCarrier; }

bool callerEchoes() { return comPort != 0 && uartCallerEchoes(); }

void sendText(std::string_view text) {
  if (comPort == 0) return;
  if (queued(txRing) >= outputHighMark) waitOutputRoom();
  size_t done = 0;
  while (done < text.size()) {
    int16_t room = int16_t(ringSize - queued(txRing));
    if (room <= 0) {
      waitOutputRoom();
      room = int16_t(ringSize - queued(txRing));
      if (room <= 0) break;  // no byte can leave: the rest is dropped
    }
    size_t piece = text.size() - done < size_t(room) ? text.size() - done : size_t(room);
    {
      InterruptsOff off;
      putBytes(txRing, text.data() + done, int16_t(piece));
    }
    done += piece;
  }
  servicePort();
}

bool byteWaiting() {
  servicePort();
  return queued(rxRing) > 0;
}

uint8_t readByte() {
  for (;;) {
    if (byteWaiting()) {
      InterruptsOff off;
      if (rxRing.held > 0) {  // a Ctrl-K may have emptied it meanwhile
        uint8_t byte = takeByte(rxRing);
        publish(rxRing);
        return byte;
      }
      continue;
    }
    idleWhileWaiting();
    if (!carrierPresent()) {
      resumeOutput();
      return endMarker;
    }
    // A Ctrl-K may have taken the byte the line editor saw; a caller who then
    // falls silent must not outlast the call's time. No key: the call's own
    // time check ends it.
    if (callEnded || callTimeUp()) return 0;
  }
}

bool receivedByteWaiting(uint8_t byte) {
  InterruptsOff off;
  int16_t at = rxRing.takePosition;
  for (int16_t n = 0; n < rxRing.held; ++n) {
    if (rxRing.bytes[at] == byte) return true;
    if (++at == ringSize) at = 0;
  }
  return false;
}

void waitOutputRoom() { waitUntilQueued(outputLowMark); }

void drainOutput() {
  enableInterrupts();
  waitUntilQueued(0);
}

void drainLine() {
  drainOutput();
  if (comPort == 0) return;
  // The line's own queue: the transmitter is empty once the line has taken every
  // byte. Nothing tells of that, so it is looked at every 10 ms; this comes only
  // when an archive's code page follows text of another still under way, and is
  // bounded (ten seconds, or 1000 looks on a clock that does not move) for a line
  // that takes nothing.
  uint32_t start = biosTickCount();
  for (int look = 0; look < 1000; ++look) {
    uint8_t status;
    {
      InterruptsOff off;
      uartLookAtRoom();
      status = readUartRegister(uartLineStatus);
    }
    if ((status & lsrTransmitterEmpty) || !carrierPresent() || portState.outputGivenUp) return;
    if (ticksSince(start) >= 5 * stallTicks) return;
    idleWait(10);
  }
}

void cancelOutput() {
  emptyRing(txRing);
  emptyRing(rxRing);
  const SerialCallHandlers* handlers = callHandlers.load(std::memory_order_acquire);
  if (handlers && handlers->cancelled) handlers->cancelled();
}

void serialSetCallHandlers(const SerialCallHandlers* handlers) {
  callHandlers.store(handlers, std::memory_order_release);
}

void servicePort() {
  if (queued(txRing) == 0 || comPort == 0) return;
  {
    InterruptsOff off;
    receiveStep();
    transmitStep();
  }
}

void resumeOutput() {
  {
    InterruptsOff off;
    portState.outputHeld = false;
  }
  servicePort();
}

void serialPortReset() {
  if (portState.savedVector != nullptr) uartDetach();
  comPort = 0;
  {
    InterruptsOff off;
    portState = SerialPortState{};
  }
  emptySerialRings();
}
