// The DOS file services on POSIX. Handles are file descriptors; every failure is
// turned into the DOS error code that a DOS program would have seen, by the table
// in the header, so that the file access layer above keeps its DOS rules.
#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr uint16_t fileNotFound = 2;
constexpr uint16_t pathNotFound = 3;
constexpr uint16_t accessDenied = 5;
constexpr uint16_t invalidAccessCode = 12;
constexpr uint16_t invalidFunction = 1;

uint16_t dosErrorFor(int error) {
  switch (error) {
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return pathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return accessDenied;
    case EMFILE:
    case ENFILE: return 4;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EINVAL:
    case EOVERFLOW: return invalidFunction;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return 32;
    case EIO: return 30;
    default: return 31;
  }
}

uint32_t fileChanges = 0;

DosReply failure(uint16_t code) {
  ++fileChanges;
  DosReply reply;
  reply.result = code;
  reply.failed = true;
  return reply;
}

bool lowerEqual(char a, char b) {
  if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
  if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
  return a == b;
}

bool hasWildcard(const char* text) {
  return std::strchr(text, '*') != nullptr || std::strchr(text, '?') != nullptr;
}

// "*" any run, "?" one character, case-blind. Backtracks only to the latest "*",
// which is enough for these two wildcards and keeps the work linear per star.
bool globMatch(const char* pattern, const char* name) {
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != 0) {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern != 0 && (*pattern == '?' || lowerEqual(*pattern, *name))) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool dosWildcardMatch(const char* pattern, const char* name) {
  if (globMatch(pattern, name)) return true;
  // DOS reads "NAME.*" as "NAME with any extension or none".
  size_t length = std::strlen(pattern);
  if (length >= 2 && std::strcmp(pattern + length - 2, ".*") == 0 && std::strchr(name, '.') == nullptr) {
    char shorter[PATH_MAX];
    if (length - 2 >= sizeof shorter) return false;
    std::memcpy(shorter, pattern, length - 2);
    shorter[length - 2] = 0;
    return globMatch(shorter, name);
  }
  return false;
}

// The directory part of a name ("." when there is none) and its last component.
struct SplitName {
  char directory[PATH_MAX];
  const char* last;
  size_t prefixLength;  // characters of the name before `last`
};

bool splitName(const char* name, SplitName& split) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) {
    std::strcpy(split.directory, ".");
    split.last = name;
    split.prefixLength = 0;
    return true;
  }
  size_t dirLength = size_t(slash - name);
  if (dirLength + 1 >= sizeof split.directory) return false;
  if (dirLength == 0) {
    std::strcpy(split.directory, "/");
  } else {
    std::memcpy(split.directory, name, dirLength);
    split.directory[dirLength] = 0;
  }
  split.last = slash + 1;
  split.prefixLength = dirLength + 1;
  return true;
}

enum class Lookup { found, noEntry, failed };

// Looks for an entry of the directory that the test accepts; of several, the
// first in byte order, so that the answer does not depend on directory order.
template <typename Accept>
Lookup searchDirectory(const char* directory, Accept accept, char* found, size_t capacity, int& error) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) {
    error = errno;
    return Lookup::failed;
  }
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    const char* entryName = entry->d_name;
    if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
    if (!accept(entryName)) continue;
    if (std::strlen(entryName) >= capacity) continue;
    if (!any || std::strcmp(entryName, found) < 0) {
      std::strcpy(found, entryName);
      any = true;
    }
  }
  closedir(dir);
  return any ? Lookup::found : Lookup::noEntry;
}

