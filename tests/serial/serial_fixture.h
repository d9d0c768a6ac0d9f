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
