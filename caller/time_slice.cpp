// Idle time. No multitasker of the PC exists on the host, so detection finds none;
// the release itself waits a little for input, which costs no CPU and returns as
// soon as a key or a byte from the caller arrives.
#include "caller/caller.h"
#include "platform/idle.h"

uint8_t multitaskerKind = multitaskerUnknown;

void detectMultitasker() { multitaskerKind = multitaskerNone; }

void releaseTimeSlice() {
  if (multitaskerKind == multitaskerUnknown) detectMultitasker();
  idleWait(10);
}
