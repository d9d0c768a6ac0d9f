// The caller's line at full speed: 1 MB of lines written with writeLine to a
// caller on a pseudo-terminal, against cat of the same bytes into a
// pseudo-terminal, both read by the same reader. The line must carry at least
// half of cat's rate. The local screen lives in memory (standard output is
// /dev/null), so the figure is the serial path's.
//
// Prints the best of seven runs of each and the ratio; exits 1 below one half. The
// runs of the two alternate, so that both meet the machine in the same state.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "caller/caller.h"
#include "console/console.h"
#include "platform/process.h"
#include "platform/host/pty_pair.h"

namespace {
constexpr int lineCount = 16384;  // 16384 lines of 64 bytes with CR LF: 1 MiB
constexpr int runs = 7;

std::vector<std::string> lines;
std::string allBytes;

struct Reader {
  PtyPair pair;
  std::atomic<long> received{0};
  std::atomic<bool> stop{false};
  std::thread thread;

  bool start() {
    if (!ptyOpen(pair)) return false;
    thread = std::thread([this] {
      char buffer[65536];
      while (!stop.load()) {
        int n = ptyRead(pair, buffer, sizeof buffer, 5);
        if (n > 0) received += n;
        if (n < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    return true;
  }
  void waitFor(long bytes) {
    while (received.load() < bytes) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  void finish() {
    stop = true;
    thread.join();
    ptyClose(pair);
  }
};

using Clock = std::chrono::steady_clock;

double catRun(const char* file) {
  Reader reader;
  if (!reader.start()) return -1;
  ptyMakeRaw(reader.pair);
  std::string command = std::string("cat ") + file + " > " + reader.pair.slavePath;
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  reader.waitFor(long(allBytes.size()));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  reader.finish();
  return seconds;
}

double writeLineRun() {
  Reader reader;
  if (!reader.start()) return -1;
  ::setenv("COMDEVICE", reader.pair.slavePath, 1);
  auto start = Clock::now();
  openPortChecked(1);
  if (localOnly()) return -1;
  for (const std::string& line : lines) writeLine(line);
  closePortIfOpen();
  reader.waitFor(long(allBytes.size()));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  reader.finish();
  return seconds;
}

// The same lines to the local screen alone: the part of the time that is not the line's.

double localOnlyRun() {
  auto start = Clock::now();
  for (const std::string& line : lines) writeLine(line);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best(double (*run)()) {
  double fastest = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t = run();
    if (t < 0) return -1;
    if (t < fastest) fastest = t;
  }
  return fastest;
}

void keepBest(double& fastest, double t) {
  if (t < 0 || fastest < 0) fastest = -1;
  else if (t < fastest) fastest = t;
}

const char* dataFile = "/tmp/pelto_caller_line_bench.txt";
double catOnce() { return catRun(dataFile); }
}  // namespace

int main() {
  for (int i = 0; i < lineCount; ++i) {
    char text[80];
    std::snprintf(text, sizeof text, "line %06d of member text, words to fill it to sixty-two chars.", i);
    std::string line(text, 62);
    lines.push_back(line);
    allBytes += line + "\r\n";
  }
  FILE* out = std::fopen(dataFile, "wb");
  if (!out || std::fwrite(allBytes.data(), 1, allBytes.size(), out) != allBytes.size()) return 2;
  std::fclose(out);

  // The local screen in memory: no terminal is taken over.
  if (!std::freopen("/dev/null", "w", stdout)) return 2;
  platformStartHost();
  screenInit();
  startCallerIo();

  double catSeconds = 1e9, lineSeconds = 1e9;
  for (int i = 0; i < runs; ++i) {
    keepBest(catSeconds, catOnce());
    keepBest(lineSeconds, writeLineRun());
  }
  double localSeconds = best(localOnlyRun);
  std::remove(dataFile);
  if (catSeconds <= 0 || lineSeconds <= 0) {
    std::fprintf(stderr, "caller line bench: could not run\n");
    return 2;
  }
  double mib = double(allBytes.size()) / (1 << 20);
  double ratio = catSeconds / lineSeconds;
  std::fprintf(stderr, "cat into a pty:            %7.2f ms  %7.1f MiB/s\n", catSeconds * 1e3, mib / catSeconds);
  std::fprintf(stderr, "writeLine to the caller:   %7.2f ms  %7.1f MiB/s\n", lineSeconds * 1e3, mib / lineSeconds);
  std::fprintf(stderr, "  of which the local screen: %7.2f ms\n", localSeconds * 1e3);
  std::fprintf(stderr, "rate against cat: %.2f (needed: 0.50) %s\n", ratio, ratio >= 0.5 ? "ok" : "TOO SLOW");
  return ratio >= 0.5 ? 0 : 1;
}
