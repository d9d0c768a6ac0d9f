#pragma once
// Common start of the serial driver's tests: a fresh fake call, the driver back
// at program start, the simulated UART powered on, no COM variables.
#include <string>
#include <string_view>

#include "caller/caller.h"
#include "caller/serial_port.h"
#include "platform/simulated_uart.h"

void startSerialTest();
// -P with the simulated UART (carrier on unless the test turned it off).
void openSimulatedPort(int16_t port = 1);
// What the receive ring holds, in order, without taking it.
std::string receiveRingText();
std::string transmitRingText();
// Lets every queued byte leave over the (instant) simulated line.
void runLineDry();
std::string repeated(char c, int count);
