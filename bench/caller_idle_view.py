#!/usr/bin/env python3
"""The real binary's cost at rest and in full flow, each against a yardstick run
side by side: wake-ups a second of one process idle at a question (all its
threads' context switches), the CPU of many sessions idle at once, and a non-stop
view of a big member to a caller on a pseudo-terminal against `cat` of the same
bytes into one, the local screen mirrored and read in full.

Usage: caller_idle_view.py BUILD_DIR [SESSIONS]. Exits 1 when a figure misses its
mark, 2 when a session could not be run."""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_question import Console, Line, VIEW_QUESTION, cpu_nanoseconds, end  # noqa: E402

# The same count the idle wake-up test makes.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from pelto_e2e import context_switches as switches  # noqa: E402

WAKE_SECONDS = 4.0
WAKE_LIMIT = 2.0
IDLE_SECONDS = 5.0
IDLE_CPU_LIMIT_PERCENT = 2.0
VIEW_RATIO_LIMIT = 0.5
BIG_QUESTION = b"big-lh1.lzh: View member filespec: (Enter)=*.*? "
ACTION = b"  Action? "
MORE = b"non-stop? "
ENOUGH = b"You've seen enough."


class FastConsole:
    """The local terminal, 80x25, read in full by a process of its own, so that the
    screen's reader is as quick as the caller's."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.reader = subprocess.Popen(["cat"], stdin=self.master, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.open = True

    def close(self):
        self.reader.kill()
        self.reader.wait()
        os.close(self.master)


def start(pelto, archive, line, console, *options):
    env = dict(os.environ, COMDEVICE=line.path, OVCRT="1", TERM="xterm", LANG="C.UTF-8")

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    return subprocess.Popen([pelto, "-P1", *options, archive], stdin=console.slave, stdout=console.slave,
                            stderr=console.slave, env=env, cwd=os.path.dirname(archive),
                            preexec_fn=own_terminal)


def wakeups_at_question(pelto, fixtures):
    line, console = Line(), Console()
    process = start(pelto, os.path.join(fixtures, "mixed.lzh"), line, console)
    try:
        line.expect(VIEW_QUESTION, 0, 20)
        time.sleep(0.5)
        before, at = switches(process.pid), time.monotonic()
        time.sleep(WAKE_SECONDS)
        return (switches(process.pid) - before) / (time.monotonic() - at)
    finally:
        end(process, line, console)


def idle_sessions_cpu(pelto, fixtures, count):
    sessions = []
    try:
        for _ in range(count):
            line, console = Line(), Console()
            sessions.append((start(pelto, os.path.join(fixtures, "mixed.lzh"), line, console), line, console))
        for process, line, _ in sessions:
            line.expect(VIEW_QUESTION, 0, 30)
        time.sleep(0.5)
        before, at = sum(cpu_nanoseconds(p.pid) for p, _, _ in sessions), time.monotonic()
        time.sleep(IDLE_SECONDS)
        used = sum(cpu_nanoseconds(p.pid) for p, _, _ in sessions) - before
        return used / 1e9 / (time.monotonic() - at) * 100
    finally:
        for process, line, console in sessions:
            end(process, line, console)


def read_until(line, expected, start, timeout):
    return line.expect(expected, start, timeout)


def view_seconds(pelto, fixtures):
    """Seconds for the non-stop view, the program's CPU seconds in it, and the bytes
    the caller heard during it."""
    line, console = Line(), FastConsole()
    process = start(pelto, os.path.join(fixtures, "big-lh1.lzh"), line, console, "-M32767")
    try:
        at = line.expect(VIEW_QUESTION, 0, 20)
        line.send(b"\r")
        at = line.expect(BIG_QUESTION, at, 10)
        line.send(b"\r")
        at = line.expect(ACTION, at, 10)
        line.send(b"v\r")
        at = line.expect(MORE, at, 10)
        began, cpu = time.monotonic(), cpu_nanoseconds(process.pid)
        line.send(b"ns\r")
        done = line.expect(MORE, at, 120)
        seconds = time.monotonic() - began
        return seconds, (cpu_nanoseconds(process.pid) - cpu) / 1e9, bytes(line.heard[at:done])
    finally:
        end(process, line, console)
        console.close()


def cat_seconds(data):
    path = "/tmp/pelto-bench-view.bin"
    with open(path, "wb") as f:
        f.write(data)
    line = Line()
    try:
        began = time.monotonic()
        cat = subprocess.Popen(["cat", path], stdout=line.slave)
        while len(line.heard) < len(data):
            line.read_some(10)
        seconds = time.monotonic() - began
        cat.wait()
        return seconds
    finally:
        os.close(line.master)
        os.close(line.slave)
        os.unlink(path)


def decode_seconds(lzhcat, archive, count):
    """Seconds lzhcat takes to decode the member's first count bytes into a pipe:
    what the view's one thread spends before any byte is filtered, drawn or sent."""
    began = time.monotonic()
    decoder = subprocess.Popen([lzhcat, archive], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = 0
    while got < count:
        chunk = decoder.stdout.read1(65536)
        if not chunk:
            break
        got += len(chunk)
    seconds = time.monotonic() - began
    decoder.kill()
    decoder.wait()
    decoder.stdout.close()
    return seconds


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    here = os.path.dirname(os.path.abspath(__file__))
    pelto = os.path.join(build, "pelto")
    fixtures = os.path.normpath(os.path.join(here, "..", "tests", "fixtures"))
    if not os.access(pelto, os.X_OK):
        print("idle and view bench: no program at %s" % pelto, file=sys.stderr)
        return 2
    try:
        wakes = wakeups_at_question(pelto, fixtures)
        cpu = idle_sessions_cpu(pelto, fixtures, count)
        seconds, cpu_seconds, heard = view_seconds(pelto, fixtures)
        cat = cat_seconds(heard)
        lzhcat = os.path.join(build, "lzhcat")
        decode = (min(decode_seconds(lzhcat, os.path.join(fixtures, "big-lh1.lzh"), len(heard)) for _ in range(3))
                  if os.access(lzhcat, os.X_OK) else None)
    except RuntimeError as error:
        print("idle and view bench: %s" % error, file=sys.stderr)
        return 2
    ratio = cat / seconds
    ok = [wakes <= WAKE_LIMIT, cpu < IDLE_CPU_LIMIT_PERCENT, ratio >= VIEW_RATIO_LIMIT]
    print("wake-ups a second, idle at a question for %.0f s: %.1f (needed: at most %.0f) %s"
          % (WAKE_SECONDS, wakes, WAKE_LIMIT, "ok" if ok[0] else "TOO MANY"))
    print("CPU of %d sessions idle at a question for %.0f s: %.2f%% of one core (needed: under %.0f%%) %s"
          % (count, IDLE_SECONDS, cpu, IDLE_CPU_LIMIT_PERCENT, "ok" if ok[1] else "TOO MUCH"))
    print("non-stop view of %.1f MB to a caller's pseudo-terminal: %.2f s (%.3f s of CPU), %.1f MB/s; cat of the"
          " same bytes: %.3f s; ratio %.2fx (needed: at least %.1fx) %s"
          % (len(heard) / 1e6, seconds, cpu_seconds, len(heard) / 1e6 / seconds, cat, ratio, VIEW_RATIO_LIMIT,
             "ok" if ok[2] else "TOO SLOW"))
    if decode is not None:
        # The view decodes on the same thread that filters, draws and sends.
        print("  decoding alone (lzhcat into a pipe, the same bytes, best of 3): %.3f s, %.0f%% of the %.3f s the mark"
              " allows the whole view" % (decode, decode / (cat / VIEW_RATIO_LIMIT) * 100, cat / VIEW_RATIO_LIMIT))
    return 0 if all(ok) else 1


if __name__ == "__main__":
    sys.exit(main())
