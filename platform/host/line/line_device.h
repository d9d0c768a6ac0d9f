#pragma once
// The descriptor the host line serves: a device it opens (COMDEVICE=path, else
// the legacy /dev/ttyS0..3 by base address), or one the host hands over
// (COMDEVICE=fd:N), a tty, a pseudo-terminal or a connected socket, which stays
// the host's: never closed, its flags put back.
#include <cstdint>

struct LineDevice {
  int fd = -1;
  bool inherited = false;
  bool socket = false;  // else a tty or pseudo-terminal
  bool tcp = false;     // a socket to a caller over TCP (IPv4 or IPv6)
};

// Opens or takes the line, non-blocking. On failure notes why for the end of the
// program (platformNoteAtEnd) and answers false.
bool lineDeviceOpen(uint16_t base, LineDevice& device);
// Closes a device of our own; an inherited one gets its flags back and stays open.
void lineDeviceLetGo(const LineDevice& device);
// The inherited descriptor's flags put back; safe in a signal handler, once.
void lineDeviceRestoreFlags();
// A refusal once the descriptor is open (its settings cannot be made raw).
void lineDeviceNoteRefusal(const char* why);

// COMDEVICE, or a DOOR32.SYS in DROPFILE, names standard input or output (fd:0,
// fd:1): the caller's, not the console's.
bool lineOnStandardIo();
