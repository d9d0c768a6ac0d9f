#pragma once
// Giving idle time back: wait at most the given time for input to arrive (local
// keys, or bytes announced through idleWake from the serial side), so that an idle
// poll costs no CPU and a key is seen at once.
void idleWait(int milliseconds);
// May be called from any thread; ends a running or the next idleWait early.
void idleWake();
