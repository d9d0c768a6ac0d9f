// Idle time. No multitasker of the PC exists on the host, so detection finds none;
// the release itself sleeps until input comes (a key, a byte from the caller, the
// line's room or carrier changing) or the next minute begins, when the time limit
// must be looked at again.
#include "caller/caller.h"
#include "platform/clock.h"
#include "platform/idle.h"

uint8_t multitaskerKind = multitaskerUnknown;

void detectMultitasker() { multitaskerKind = multitaskerNone; }

void releaseTimeSlice() {
  if (multitaskerKind == multitaskerUnknown) detectMultitasker();
  idleWait(millisecondsToNextMinute());
}
