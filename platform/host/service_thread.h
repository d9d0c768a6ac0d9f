#pragma once
// The host's background threads (the caller's line, the local terminal's
// writer) start alike: they take no signals but their own faults, which stay
// with the program's handlers so that the restore runs for them too, and they
// need little stack, so that a tight address-space limit (RLIMIT_AS) still
// leaves room for them.
#include <pthread.h>
#include <signal.h>

#include <cerrno>

constexpr size_t serviceThreadStack = 256 * 1024;

// Answers 0, or the error pthread_create gave.
inline int startServiceThread(pthread_t& thread, void* (*body)(void*)) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return EAGAIN;
  ::pthread_attr_setstacksize(&attributes, serviceThreadStack);
  sigset_t all, previous;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  int failed = ::pthread_create(&thread, &attributes, body, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
  return failed;
}
