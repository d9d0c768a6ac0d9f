#pragma once
// The DOS file services (open, read, move file pointer, close, find first) as the
// file access layer calls them, provided on POSIX. Each call answers as INT 21h
// does: a result word (a handle, a byte count, the low word of a position, or the
// DOS error code after a failure), a second word (bits 16-31 of a position)
// and the failure flag. Positions pass 32 bits, as archives past 2 GiB need:
// their bits from 32 up come in a third field that DOS never had.
//
// Host errors become DOS error codes by one fixed table:
//   ENOENT               2 file not found (3 when a directory of the path is missing)
//   ENOTDIR, ENAMETOOLONG, ELOOP   3 path not found
//   EACCES, EPERM, EISDIR, EROFS   5 access denied; so is, at open, anything that
//                        is not a regular file (a directory, a FIFO, a device)
//   EMFILE, ENFILE       4 too many open files
//   EBADF                6 invalid handle
//   ENOMEM               8 insufficient memory
//   EINVAL, EOVERFLOW    1 invalid function (a seek before the start of the file)
//   EBUSY, ETXTBSY, EAGAIN   32 sharing violation
//   EIO                  30 read fault
//   anything else        31 general failure
// An access mode other than 0 (read) gives 12, invalid access code: nothing is
// ever written. The sharing bits (40h deny-none and the others) are accepted and
// ignored, since POSIX files are shared as deny-none anyway.
//
// Names are DOS names, and DOS is case-blind: a name that does not exist as
// written has its last component looked up case-blind (ASCII) in its directory,
// so "foo.LZH" finds foo.lzh. Open and find first resolve names the same way.
#include <cstdint>

struct DosReply {
  uint16_t result = 0;
  uint16_t second = 0;
  uint32_t upper = 0;  // bits 32-63 of a position
  bool failed = false;
};

constexpr uint8_t dosOpenFunction = 0x3D;
constexpr uint8_t dosCloseFunction = 0x3E;
constexpr uint8_t dosReadFunction = 0x3F;
constexpr uint8_t dosSeekFunction = 0x42;
constexpr uint8_t dosFindFirstFunction = 0x4E;

// The name is zero-terminated. Mode: access in bits 0-2, sharing in bits 4-6.
DosReply dosOpen(const char* name, uint8_t mode);
DosReply dosRead(uint16_t handle, void* buffer, uint16_t count);
// Origin 0 start, 1 current position, 2 end; the new position in
// result/second/upper.
DosReply dosSeek(uint16_t handle, int64_t offset, uint8_t origin);
DosReply dosClose(uint16_t handle);
// True when an entry matches. "?" and "*" may stand in the last component,
// matched case-blind: "*" any run of characters, "?" one, and as in DOS a final
// ".*" also takes names without an extension. "." and ".." are not entries.
// The attribute mask is accepted for the record: every kind of entry matches.
bool dosFindFirst(const char* name, uint8_t attributeMask);
// The DOS version the services stand for.
uint8_t dosMajorVersion();

// Opens, closes and failed calls so far: what was read of a file while it
// stays the same is still what the file holds.
uint32_t dosFileChanges();

// Asked before each open, read, seek and close reaches the host: true (and the
// DOS error code) makes the call fail there. Null, the default, lets every call
// through; the in-memory platform's fault table sets it.
using DosFaultHook = bool (*)(uint8_t function, uint16_t& error);
void dosSetFaultHook(DosFaultHook hook);
