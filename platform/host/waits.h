#pragma once
// Waits that a caught signal (SIGWINCH, say) does not cut short: an EINTR is
// waited again for the time that is left. Async-signal-safe.
#include <poll.h>
#include <time.h>

#include <cerrno>

// As poll(2) with milliseconds < 0 for no limit, but never -1 with EINTR.
inline int pollRetrying(pollfd* watched, nfds_t count, int milliseconds) {
  timespec start{};
  if (milliseconds > 0) ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (int left = milliseconds;;) {
    int ready = ::poll(watched, count, left);
    if (ready >= 0 || errno != EINTR) return ready;
    if (milliseconds <= 0) continue;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long spent = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    left = spent >= milliseconds ? 0 : int(milliseconds - spent);
  }
}

// CLOCK_MONOTONIC in milliseconds: the line's deadlines and waits.
inline long monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Sleeps the whole time, signals or not.
inline void sleepNanoseconds(long nanoseconds) {
  timespec left{nanoseconds / 1000000000L, nanoseconds % 1000000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
