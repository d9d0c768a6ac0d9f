#pragma once
// A whole run of the program on the in-memory platform over archive bytes held in
// memory, with a simulated caller on port 1 who answers every question: Enter at
// the view and filespec questions, View and then Skip for every listed member,
// and an answer at "More:". The robustness tests and the fuzz targets share it.
//
// The bytes live in an anonymous memory file that the program opens by its
// /proc path, so nothing touches the disk. Every way the run can go ends: each
// question is answered at once, and a question the script does not know is left
// unanswered, so the call's time limit (-T1 on the manual clock) ends it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SessionOptions {
  std::vector<std::string> options = {"-T1"};  // given before the archive
  bool caller = true;            // -P1 on the simulated UART; answers come from the caller
  const char* moreAnswer = "ns\r";
  int archives = 1;              // the same archive named this many times
  int answersBeforeSilence = -1; // the caller stops answering after this many (-1: never)
  // Called first at every idle wait, for a caller of the test's own (the fuzz
  // target's). True: it acted, so the script neither drains the line nor answers.
  bool (*callerTurn)() = nullptr;
};

struct SessionResult {
  int exitCode = -1;
  std::string sent;    // every byte the caller received (the first 64 KB)
  std::string screen;  // the local screen at the end
  int actionQuestions = 0;
  int moreQuestions = 0;
  bool allowanceUsedUp = false;  // "-M" lines were seen and the call ended
};

SessionResult runSession(std::string_view archive, const SessionOptions& options = {});

// Reads a whole file (a fixture).
std::string readFileBytes(const std::string& path);

// The listings in the caller's text, one per heading: the member lines (without
// the action question) that follow it. The first is the listing pass.
std::vector<std::vector<std::string>> listings(std::string_view sent);

// Bytes that the text filter must never let through to the caller.
bool holdsNonTextByte(std::string_view sent, size_t& where);
