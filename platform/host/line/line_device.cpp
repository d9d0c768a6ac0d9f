#include "platform/host/line/line_device.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/environment.h"
#include "platform/process.h"

namespace {
std::atomic<int> flagsFd{-1};
int foundFlags = 0;
char deviceName[pathCapacity + 1];

// A caller whose link dies without a word (a modem dropped behind a NAT, a
// laptop closed) sends no FIN, and with the kernel's defaults a socket notices
// only after two hours. Probes after 30 s of silence, five 10 s apart, and no
// more than 80 s for output the caller does not acknowledge make it "Carrier
// lost!" within a minute and a half. The line keeps little unsent, so Nagle's
// rule would hold its last partial segment back for a round trip each time:
// every write goes out at once, as a terminal server's do. The host's own
// values come back at the end.
struct WatchOption {
  int level, name, value, found;
};
WatchOption watchOptions[] = {
    {SOL_SOCKET, SO_KEEPALIVE, 1, 0},        {IPPROTO_TCP, TCP_KEEPIDLE, 30, 0},
    {IPPROTO_TCP, TCP_KEEPINTVL, 10, 0},     {IPPROTO_TCP, TCP_KEEPCNT, 5, 0},
    {IPPROTO_TCP, TCP_USER_TIMEOUT, 80000, 0}, {IPPROTO_TCP, TCP_NODELAY, 1, 0},
};
std::atomic<bool> watching{false};  // the options above were found and set on flagsFd

void watchTheLink(int fd, const sockaddr_storage& peer) {
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return;  // a local socket cannot vanish
  for (WatchOption& option : watchOptions) {
    socklen_t length = sizeof option.found;
    if (::getsockopt(fd, option.level, option.name, &option.found, &length) != 0) return;
  }
  for (const WatchOption& option : watchOptions)
    ::setsockopt(fd, option.level, option.name, &option.value, sizeof option.value);
  watching.store(true);
}

const char* legacyDevice(uint16_t base) {
  switch (base) {
    case 0x3F8: return "/dev/ttyS0";
    case 0x2F8: return "/dev/ttyS1";
    case 0x3E8: return "/dev/ttyS2";
    case 0x2E8: return "/dev/ttyS3";
    default: return nullptr;
  }
}

void noteRefusal(const char* why) {
  char line[pathCapacity + 256];
  std::snprintf(line, sizeof line, "pelto: port not opened: %s: %s", deviceName, why);
  platformNoteAtEnd(line);
}

// "fd:N" with N a descriptor number; -1 for anything else, -2 for a bad number.
int namedDescriptor(const char* name) {
  if (std::strncmp(name, "fd:", 3) != 0) return -1;
  const char* digits = name + 3;
  int value = 0, count = 0;
  for (; *digits >= '0' && *digits <= '9' && count < 9; ++digits, ++count) value = value * 10 + (*digits - '0');
  return count == 0 || *digits ? -2 : value;
}
}  // namespace

bool lineDeviceOpen(uint16_t base, LineDevice& device) {
  device = LineDevice{};
  PathText named;
  if (!environmentLookupPath("COMDEVICE", named)) {
    std::snprintf(deviceName, sizeof deviceName, "COMDEVICE");
    noteRefusal("longer than a path can be");
    return false;
  }
  if (!named.empty()) {
    std::memcpy(deviceName, named.chars, named.length);
    deviceName[named.length] = 0;
  } else {
    const char* legacy = legacyDevice(base);
    if (!legacy) {
      std::snprintf(deviceName, sizeof deviceName, "base %Xh", unsigned(base));
      noteRefusal("no device of its own (COMDEVICE names one)");
      return false;
    }
    std::snprintf(deviceName, sizeof deviceName, "%s", legacy);
  }
  int descriptor = namedDescriptor(deviceName);
  if (descriptor == -2) {
    noteRefusal("not a descriptor number");
    return false;
  }
  int fd = descriptor;
  if (descriptor >= 0) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
      noteRefusal("not open");
      return false;
    }
    device.inherited = true;
    foundFlags = flags;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    flagsFd.store(fd);
  } else {
    fd = ::open(deviceName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      noteRefusal(std::strerror(errno));
      return false;
    }
  }
  device.fd = fd;
  struct stat found{};
  device.socket = ::fstat(fd, &found) == 0 && S_ISSOCK(found.st_mode);
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  const char* refusal = nullptr;
  if (device.socket && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    refusal = "a socket with no caller connected";  // a listening socket, say
  else if (!device.socket && !::isatty(fd))
    refusal = "neither a terminal nor a socket";
  if (refusal) {
    noteRefusal(refusal);
    lineDeviceLetGo(device);
    device.fd = -1;
    return false;
  }
  device.tcp = device.socket && (peer.ss_family == AF_INET || peer.ss_family == AF_INET6);
  if (device.tcp && device.inherited) watchTheLink(fd, peer);
  return true;
}

void lineDeviceNoteRefusal(const char* why) { noteRefusal(why); }

void lineDeviceRestoreFlags() {
  int fd = flagsFd.exchange(-1);
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, foundFlags);
  if (!watching.exchange(false)) return;
  for (const WatchOption& option : watchOptions)
    ::setsockopt(fd, option.level, option.name, &option.found, sizeof option.found);
}

void lineDeviceLetGo(const LineDevice& device) {
  if (device.fd < 0) return;
  if (device.inherited) {
    lineDeviceRestoreFlags();
    return;
  }
  ::close(device.fd);
}

namespace {
// A DOOR32.SYS whose line is standard input or output: comm type 1 or 2, handle 0
// or 1. Read here, before the console starts, only for that; the viewer reads
// the whole file later and says what is wrong with it.
bool dropFileNamesStandardIo() {
  PathText named;
  if (!environmentLookupPath("DROPFILE", named) || named.empty()) return false;
  char path[pathCapacity + 1];
  std::memcpy(path, named.chars, named.length);
  path[named.length] = 0;
  // Only a regular file is a drop file, and the viewer refuses anything else
  // unread: a FIFO or a tty is neither opened nor read here, where its bytes
  // would be lost to whoever they were for.
  struct stat found{};
  if (::stat(path, &found) != 0 || !S_ISREG(found.st_mode)) return false;
  int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
    ::close(fd);
    return false;
  }
  char text[64];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  char words[2][8] = {};
  int line = 0, length = 0;
  for (const char* c = text; *c && line < 2; ++c) {
    if (*c == '\n') {
      ++line;
      length = 0;
    } else if (*c != '\r' && *c != ' ' && *c != '\t' && length < 7) {
      words[line][length++] = *c;
    }
  }
  bool lineType = std::strcmp(words[0], "1") == 0 || std::strcmp(words[0], "2") == 0;
  return line == 2 && lineType && (std::strcmp(words[1], "0") == 0 || std::strcmp(words[1], "1") == 0);
}
}  // namespace

bool lineOnStandardIo() {
  if (dropFileNamesStandardIo()) return true;  // it names the line before COMDEVICE does
  PathText named;
  environmentLookupPath("COMDEVICE", named);
  return named.view() == "fd:0" || named.view() == "fd:1";
}
