#include "tests/robustness/scripted_session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "archive/archive.h"
#include "caller/caller.h"
#include "platform/memory/memory.h"
#include "serial/serial_port.h"
#include "platform/dos_files.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/memory/simulated_uart.h"
#include "platform/uart.h"
#include "platform/video.h"
#include "tests/support/fake_call.h"
#include "util/call_state.h"
#include "viewer/viewer.h"

namespace {

struct Script {
  bool caller = true;
  const char* moreAnswer = "ns\r";
  bool viewNext = true;
  int answersLeft = -1;
  SessionResult* result = nullptr;
  bool (*callerTurn)() = nullptr;
} script;

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The text of the cursor's row up to the cursor: the question being asked, if any.
std::string textBeforeCursor() {
  int row, column;
  videoGetCursor(row, column);
  char text[videoColumns + 1];
  memoryRowText(row, text);
  return std::string(text, size_t(column));
}

// False when the caller has gone silent.
bool answer(const char* keys) {
  if (script.answersLeft == 0) return false;
  if (script.answersLeft > 0) --script.answersLeft;
  if (script.caller) {
    simulatedUartReceive(keys);
  } else {
    memoryKeyboardPushText(keys);
  }
  return true;
}

// Every idle wait: the line takes what is queued for the caller, and a question
// standing at the cursor gets its answer (once: nothing is typed ahead).
void idleHook() {
  if (script.callerTurn && script.callerTurn()) return;
  if (script.caller) simulatedUartRaiseInterrupt();
  if (keyboardKeyWaiting() || !pendingKeys.empty() || rxRing.count.load() > 0) return;
  std::string prompt = textBeforeCursor();
  if (endsWith(prompt, "(Enter)=yes? ") || endsWith(prompt, "(Enter)=*.*? ") || endsWith(prompt, "(Enter)=none? ")) {
    answer("\r");
  } else if (endsWith(prompt, "  Action? ")) {
    // View, then Skip when the same member is asked about again after its view.
    if (answer(script.viewNext ? "v\r" : "\r")) {
      ++script.result->actionQuestions;
      script.viewNext = !script.viewNext;
    }
  } else if (endsWith(prompt, "(NS)non-stop? ")) {
    if (answer(script.moreAnswer)) ++script.result->moreQuestions;
  }
}

int memoryFile() {
  static int fd = -1;
  if (fd < 0) fd = memfd_create("pelto-archive", MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

}  // namespace

SessionResult runSession(std::string_view archive, const SessionOptions& options) {
  int fd = memoryFile();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, archive.data(), archive.size(), 0) != ssize_t(archive.size())) {
    std::perror("memory file");
    std::abort();
  }
  // A name with a "." gets no ".LZH" added, and /proc/self/fd/.. is /proc/self.
  std::string path = "/proc/self/fd/../fd/" + std::to_string(fd);

  SessionResult result;
  startFakeCall();
  serialPortReset();
  simulatedUartReset();
  uartUseLine(nullptr);
  for (const char* name : {"COMBASE", "COMIRQ", "COMDEVICE", "RETRY_COUNT"}) ::unsetenv(name);
  dosClearFaults();
  memberHeader = MemberHeader{};

  script = Script{options.caller, options.moreAnswer, true, options.answersBeforeSilence, &result,
                  options.callerTurn};
  memoryIdleSetHook(idleHook);

  std::vector<const char*> arguments;
  if (options.caller) arguments.push_back("-P1");
  for (const std::string& option : options.options) arguments.push_back(option.c_str());
  for (int i = 0; i < options.archives; ++i) arguments.push_back(path.c_str());
  result.exitCode = runPelto(int(arguments.size()), arguments.data());

  memoryIdleSetHook(nullptr);
  result.sent = std::string(simulatedUartSent());
  result.screen = screenText();
  result.allowanceUsedUp = linesAllowed < 1;
  serialPortReset();
  return result;
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::vector<std::string>> listings(std::string_view sent) {
  static const std::string_view rule = "------------  ------  --------  --------  --------";
  std::vector<std::vector<std::string>> groups;
  size_t at = 0;
  while ((at = sent.find(rule, at)) != std::string_view::npos) {
    at = sent.find("\r\n", at);
    if (at == std::string_view::npos) break;
    at += 2;
    std::vector<std::string>& lines = groups.emplace_back();
    for (;;) {
      size_t end = sent.find("\r\n", at);
      if (end == std::string_view::npos) return groups;
      std::string_view line = sent.substr(at, end - at);
      // A "More:" question before the line is erased with CR, blanks, CR.
      size_t cr = line.rfind('\r');
      if (cr != std::string_view::npos) line.remove_prefix(cr + 1);
      if (line.size() < 50 || line.substr(12, 1) != " " || line.find("View text files") != std::string_view::npos)
        break;
      // The question after a member of the interactive pass belongs to its line.
      size_t action = line.find("  Action? ");
      lines.emplace_back(line.substr(0, action));
      at = end + 2;
    }
  }
  return groups;
}

bool holdsNonTextByte(std::string_view sent, size_t& where) {
  for (size_t i = 0; i < sent.size(); ++i) {
    uint8_t b = uint8_t(sent[i]);
    if (b < 32 && b != 8 && b != 9 && b != 10 && b != 13) {
      where = i;
      return true;
    }
  }
  return false;
}
