/*
 * Resets the console first, then the port number, typed input and multitasker kind, before
 * starting caller I/O.
 */
#include "tests/support/fake_call.h"

#include "caller/caller.h"
#include "tests/serial/serial_fixture.h"
#include "util/call_state.h"

void startFakeCall(int rows) {
  startMemoryConsole(rows);
  comPort = 0;
  inputLine.clear();
  inputWord.clear();
  multitaskerKind = multitaskerUnknown;
  startCallerIo();
}

void startCallOnLine() {
  startSerialTest();
  startFakeCall();
}
