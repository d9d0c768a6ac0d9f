// Selecting, opening and closing the port on the simulated UART: the tables by
// port and IRQ, COMBASE and COMIRQ, what is saved at open and put back at close.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/uart.h"
#include "tests/serial/serial_fixture.h"

namespace {
// Does nothing when called. Its address marks a vector, so a test can tell whether the driver
// hooked that vector, left it alone or put the old handler back.
void previousHandler() {}

// One row of the selection table. With expectedPort 0 the port must be refused or ignored, and
// base, irq, vector and maskBit are then not compared.
struct SelectionCase {
  const char* what;
  int16_t port;
  const char* comBase;  // nullptr: not set
  const char* comIrq;
  int16_t expectedPort;  // comPort afterwards
  uint16_t base;
  // vector is 8 plus the IRQ and maskBit is 1 shifted left by it: IRQ 4 gives 0x0C and 0x10, IRQ 7
  // gives 0x0F and 0x80.
  uint8_t irq, vector, maskBit;
};

// The variables are read as decimal digits, so COMBASE "1016" is 0x3F8, while "3F8" keeps only 3
// and 8 and becomes base 38. Ports 5 and 6 have no row of defaults here: they appear with both
// variables set, or are refused.
const SelectionCase selectionCases[] = {
    {"port 1 defaults", 1, nullptr, nullptr, 1, 0x3F8, 4, 0x0C, 0x10},
    {"port 2 defaults", 2, nullptr, nullptr, 2, 0x2F8, 3, 0x0B, 0x08},
    {"port 3 defaults", 3, nullptr, nullptr, 3, 0x3E8, 4, 0x0C, 0x10},
    {"port 4 defaults", 4, nullptr, nullptr, 4, 0x2E8, 3, 0x0B, 0x08},
    {"port 7 defaults", 7, nullptr, nullptr, 7, 0x2E8, 5, 0x0D, 0x20},
    {"port 8 defaults", 8, nullptr, nullptr, 8, 0x3E8, 5, 0x0D, 0x20},
    {"port 5 from both variables", 5, "1016", "4", 5, 0x3F8, 4, 0x0C, 0x10},
    {"variables apply to any port", 2, "1000", "7", 2, 1000, 7, 0x0F, 0x80},
    {"COMBASE in hex reads as decimal digits", 1, "3F8", nullptr, 1, 38, 4, 0x0C, 0x10},
    {"COMBASE without digits falls back", 1, "COM", nullptr, 1, 0x3F8, 4, 0x0C, 0x10},
    {"COMIRQ 0 falls back to the table", 2, nullptr, "0", 2, 0x2F8, 3, 0x0B, 0x08},
    {"port 5 without variables is refused", 5, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"port 6 with only COMBASE is refused", 6, "1016", nullptr, 0, 0, 0, 0, 0},
    {"IRQ above 7 is refused", 1, nullptr, "9", 0, 0, 0, 0, 0},
    {"port 0 is ignored", 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"port 9 is ignored", 9, nullptr, nullptr, 0, 0, 0, 0, 0},
};

TEST(PortSelection, TablesAndEnvironment) {
  for (const SelectionCase& c : selectionCases) {
    SCOPED_TRACE(c.what);
    startSerialTest();
    // startSerialTest has just unset both variables, so a null field means "not set" and nothing
    // carries over from the row before.
    if (c.comBase) ::setenv("COMBASE", c.comBase, 1);
    if (c.comIrq) ::setenv("COMIRQ", c.comIrq, 1);
    setInterruptVector(0x0C, previousHandler);
    // Taken before the open, because a refused port must leave the whole mask as it was, not just
    // the bit of its own IRQ.
    uint8_t maskBefore = picReadMask();

    openPortChecked(c.port);

    EXPECT_EQ(comPort, c.expectedPort);
    EXPECT_EQ(localOnly(), c.expectedPort == 0);
    if (c.expectedPort == 0) {
      // Nothing hooked or changed.
      EXPECT_FALSE(simulatedUartAttached());
      EXPECT_EQ(getInterruptVector(0x0C), previousHandler);
      EXPECT_EQ(picReadMask(), maskBefore);
      EXPECT_EQ(simulatedUartPeek(uartModemControl), 0);
      // A number outside 1 to 8 must not even get as far as a base address. Ports 5 and 6 and the
      // IRQ 9 row are refused too, but their uartBase is not checked.
      if (c.port < 1 || c.port > 8) {
        EXPECT_EQ(portState.uartBase, 0xFFFF);
      }
      continue;
    }
    EXPECT_EQ(simulatedUartBase(), c.base);
    EXPECT_EQ(simulatedUartIrq(), c.irq);
    EXPECT_EQ(portState.irqVector, c.vector);
    EXPECT_EQ(portState.irqMaskBit, c.maskBit);
    EXPECT_EQ(getInterruptVector(c.vector), portInterrupt);
    // A set bit in the PIC's mask blocks its IRQ, so an open port needs this bit clear.
    EXPECT_EQ(picReadMask() & c.maskBit, 0);
  }
}

// Opening must change only what the driver needs: the parity and word length the host chose and
// the speed stay, while interrupts and the FIFO come on.
TEST(PortOpen, SetsTheUartUpAndKeepsTheLineSettings) {
  startSerialTest();
  simulatedUartPreset(uartLineControl, 0x1B);  // 8 bits, even parity, as the host left it
  simulatedUartPreset(uartInterruptEnable, 0x00);
  openSimulatedPort(1);

  EXPECT_EQ(portState.savedLcr, 0x1B);
  EXPECT_EQ(portState.savedMcr, mcrDtr | mcrRts);  // taken after the select raised them
  EXPECT_EQ(simulatedUartPeek(uartLineControl), 0x1B);
  // OUT2 joins DTR and RTS because on a PC it gates the UART's interrupt line; without it the
  // enabled causes would not reach the PIC.
  EXPECT_EQ(simulatedUartPeek(uartModemControl), mcrDtr | mcrRts | mcrOut2);
  EXPECT_EQ(simulatedUartPeek(uartInterruptEnable), 0x03);
  EXPECT_EQ(simulatedUartLastFcr(), 0xC1);
  EXPECT_TRUE(simulatedUartFifoOn());
  EXPECT_EQ(simulatedUartDivisorLow(), 12);  // the speed is not touched
}

// A host that left the divisor latch open: the latch is closed, the divisor kept,
// and IER is saved and put back as it really was.
TEST(PortOpen, DivisorLatchLeftOpen) {
  startSerialTest();
  // Bit 7 of 0x83 is the open latch, and 0x03 is what is left without it. While it is open, the
  // address of IER reaches the divisor's high byte, so the driver has to close it before it saves
  // or writes IER.
  simulatedUartPreset(uartLineControl, 0x83);
  simulatedUartPreset(uartInterruptEnable, 0x00);
  openSimulatedPort(1);
  EXPECT_EQ(simulatedUartPeek(uartLineControl), 0x03);
  EXPECT_EQ(simulatedUartPeek(uartInterruptEnable), 0x03);
  EXPECT_EQ(simulatedUartDivisorLow(), 12);

  // At close the order turns round: IER goes back while the latch is still closed, and the 0x83
  // that opens it comes after.
  closePortIfOpen();
  EXPECT_EQ(simulatedUartPeek(uartLineControl), 0x83);
  EXPECT_EQ(simulatedUartPeek(uartInterruptEnable), 0x00);
  EXPECT_EQ(simulatedUartDivisorLow(), 12);
}

// The close must undo the driver's own changes without undoing those made by others while the port
// was open. Bit 0x10 is IRQ 4: set in 0xB8, clear in 0xA8.
TEST(PortClose, PutsBackWhatWasFound) {
  struct Case {
    const char* what;
    uint8_t maskBefore;
  } cases[] = {{"IRQ 4 masked before", 0xB8}, {"IRQ 4 unmasked before", 0xA8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startSerialTest();
    picWriteMask(c.maskBefore);
    simulatedUartPreset(uartInterruptEnable, 0x05);
    simulatedUartPreset(uartLineControl, 0x1F);
    setInterruptVector(0x0C, previousHandler);
    openSimulatedPort(1);
    // With 0xB8 before, the open clears bit 0x10 and leaves 0xA8, and this flip makes it 0xAB. The
    // close must end at 0xBB; writing the whole saved mask back would give 0xB8 and lose the
    // others' change.
    picWriteMask(uint8_t(picReadMask() ^ 0x03));  // others change two other IRQs meanwhile
    uint8_t othersNow = uint8_t(picReadMask() & ~0x10);

    closePortIfOpen();

    EXPECT_EQ(getInterruptVector(0x0C), previousHandler);
    EXPECT_EQ(picReadMask() & 0x10, c.maskBefore & 0x10);
    EXPECT_EQ(picReadMask() & ~0x10, othersNow);
    EXPECT_EQ(simulatedUartPeek(uartInterruptEnable), 0x05);
    EXPECT_EQ(simulatedUartPeek(uartLineControl), 0x1F);
    EXPECT_EQ(simulatedUartPeek(uartModemControl), mcrDtr | mcrRts);  // DTR and RTS stay on
    EXPECT_EQ(simulatedUartLastFcr(), 0x00);
    EXPECT_FALSE(simulatedUartFifoOn());
    EXPECT_TRUE(localOnly());
  }
}

TEST(PortClose, DrainsTheQueueFirst) {
  startSerialTest();
  openSimulatedPort(1);
  // With CTS off the text stays in the transmit ring, so there is something left to send when CTS
  // returns.
  simulatedUartSetCts(false);
  sendText("bye\r\n");
  simulatedUartSetCts(true);
  closePortIfOpen();
  EXPECT_EQ(simulatedUartSent(), "bye\r\n");
}

TEST(PortClose, SecondCloseAndCloseWithoutSelectDoNothing) {
  startSerialTest();
  // The interrupt identification and FIFO control registers share one address, so this preset is
  // what simulatedUartLastFcr reports. A close that wrote to the UART would replace it.
  simulatedUartPreset(uartInterruptId, 0xC1);
  closePort();  // no port ever selected
  EXPECT_EQ(simulatedUartLastFcr(), 0xC1);

  openSimulatedPort(1);
  closePort();
  // After the first close the UART and the vector belong to someone else. New values in both would
  // be overwritten if the second close restored its saved state again.
  simulatedUartPreset(uartInterruptEnable, 0x0F);
  setInterruptVector(0x0C, previousHandler);
  closePort();
  EXPECT_EQ(simulatedUartPeek(uartInterruptEnable), 0x0F);
  EXPECT_EQ(getInterruptVector(0x0C), previousHandler);
}

// The carrier can only be looked at once a port is selected, so here the driver has to undo a real
// open, unlike a refused port, which is never touched.
TEST(PortOpen, NoCarrierClosesAgainAtOnce) {
  startSerialTest();
  simulatedUartSetCarrier(false);
  simulatedUartPreset(uartLineControl, 0x1B);
  simulatedUartPreset(uartInterruptEnable, 0x00);
  setInterruptVector(0x0C, previousHandler);
  openPortChecked(1);

  EXPECT_EQ(comPort, 0);
  EXPECT_TRUE(localOnly());
  EXPECT_EQ(getInterruptVector(0x0C), previousHandler);
  EXPECT_EQ(simulatedUartPeek(uartLineControl), 0x1B);
  EXPECT_EQ(simulatedUartPeek(uartInterruptEnable), 0x00);
  EXPECT_EQ(picReadMask() & 0x10, 0x10);
  // DTR and RTS remain on, as after any close; a refused port leaves this register at 0.
  EXPECT_EQ(simulatedUartPeek(uartModemControl), mcrDtr | mcrRts);
  EXPECT_FALSE(simulatedUartFifoOn());
  sendText("nobody");
  EXPECT_EQ(simulatedUartSent(), "");
}

TEST(PortOpen, SecondPortOptionIsIgnored) {
  startSerialTest();
  setInterruptVector(0x0B, previousHandler);
  openSimulatedPort(1);
  // A second select would save another vector's handler over this one, and the close would then
  // put the wrong handler back into 0x0C.
  InterruptHandler heldVector = portState.savedVector;
  openPortChecked(2);
  EXPECT_EQ(comPort, 1);
  EXPECT_EQ(portState.savedVector, heldVector);
  EXPECT_EQ(simulatedUartBase(), 0x3F8);
  EXPECT_EQ(getInterruptVector(0x0B), previousHandler);
  closePortIfOpen();
  // No handler was placed in 0x0C beforehand, so the test asks only that the driver's own is gone.
  EXPECT_NE(getInterruptVector(0x0C), portInterrupt);
}

}  // namespace
