// Pseudo-terminal pairs for tests and benchmarks of the serial line.
#include "platform/host/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/waits.h"

bool ptyOpen(PtyPair& pair) {
  int master, slave;
  char name[64];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
  termios cooked{};
  ::tcgetattr(slave, &cooked);
  // Set outright rather than left to the system's defaults, so ptySlaveIsRaw answers false until
  // someone changes the settings.
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_iflag |= ICRNL;
  ::tcsetattr(slave, TCSANOW, &cooked);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  pair.master = master;
  // While this descriptor is open, the program closing its own does not hang up the master.
  pair.keeper = slave;
  std::snprintf(pair.slavePath, sizeof pair.slavePath, "%s", name);
  return true;
}

int ptyRead(PtyPair& pair, char* buffer, int size, int timeoutMs) {
  if (pair.master < 0) return -1;
  pollfd p{pair.master, POLLIN, 0};
  // A timeout and a failed poll both come back as 0.
  if (pollRetrying(&p, 1, timeoutMs) <= 0) return 0;
  ssize_t n = ::read(pair.master, buffer, size_t(size));
  if (n > 0) return int(n);
  // An interrupted or empty read counts as nothing yet; end of file and other errors give -1.
  return (n < 0 && (errno == EAGAIN || errno == EINTR)) ? 0 : -1;
}

bool ptyWrite(PtyPair& pair, const char* bytes, int count) {
  while (count > 0) {
    // A write may take only part: of 10 bytes with 4 taken, the loop goes on with 6.
    ssize_t n = ::write(pair.master, bytes, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= int(n);
  }
  return true;
}

void ptyCloseMaster(PtyPair& pair) {
  if (pair.master >= 0) ::close(pair.master);
  // The -1 lets ptyClose follow without closing the descriptor twice.
  pair.master = -1;
}

void ptyClose(PtyPair& pair) {
  ptyCloseMaster(pair);
  if (pair.keeper >= 0) ::close(pair.keeper);
  pair.keeper = -1;
}

bool ptySlaveIsRaw(const PtyPair& pair) {
  termios now{};
  // Settings belong to the terminal, not the descriptor, so keeper shows what the program set
  // through its own.
  if (pair.keeper < 0 || ::tcgetattr(pair.keeper, &now) != 0) return false;
  return !(now.c_lflag & (ICANON | ECHO | ISIG)) && !(now.c_oflag & OPOST) && !(now.c_iflag & ICRNL);
}

void ptyMakeRaw(PtyPair& pair) {
  termios raw{};
  if (pair.keeper < 0 || ::tcgetattr(pair.keeper, &raw) != 0) return;
  ::cfmakeraw(&raw);
  ::tcsetattr(pair.keeper, TCSANOW, &raw);
}
