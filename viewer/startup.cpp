// Start-up and the command line: the label, then every argument from left to
// right; options change the call for what follows them, other arguments name
// archives.
#include "archive/archive.h"
#include "caller/caller.h"
#include "console/console.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/environment.h"
#include "util/call_state.h"
#include "platform/process.h"
#include "serial/serial.h"
#include "util/util.h"
#include "viewer/drop_file.h"
#include "viewer/viewer.h"

namespace {
constexpr int32_t largestOptionValue = 32767;
constexpr std::string_view bannerLine = "Pelto:  Pelto v1.2 of 04-22-90";
constexpr std::string_view usageLine = "Usage:  pelto [-Pport] [-Tminutes] [-Llines] [-Mlines] FILE[.lzh]";

// COMCHARSET=auto (any case): the caller's line asks the terminal its charset.
bool charsetAsked() {
  ShortString<255> value = environmentLookup("COMCHARSET");
  upperCase(value);
  return value.view() == "AUTO";
}

// DROPFILE: the host's drop file gives the line and the minutes left, as if -P
// and -T came before every argument. One that cannot be used leaves the call
// local, and says why at the end.
void takeDropFile() {
  PathText named;
  if (!environmentLookupPath("DROPFILE", named)) {
    platformNoteAtEnd("pelto: drop file not read: DROPFILE is longer than a path can be");
    return;
  }
  if (named.empty()) return;
  char path[pathCapacity + 1];
  for (int i = 0; i < named.length; ++i) path[i] = named.chars[i];
  path[named.length] = 0;
  DropFile file;
  DropFileFault fault;
  if (!readDropFile(path, file, fault)) {
    char line[pathCapacity + 256];
    dropFileMessage(path, fault, line, int(sizeof line));
    platformNoteAtEnd(line);
    return;
  }
  timeLimitMinutes = file.minutesLeft;
  // The host knows better than the question: a terminal it found to take no
  // ANSI would only show the question, and is served as unset.
  if (file.asciiTerminal && charsetAsked()) environmentSet("COMCHARSET", "");
  if (file.line == DropFileLine::descriptor) {
    ShortString<16> device("fd:");
    device.append(longText(file.descriptor).view());
    environmentSet("COMDEVICE", device.view());
    // A sysop's own COMPROTOCOL wins: a host may say telnet and speak it itself.
    if (file.telnet && environmentLookup("COMPROTOCOL").empty()) environmentSet("COMPROTOCOL", "telnet");
    openPortChecked(1);
  } else if (file.line == DropFileLine::comPort) {
    openPortChecked(file.comPort);
  }
}

void takeArgument(std::string_view argument) {
  PathText argumentText(argument);
  // The (at most) five characters after the option letter.
  std::string_view value = argumentText.view().size() > 2 ? argumentText.view().substr(2, 5) : std::string_view();
  // Past the counters' range a value means "as many as there can be": it never
  // wraps round to a negative or small one.
  int32_t digits = digitsValue(value);
  int16_t optionValue = int16_t(digits > largestOptionValue ? largestOptionValue : digits);
  if (argumentText.at(1) == '-') {
    char letter = char(argumentText.at(2));
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
    switch (letter) {
      case 'P': openPortChecked(optionValue); break;
      case 'T': timeLimitMinutes = optionValue; break;
      case 'L': pageLength = optionValue > longestPage ? longestPage : optionValue; break;
      case 'M': linesAllowed = optionValue; break;
      default: break;
    }
    return;
  }
  if (argumentText.view().find('.') == std::string_view::npos) argumentText.append(".LZH");
  if (fileExists(argumentText)) {
    viewArchive(argumentText);
    return;
  }
  ShortString<pathCapacity + 16> message("File not found: ");
  makeNameSafe(argumentText);
  message.append(argumentText);
  writeLine(message);
}
}  // namespace

int runPelto(int argumentCount, const char* const* arguments) {
  // LZHMETHODS=all: archives of every header level, the methods -lh4- to -lh7-
  // and those of LArc and PMarc.
  ShortString<255> methods = environmentLookup("LZHMETHODS");
  upperCase(methods);
  allHeaderLevels = methods.view() == "ALL";
  allMethods = allHeaderLevels;
  chooseArchivePages();
  screenInit();
  startCallerIo();
  setCursor(60, 24);
  reverseVideo();
  writeText(" Pelto ");
  setWindowBottom(23);
  setCursor(1, 23);
  normalVideo();
  pageLineCount = 1;
  if (argumentCount <= 0) {
    writeLine(bannerLine);
    writeLine(usageLine);
    return 0;
  }
  takeDropFile();
  for (int i = 0; i < argumentCount; ++i) takeArgument(arguments[i]);
  newLine();
  writeLine(bannerLine);
  closePortIfOpen();
  return nobodyToServe ? exitNobodyToServe : 0;
}
