#!/usr/bin/env python3
"""The real binary at a question, with a caller on a pseudo-terminal and its local
console on another: the CPU it uses while it waits 10 s at a question (under 1% of
one core; also second by second), and the median time from a caller's key to its
echo on the caller's line (under 20 ms); min and max beside each.

Usage: caller_question.py BUILD_DIR. Prints both figures; exits 1 when one misses
its mark, 2 when the session could not be run."""
import fcntl
import os
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired_ratio import spread_text  # noqa: E402

WAIT_SECONDS = 10.0
CPU_LIMIT_PERCENT = 1.0
ECHO_SAMPLES = 300
ECHO_LIMIT_MS = 20.0
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
FILESPEC_QUESTION = b"mixed.lzh: View member filespec: (Enter)=*.*? "


class Line:
    """The caller's end: everything the program sent, read as it comes."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.heard = bytearray()

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            data = os.read(self.master, 65536)
            if not data:
                raise RuntimeError("the caller's line closed")
            self.heard += data

    def expect(self, expected, start, timeout):
        """Position just past `expected` found at or after `start`."""
        end = time.monotonic() + timeout
        while True:
            at = self.heard.find(expected, start)
            if at >= 0:
                return at + len(expected)
            # What was searched is not searched again: a long stream costs the
            # reader no more than reading it, as for cat.
            start = max(start, len(self.heard) - len(expected) + 1)
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("never heard %r; last heard %r" % (expected, bytes(self.heard[-200:])))
            self.read_some(left)

    def send(self, data):
        os.write(self.master, data)


class Console:
    """The local terminal, 80x25; its output is read and dropped."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.open = True
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while self.open:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.1)
                if ready and not os.read(self.master, 65536):
                    return
            except OSError:
                return


def cpu_nanoseconds(pid):
    """Time on a CPU of all the process's threads."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that just ended
    return total


def start(pelto, archive, line, console):
    env = dict(os.environ, COMDEVICE=line.path, OVCRT="1", TERM="xterm", LANG="C.UTF-8")

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    return subprocess.Popen([pelto, "-P1", archive], stdin=console.slave, stdout=console.slave,
                            stderr=console.slave, env=env, cwd=os.path.dirname(archive),
                            preexec_fn=own_terminal)


def end(process, line, console):
    """The caller hangs up: the program ends by itself, or is killed after 10 s."""
    os.close(line.master)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGKILL)
        process.wait()
    console.open = False
    os.close(line.slave)


def cpu_at_question(process, line, position):
    """Percent of one core over the whole wait, and second by second."""
    before_cpu, before = cpu_nanoseconds(process.pid), time.monotonic()
    seconds = []
    cpu, at = before_cpu, before
    for second in range(1, int(WAIT_SECONDS) + 1):
        end = before + second
        while time.monotonic() < end:
            line.read_some(end - time.monotonic())
        now_cpu, now = cpu_nanoseconds(process.pid), time.monotonic()
        seconds.append((now_cpu - cpu) / 1e9 / (now - at) * 100)
        cpu, at = now_cpu, now
    used = cpu_nanoseconds(process.pid) - before_cpu
    elapsed = time.monotonic() - before
    if len(line.heard) != position:
        raise RuntimeError("the program sent %r while waiting" % bytes(line.heard[position:]))
    return used / 1e9 / elapsed * 100, seconds


def echo_times(line, position):
    """Milliseconds from each key to its echo; Backspace in between keeps the line empty."""
    times = []
    for i in range(ECHO_SAMPLES):
        key = bytes([ord("a") + i % 26])
        sent = time.perf_counter()
        line.send(key)
        position = line.expect(key, position, 5)
        times.append((time.perf_counter() - sent) * 1000)
        line.send(b"\x08")
        position = line.expect(b"\b \b", position, 5)
    return times


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    here = os.path.dirname(os.path.abspath(__file__))
    pelto = os.path.join(build, "pelto")
    archive = os.path.normpath(os.path.join(here, "..", "tests", "fixtures", "mixed.lzh"))
    if not os.access(pelto, os.X_OK):
        print("caller question bench: no program at %s" % pelto, file=sys.stderr)
        return 2
    line, console = Line(), Console()
    process = start(pelto, archive, line, console)
    try:
        position = line.expect(VIEW_QUESTION, 0, 20)
        cpu, cpu_seconds = cpu_at_question(process, line, position)
        line.send(b"\r")
        position = line.expect(FILESPEC_QUESTION, position, 10)
        times = echo_times(line, position)
    except RuntimeError as error:
        print("caller question bench: %s" % error, file=sys.stderr)
        return 2
    finally:
        end(process, line, console)
    median = statistics.median(times)
    print("CPU while waiting %.0f s at a question: %.3f%% of one core; second by second %s (needed: under %.0f%%) %s"
          % (WAIT_SECONDS, cpu, spread_text(cpu_seconds, "%.3f", "%"), CPU_LIMIT_PERCENT,
             "ok" if cpu < CPU_LIMIT_PERCENT else "TOO MUCH"))
    print("caller's key to its echo, %d keys: %s, 90%% %.2f ms (needed: median under %.0f ms) %s"
          % (len(times), spread_text(times, "%.2f", " ms"), sorted(times)[int(len(times) * 0.9)], ECHO_LIMIT_MS,
             "ok" if median < ECHO_LIMIT_MS else "TOO SLOW"))
    return 0 if cpu < CPU_LIMIT_PERCENT and median < ECHO_LIMIT_MS else 1


if __name__ == "__main__":
    sys.exit(main())
