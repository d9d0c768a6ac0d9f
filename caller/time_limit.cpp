// The call's time limit, and the start of the caller's I/O, which hands the
// serial driver what a Ctrl-K, the time limit and idle waiting mean for the call.
#include "caller/caller.h"
#include "platform/clock.h"
#include "util/call_state.h"
#include "util/util.h"

int16_t startMinute = 0;
int16_t minutesLeft = 0;

namespace {
// Ctrl-K from either side: the display stops at the next page check, and keys
// typed ahead go. Interrupts are off.
void callCancelled() {
  pageLineCount = pageCancelLevel;
  pendingKeys.clear();
}

bool callTimeUp() { return elapsedMinutes() >= timeLimitMinutes; }

const SerialCallHandlers callHandlers = {callCancelled, callTimeUp, takeKeyDuringOutputWait, releaseTimeSlice};
}  // namespace

int16_t minuteOfDay() {
  int hours, minutes;
  timeOfDay(hours, minutes);
  return int16_t(hours * 60 + minutes);
}

int16_t elapsedMinutes() { return int16_t(((minuteOfDay() - startMinute) % 1440 + 1440) % 1440); }

void checkTime() {
  minutesLeft = int16_t(timeLimitMinutes - elapsedMinutes());
  if (minutesLeft <= 0) {
    writeLine("\r\nTime limit exceeded!");
    callEnded = true;
  }
}

void showMinutesLeft() {
  checkTime();
  ShortString<255> text("(");
  text.append(intText(minutesLeft));
  text.append(" left) ");
  writeText(text);
}

void startCallerIo() {
  serialSetCallHandlers(&callHandlers);
  emptySerialRings();
  startMinute = minuteOfDay();
  pendingKeys.clear();
}
