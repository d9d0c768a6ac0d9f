#!/usr/bin/env python3
"""The program as built against the same program with the C++ and GCC run-time
libraries shared, side by side: resident memory (now and peak) of a session idle
at a question, and the mean time of a whole run that ends at once (an archive
that is not there, no console).

Usage: startup_memory.py BUILD_DIR. Exits 1 when the build is not the better of
the two, 2 when a session could not be run."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_question import Console, Line, VIEW_QUESTION, end  # noqa: E402
from caller_idle_view import start  # noqa: E402

RUNS = 300


def memory_kb(pid):
    figures = {}
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith(("VmRSS", "VmHWM")):
                figures[row.split(":")[0]] = int(row.split()[1])
    return figures["VmRSS"], figures["VmHWM"]


def idle_memory(pelto, fixtures):
    line, console = Line(), Console()
    process = start(pelto, os.path.join(fixtures, "mixed.lzh"), line, console)
    try:
        line.expect(VIEW_QUESTION, 0, 20)
        time.sleep(0.2)
        return memory_kb(process.pid)
    finally:
        end(process, line, console)


def startup_ms(pelto, fixtures):
    began = time.perf_counter()
    for _ in range(RUNS):
        subprocess.run([pelto, "NOSUCH.LZH"], cwd=fixtures, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - began) / RUNS * 1000


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.normpath(os.path.join(here, "..", "tests", "fixtures"))
    linked, shared = os.path.join(build, "pelto"), os.path.join(build, "bench", "pelto_shared_runtime")
    for program in (linked, shared):
        if not os.access(program, os.X_OK):
            print("start-up bench: no program at %s" % program, file=sys.stderr)
            return 2
    try:
        memory = {p: idle_memory(p, fixtures) for p in (linked, shared)}
        times = {p: startup_ms(p, fixtures) for p in (shared, linked)}
    except RuntimeError as error:
        print("start-up bench: %s" % error, file=sys.stderr)
        return 2
    for name, program in (("run-time linked in", linked), ("run-time shared", shared)):
        print("pelto, %s: idle at a question %d KB resident (peak %d KB); a run that ends at once %.2f ms"
              % (name, memory[program][0], memory[program][1], times[program]))
    rss_ratio = memory[linked][1] / memory[shared][1]
    time_ratio = times[linked] / times[shared]
    better = rss_ratio < 1 and time_ratio < 1
    print("linked in against shared: peak resident %.2fx, start-up %.2fx (needed: both under 1) %s"
          % (rss_ratio, time_ratio, "ok" if better else "NOT BETTER"))
    return 0 if better else 1


if __name__ == "__main__":
    sys.exit(main())
