#pragma once
// The state of the call that every room reads. Who sets what:
//   callEnded        - carrier loss (caller output), time limit (caller time), Ctrl-C
//                      (caller line input), used-up allowance (display); never cleared
//   pageLineCount    - start-up, each archive, each member, every newLine and line
//                      input, the page pause, and Ctrl-K from the serial handler
//   pageLength, linesAllowed, timeLimitMinutes - the command line; linesAllowed is
//                      also counted down by the text filter
//   nobodyToServe    - caller line input, when the call ended because no key could
//                      ever come (no port open, no local keyboard); never cleared
// pageLineCount is also written by the serial service thread, so it is atomic.
#include <atomic>
#include <cstdint>

extern std::atomic<bool> callEnded;
extern std::atomic<int16_t> pageLineCount;
extern int16_t pageLength;
extern int16_t linesAllowed;
extern int16_t timeLimitMinutes;
extern bool nobodyToServe;

// Levels of pageLineCount.
constexpr int16_t pageStopLevel = 2000;      // the caller answered No at "More:"
constexpr int16_t pageCancelLevel = 9000;    // Ctrl-K from either side
constexpr int16_t pageNonStopLevel = -30000; // the caller answered NS
// At or above this level member text is held back.
constexpr int16_t pageHoldLevel = 1000;
// The longest page "-L" gives: a page's own count must never reach the levels.
constexpr int16_t longestPage = pageHoldLevel - 1;

// No input will come: the call has ended or the carrier is gone.
constexpr uint8_t endMarker = 227;

// Back to the values of program start (for tests that run several calls).
void resetCallState();
