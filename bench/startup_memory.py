#!/usr/bin/env python3
"""The program as built against the same program with the C++ and GCC run-time
libraries shared, side by side: resident memory (now and peak) of a session idle
at a question, and the time of a whole run that ends at once (an archive that is
not there, no console), each taken from the two in turn, pair after pair; the
ratios linked / shared are the medians of the per-pair ratios, with min and max.

Usage: startup_memory.py BUILD_DIR. Exits 1 when the build is not the better of
the two, 2 when a session could not be run."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_question import Console, Line, VIEW_QUESTION, end  # noqa: E402
from caller_idle_view import start  # noqa: E402
from paired_ratio import paired, spread_text  # noqa: E402

RUNS = 30  # runs of the program in a row that make one sample of its start-up
TIME_PAIRS = 21
MEMORY_PAIRS = 3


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
        resident = {linked: [], shared: []}

        def peak(program):
            figures = idle_memory(program, fixtures)
            resident[program].append(figures[0])
            return figures[1]

        # A pair's ratio is the second over the first: linked / shared.
        memory = paired(lambda: peak(shared), lambda: peak(linked), MEMORY_PAIRS, warmup=0)
        times = paired(lambda: startup_ms(shared, fixtures), lambda: startup_ms(linked, fixtures), TIME_PAIRS)
    except RuntimeError as error:
        print("start-up bench: %s" % error, file=sys.stderr)
        return 2
    for name, program, peaks, ms in (("run-time linked in", linked, memory.b, times.b),
                                     ("run-time shared", shared, memory.a, times.a)):
        print("pelto, %s: idle at a question %s resident, peak %s; a run that ends at once %s"
              % (name, spread_text(resident[program], "%d", " KB"), spread_text(peaks, "%d", " KB"),
                 spread_text(ms, "%.2f", " ms")))
    better = memory.ratio < 1 and times.ratio < 1
    print("linked in against shared: peak resident %s over %d pairs, start-up %s over %d pairs (needed: both medians"
          " under 1) %s" % (spread_text(memory.ratios), MEMORY_PAIRS, spread_text(times.ratios), TIME_PAIRS,
                            "ok" if better else "NOT BETTER"))
    return 0 if better else 1


if __name__ == "__main__":
    sys.exit(main())
