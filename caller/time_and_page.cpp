// The call's time limit and the page pause ("More:").
#include "caller/caller.h"
#include "platform/clock.h"
#include "util/call_state.h"
#include "util/util.h"

// Counts whole minutes since startCallerIo, sets callEnded when none are left, and stops output at
// a full page for an answer.
int16_t startMinute = 0;
int16_t minutesLeft = 0;

int16_t minuteOfDay() {
  int hours, minutes;
  timeOfDay(hours, minutes);
  return int16_t(hours * 60 + minutes);
}

void checkTime() {
  // Minutes since the start, counted across midnight.
  int elapsed = ((minuteOfDay() - startMinute) % 1440 + 1440) % 1440;
  // Start 23:50 (1430), now 00:10 (10): -1420 wraps to 20 elapsed, so a limit of 60 leaves 40.
  minutesLeft = int16_t(timeLimitMinutes - elapsed);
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

bool pageCheck() {
  checkTime();
  if (callEnded || pageLineCount >= pageStopLevel) return true;
  if (pageLineCount < pageLength) return false;
  showMinutesLeft();
  showPrompt("More:", "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
  readAndErase(56);
  pageLineCount = 1;
  nextWord();
  // An empty answer reads as 0 here, so plain Enter shows the next page.
  if (inputWord.at(1) == 'N' || callEnded) {
    if (inputWord.at(2) == 'S') {
      pageLineCount = pageNonStopLevel;
      return false;
    }
    pageLineCount = pageStopLevel;
    return true;
  }
  return false;
}

// Must run before the first checkTime, which would otherwise count from midnight.
void startCallerIo() {
  emptySerialRings();
  startMinute = minuteOfDay();
  pendingKeys.clear();
}
