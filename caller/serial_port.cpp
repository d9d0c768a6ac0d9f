// Local-only stand-in until the serial driver lands: no port ever opens.
#include "caller/caller.h"
#include "platform/interrupts.h"
#include "util/call_state.h"

// While comPort is 0, localOnly() holds, and text output and the key wait skip the caller's side.
int16_t comPort = 0;

void openPortChecked(int16_t) {}
void closePortIfOpen() {}
bool localOnly() { return comPort == 0; }
bool carrierPresent() { return true; }
void sendText(std::string_view) {}
bool byteWaiting() { return false; }
uint8_t readByte() { return endMarker; }
void waitOutputRoom() {}
void drainOutput() {}
// Keys typed ahead go too, so none of them answers the next question.
void cancelOutput() {
  pageLineCount = pageCancelLevel;
  pendingKeys.clear();
}
void servicePort() {}
void resumeOutput() {}
void emptySerialRings() {}