// The host path for a DOS name: the name itself when it exists as written, else
// its last component matched case-blind. 0 or the DOS error code.
uint16_t resolveName(const char* name, char* path) {
  size_t length = std::strlen(name);
  if (length == 0) return fileNotFound;
  if (length >= PATH_MAX) return pathNotFound;
  struct stat info;
  if (stat(name, &info) == 0) {
    std::strcpy(path, name);
    return 0;
  }
  int statError = errno;
  if (statError != ENOENT) return dosErrorFor(statError);
  SplitName split;
  if (!splitName(name, split) || *split.last == 0) return pathNotFound;
  const char* wanted = split.last;
  char entry[NAME_MAX + 1];
  int error = 0;
  Lookup lookup = searchDirectory(
      split.directory,
      [wanted](const char* candidate) {
        size_t i = 0;
        for (; wanted[i] != 0 && candidate[i] != 0; ++i) {
          if (!lowerEqual(wanted[i], candidate[i])) return false;
        }
        return wanted[i] == 0 && candidate[i] == 0;
      },
      entry, sizeof entry, error);
  if (lookup == Lookup::failed) {
    return error == ENOENT || error == ENOTDIR ? pathNotFound : dosErrorFor(error);
  }
  if (lookup == Lookup::noEntry) return fileNotFound;
  if (split.prefixLength + std::strlen(entry) >= PATH_MAX) return pathNotFound;
  std::memcpy(path, name, split.prefixLength);
  std::strcpy(path + split.prefixLength, entry);
  return 0;
}

// The pattern of SQLite's system call table: tests reach the host's file calls
// through this one pointer, which the product never sets.
DosFaultHook faultHook = nullptr;

bool takeFault(uint8_t function, uint16_t& error) { return faultHook && faultHook(function, error); }
}  // namespace

void dosSetFaultHook(DosFaultHook hook) { faultHook = hook; }

uint32_t dosFileChanges() { return fileChanges; }

DosReply dosOpen(const char* name, uint8_t mode) {
  uint16_t fault;
  if (takeFault(dosOpenFunction, fault)) return failure(fault);
  if ((mode & 7) != 0) return failure(invalidAccessCode);
  char path[PATH_MAX];
  if (uint16_t code = resolveName(name, path)) return failure(code);
  // Only a regular file is an archive: a read from a FIFO, a socket or a device
  // could block for as long as its other end likes, past the call's time limit.
  // Not even opened: an open alone wakes a FIFO's writer or raises a modem's DTR.
  struct stat info;
  if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return failure(accessDenied);
  // Non-blocking, so that what took the name's place since cannot hold the open;
  // cleared below.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return failure(dosErrorFor(errno));
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return failure(accessDenied);
  }
  if (fd > INT16_MAX) {  // a handle must fit the 16-bit signed result of the layer above
    close(fd);
    return failure(4);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ++fileChanges;
  DosReply reply;
  reply.result = uint16_t(fd);
  return reply;
}

DosReply dosRead(uint16_t handle, void* buffer, uint16_t count) {
  uint16_t fault;
  if (takeFault(dosReadFunction, fault)) return failure(fault);
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(handle, static_cast<char*>(buffer) + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return failure(dosErrorFor(errno));
    }
    if (got == 0) break;
    done += size_t(got);
  }
  DosReply reply;
  reply.result = uint16_t(done);
  return reply;
}

DosReply dosSeek(uint16_t handle, int64_t offset, uint8_t origin) {
  uint16_t fault;
  if (takeFault(dosSeekFunction, fault)) return failure(fault);
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return failure(invalidFunction);
  off_t position = lseek(handle, off_t(offset), whence);
  if (position < 0) return failure(dosErrorFor(errno));
  DosReply reply;
  reply.result = uint16_t(uint64_t(position) & 0xFFFF);
  reply.second = uint16_t((uint64_t(position) >> 16) & 0xFFFF);
  reply.upper = uint32_t(uint64_t(position) >> 32);
  return reply;
}

DosReply dosClose(uint16_t handle) {
  uint16_t fault;
  if (takeFault(dosCloseFunction, fault)) return failure(fault);
  ++fileChanges;
  if (close(handle) != 0) return failure(dosErrorFor(errno));
  return DosReply{};
}

bool dosFindFirst(const char* name, uint8_t /*attributeMask*/) {
  SplitName split;
  if (!splitName(name, split)) return false;
  if (!hasWildcard(split.last)) {
    char path[PATH_MAX];
    return resolveName(name, path) == 0;
  }
  const char* pattern = split.last;
  char entry[NAME_MAX + 1];
  int error = 0;
  return searchDirectory(
             split.directory, [pattern](const char* candidate) { return dosWildcardMatch(pattern, candidate); },
             entry, sizeof entry, error) == Lookup::found;
}

uint8_t dosMajorVersion() { return 5; }
