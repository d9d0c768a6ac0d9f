#pragma once
// Inside the serial driver: its state and internal steps, for the driver's tests.
// Everything else uses serial/serial.h.
#include <atomic>
#include <cstdint>

#include "platform/uart.h"
#include "serial/serial.h"

constexpr int16_t ringSize = 300;
constexpr uint8_t xoffChar = 0x13;
constexpr uint8_t ctrlKChar = 0x0B;
// Low mark of the transmit ring, and the fill at which sendText waits for it.
constexpr int16_t outputLowMark = 100;
constexpr int16_t outputHighMark = 256;

// Positions, bytes and held change with interrupts disabled. count is held as it
// stood when interrupts were last enabled: waiting loops read it without masking.
// The handler moves many bytes in one run, and keeping its count out of the
// atomic until the run ends lets the compiler keep the ring in registers.
struct ByteRing {
  uint8_t bytes[ringSize];
  int16_t putPosition;
  int16_t takePosition;
  int16_t held;
  std::atomic<int16_t> count;
};

extern ByteRing txRing;
extern ByteRing rxRing;

// The port as selected and opened, and what open found; a reset is one
// assignment. outputHeld and transmitBusy are read and changed with interrupts
// disabled: the handler shares them.
struct SerialPortState {
  uint16_t uartBase = 0xFFFF;  // until a port has been selected
  uint16_t portIrq = 0;
  uint16_t irqVector = 0;
  uint16_t irqMaskBit = 0;
  InterruptHandler savedVector = nullptr;  // null when no vector is held
  uint8_t savedLcr = 0, savedMcr = 0, savedIer = 0, savedPicMask = 0;
  bool outputHeld = false;
  bool transmitBusy = false;
  bool outputGivenUp = false;  // the call is over and its output could not leave: no more waiting for it
};
extern SerialPortState portState;

extern const uint16_t comBaseTable[8];
extern const uint8_t comIrqTable[8];
extern const uint8_t picMaskTable[8];
extern const uint8_t irqVectorTable[8];

void selectPort();
void openPort();
void closePort();
void portInterrupt();
void transmitStep();
void receiveStep();

// Back to the state of program start, with any port let go (tests).
void serialPortReset();
