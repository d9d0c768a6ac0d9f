#pragma once
// The serial driver: the caller's line through the one UART (platform/uart.h),
// with a 300-byte ring each way, XOFF hold, CTS, Ctrl-K cancel and carrier. It
// knows nothing of the call above it: what a Ctrl-K, the time limit and idle
// waiting mean there, the caller registers when its I/O starts.
#include <cstdint>
#include <string_view>

extern int16_t comPort;  // 1 to 8 while a port is open, 0 for local only
void openPortChecked(int16_t port);
void closePortIfOpen();
bool localOnly();
bool carrierPresent();
// The caller's terminal shows its own typing (platform/uart.h): echo it locally only.
bool callerEchoes();
void sendText(std::string_view text);
bool byteWaiting();
uint8_t readByte();
// Whether the caller's bytes not yet read hold this one; none is taken.
bool receivedByteWaiting(uint8_t byte);
void waitOutputRoom();
void drainOutput();
// drainOutput, and then until the line has taken every byte from the UART (about
// ten seconds at most), so that what follows meets a line with nothing queued.
void drainLine();
// The Ctrl-K cancel: both rings emptied, then the registered cancel handler.
// Callers outside the handler hold interrupts off around it.
void cancelOutput();
void servicePort();
void resumeOutput();
// Both rings emptied (start-up).
void emptySerialRings();

// What the driver asks of the call. Each may be null.
struct SerialCallHandlers {
  // A Ctrl-K emptied both rings; interrupts are off, and this may run in the
  // interrupt handler on the host line's thread.
  void (*cancelled)();
  // The call's time is up: like an ended call, an output wait that cannot move
  // gives up, and readByte answers 0.
  bool (*timeUp)();
  // Each turn of an output wait: the call takes a local key, so that a Ctrl-K or
  // Ctrl-C typed at the console is seen while the caller takes nothing.
  void (*outputWaitTurn)();
  // Idle time while a wait goes on; without one the driver sleeps 10 ms.
  void (*idle)();
};
// The handlers stay until the next registration; null for none.
void serialSetCallHandlers(const SerialCallHandlers* handlers);
