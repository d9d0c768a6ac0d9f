#pragma once
// The drop file a host writes for the program it starts (DROPFILE=path): which
// line the caller is on and how many minutes the call has left. Two kinds are
// read, told apart by their first line:
//   DOOR32.SYS  11 lines; line 1 the comm type (0 local, 1 serial, 2 telnet),
//               line 2 the comm or socket handle (a descriptor the host leaves
//               open for us), line 9 the minutes left, line 10 the caller's
//               emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics;
//               optional: a file may end before it, and only 0 is used).
//   DOOR.SYS    52 lines; line 1 the port, "COM0:" for local, "COM1:" to "COM8:";
//               line 19 the minutes left.
// Only the lines used are checked; a file may end after the last of them. Lines
// end in CR LF or LF; blanks around a value are ignored.
#include <cstdint>
#include <string_view>

enum class DropFileKind : uint8_t { door32Sys, doorSys };
enum class DropFileLine : uint8_t {
  local,       // no line: the call stays on the local console
  descriptor,  // COMDEVICE=fd:<descriptor> and -P1
  comPort,     // -P<comPort> (DOOR.SYS names a port, not a handle)
};

struct DropFile {
  DropFileKind kind = DropFileKind::door32Sys;
  DropFileLine line = DropFileLine::local;
  int32_t descriptor = -1;  // for DropFileLine::descriptor
  uint8_t comPort = 0;      // 1 to 8 for DropFileLine::comPort, 1 for a descriptor
  bool telnet = false;      // DOOR32.SYS comm type 2
  // DOOR32.SYS emulation 0: the host found that the caller's terminal takes no
  // ANSI sequences, so it cannot be asked anything.
  bool asciiTerminal = false;
  // The time limit, as a -T before every other option; a count above 32767 is
  // cut to it, so that a generous host never gives a negative limit.
  int16_t minutesLeft = 0;
};

struct DropFileFault {
  int line = 0;            // 1-based line at fault; 0 when the file could not be read
  const char* why = "";    // a fixed text, e.g. "the minutes left are not a number"
};

// Parses the text of a drop file. On a fault, `file` is left as it was.
bool parseDropFile(std::string_view text, DropFile& file, DropFileFault& fault);

// Reads the file (its first dropFileMaxBytes bytes; the lines used come first)
// through the DOS file services, with no report on the screen and no pause, and
// parses it.
constexpr int dropFileMaxBytes = 4096;
bool readDropFile(const char* path, DropFile& file, DropFileFault& fault);

// The one line for standard error about a fault, without its line end, e.g.
//   pelto: drop file /bbs/node1/DOOR32.SYS, line 9: the minutes left are not a number
// Cut to the capacity (at least 1); returns the length written, terminated by 0.
int dropFileMessage(const char* path, const DropFileFault& fault, char* out, int capacity);
