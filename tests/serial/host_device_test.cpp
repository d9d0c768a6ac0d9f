// The host device behind the UART seam, against a real pseudo-terminal: the
// service thread moves bytes both ways, the other side's close is a hang-up, the
// line is raw while held and put back at close. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/idle.h"
#include "platform/interrupts.h"
#include "platform/host/line/host_line.h"
#include "platform/host/pty_pair.h"
#include "platform/memory/memory.h"
#include "platform/uart.h"
#include "tests/serial/serial_fixture.h"
#include "util/call_state.h"

namespace {
PtyPair caller;
std::string heard;  // what the caller's side has read

void listen(int timeoutMs) {
  char buffer[4096];
  for (;;) {
    int n = ptyRead(caller, buffer, sizeof buffer, timeoutMs);
    if (n <= 0) return;
    heard.append(buffer, size_t(n));
    timeoutMs = 0;
  }
}

// Idle turns of the foreground: a short real pause, and the caller reads.
void idleTurn() {
  listen(0);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool heldByXoff() {
  InterruptsOff off;  // the service thread sets it
  return portState.outputHeld;
}

template <typename Condition>
bool within(int milliseconds, Condition condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    listen(1);
  }
  return true;
}

class HostDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    startSerialTest();
    heard.clear();
    ASSERT_TRUE(ptyOpen(caller));
    ::setenv("COMDEVICE", caller.slavePath, 1);
    uartUseLine(&hostLine);
    memoryIdleSetHook(idleTurn);
  }
  void TearDown() override {
    closePortIfOpen();
    serialPortReset();
    ptyClose(caller);
    uartUseLine(nullptr);
    ::unsetenv("COMDEVICE");
  }
};

TEST_F(HostDevice, EverythingSentArrivesInOrder) {
  EXPECT_FALSE(ptySlaveIsRaw(caller));
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
  EXPECT_TRUE(ptySlaveIsRaw(caller));
  EXPECT_TRUE(carrierPresent());

  std::string expected;
  for (int line = 0; line < 3000; ++line) {
    std::string text = "line " + std::to_string(line) + " \x01\xFF\r\n";
    sendText(text);
    expected += text;
  }
  drainOutput();
  EXPECT_TRUE(within(3000, [&] { return heard.size() >= expected.size(); }));
  closePortIfOpen();
  listen(10);
  EXPECT_EQ(heard.size(), expected.size());
  EXPECT_TRUE(heard == expected);
  EXPECT_FALSE(ptySlaveIsRaw(caller));  // settings as found
}

// What is queued reaches the caller with no further call of the driver, as output
// before a question must while the program waits for a key: a short prompt after
// a pause, a prompt after a burst, and a burst larger than the device's queue,
// whose rest leaves the ring only when the thread finds room again.
TEST_F(HostDevice, QueuedOutputLeavesWithoutFurtherCalls) {
  struct Case {
    const char* what;
    int lines;
  } cases[] = {{"a prompt alone", 0}, {"a prompt after a burst", 100}, {"more than the device queues", 600}};
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int line = 0; line < c.lines; ++line) {
      std::string text = std::string(c.what) + " " + std::to_string(line) + " of a burst of lines to the caller\r\n";
      sendText(text);
      expected += text;
    }
    sendText("Answer? ");
    expected += "Answer? ";
    EXPECT_TRUE(within(3000, [&] { return heard.size() >= expected.size(); }));
    EXPECT_TRUE(heard == expected);
  }
}

// A cause the UART raised while interrupts were off is taken the moment they come
// on again, in the thread that enables them.
TEST_F(HostDevice, APendingCauseIsTakenAsInterruptsComeOn) {
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
  const std::string first(ringSize - 2, 'x');
  {
    InterruptsOff off;
    // A host line has no transmit register: one service step hands it all the
    // ring holds, up to the ring's end; the handler must wait for the rest.
    sendText(first);
    EXPECT_EQ(txRing.held, 0);
    sendText("abcd");
    EXPECT_EQ(txRing.held, 2);
  }
  EXPECT_EQ(txRing.count, 0);
  EXPECT_TRUE(within(2000, [&] { return heard == first + "abcd"; }));
}

TEST_F(HostDevice, BytesFromTheCallerFollowTheRules) {
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
  ASSERT_TRUE(ptyWrite(caller, "hi\xE3!", 4));
  std::string got;
  while (got.size() < 3) got += char(readByte());
  EXPECT_EQ(got, "hi!");

  // XOFF holds what is queued after it; the next byte lets it go and is used up.
  ASSERT_TRUE(ptyWrite(caller, "\x13", 1));
  ASSERT_TRUE(within(2000, heldByXoff));
  sendText("held");
  listen(30);
  EXPECT_EQ(heard, "");
  ASSERT_TRUE(ptyWrite(caller, "A", 1));
  EXPECT_TRUE(within(2000, [] { return heard == "held"; }));
  EXPECT_FALSE(byteWaiting());

  // Ctrl-K from the caller cancels, through the service thread.
  ASSERT_TRUE(ptyWrite(caller, "ab\x0B", 3));
  EXPECT_TRUE(within(2000, [] { return cancelsSeen() == 1; }));
  EXPECT_FALSE(byteWaiting());
}

TEST_F(HostDevice, ClosingTheCallersSideIsAHangUp) {
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
  ASSERT_TRUE(ptyWrite(caller, "\x13", 1));  // output held: only the lost carrier ends the wait
  ASSERT_TRUE(within(2000, heldByXoff));
  sendText(repeated('x', 250));
  ptyCloseMaster(caller);
  EXPECT_TRUE(within(2000, [] { return !carrierPresent(); }));
  waitOutputRoom();
  EXPECT_EQ(readByte(), endMarker);
  closePortIfOpen();
  EXPECT_TRUE(localOnly());
}

TEST_F(HostDevice, CallerGoneBeforeTheOptionLeavesTheSystemLocal) {
  ptyCloseMaster(caller);
  openPortChecked(1);
  EXPECT_EQ(comPort, 0);
}

TEST_F(HostDevice, DevicesThatCannotServeAreRefused) {
  struct Case {
    const char* what;
    const char* device;  // nullptr: COMDEVICE not set
    const char* base;
  } cases[] = {
      {"no such device", "/no/such/tty", nullptr},
      {"not a terminal", "/dev/null", nullptr},
      {"no legacy device for this base", nullptr, "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.device) ::setenv("COMDEVICE", c.device, 1);
    else ::unsetenv("COMDEVICE");
    if (c.base) ::setenv("COMBASE", c.base, 1);
    else ::unsetenv("COMBASE");
    openPortChecked(1);
    EXPECT_EQ(comPort, 0);
  }
}

// Both threads at full speed: the foreground queues while the caller types.
TEST_F(HostDevice, BothWaysAtOnce) {
  openPortChecked(1);
  ASSERT_EQ(comPort, 1);
  std::thread typist([] {
    for (int i = 0; i < 200; ++i) {
      if (!ptyWrite(caller, "typed", 5)) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  std::string expected;
  static int received;
  received = 0;
  auto readWhatCame = [] {
    while (byteWaiting()) {
      readByte();
      ++received;
    }
  };
  for (int i = 0; i < 2000; ++i) {
    std::string text = std::to_string(i) + ",";
    sendText(text);
    expected += text;
    readWhatCame();
  }
  EXPECT_TRUE(within(3000, [&] {
    readWhatCame();
    return received == 1000;  // the ring never overflows while it is read
  }));
  typist.join();
  drainOutput();
  closePortIfOpen();
  listen(100);
  EXPECT_TRUE(heard == expected);
}
}  // namespace
