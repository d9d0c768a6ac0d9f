#pragma once
// Common start of the serial driver's tests: the in-memory platform, the driver
// back at program start, the scripted line powered on, no COM variables, and
// handlers that stand for the call: they count the cancels and say when the
// call's time is up.
#include <string>
#include <string_view>

#include "platform/memory/simulated_uart.h"
#include "serial/serial.h"
#include "serial/serial_port.h"

void startSerialTest();
// -P with the scripted line (carrier on unless the test turned it off).
void openSimulatedPort(int16_t port = 1);
// Ctrl-K cancels since the start; the time-up answer the driver gets.
int cancelsSeen();
void setCallTimeUp(bool up);
// What the receive ring holds, in order, without taking it.
std::string receiveRingText();
std::string transmitRingText();
// Lets every queued byte leave over the (instant) scripted line.
void runLineDry();
std::string repeated(char c, int count);

// The caller's queue filled to a level; the line stays stopped by CTS.
void fillQueue(int bytes, char c);
// fullDevice: a caller who stops reading; THR keeps its byte and takes no more.
enum class Hold { xoff, cts, fullDevice };
enum class Wait { outputRoom, drain, sendText };
// Called with CTS off; XOFF then takes over the hold.
void holdOutput(Hold hold);
void runWait(Wait wait);
struct WaitCase {
  const char* what;
  Hold hold;
  Wait wait;
};
extern const WaitCase waitCases[9];
// What a held queue keeps: all of it, less the byte in a full device's THR.
int16_t keptInRing(Hold hold);
// A port whose full transmit ring cannot leave: output held by XOFF, CTS off or
// a full device. The start is startSerialTest unless a test brings its own.
void startHeldQueue(Hold hold, void (*start)() = startSerialTest);
