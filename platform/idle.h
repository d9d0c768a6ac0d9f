#pragma once
// Giving idle time back: wait at most the given time for input to arrive (local
// keys, or bytes announced through idleWake from the serial side), so that an idle
// poll costs no CPU and a key is seen at once. The time is the next deadline
// that matters to the caller, not a tick: the wait sleeps until then. The
// in-memory platform moves its clock by the whole time instead.
void idleWait(int milliseconds);
// May be called from any thread; ends a running or the next idleWait early.
void idleWake();
