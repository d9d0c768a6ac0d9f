#!/usr/bin/env python3
"""The real binary's cost at rest and in full flow: many sessions idle at a
question for 61 s, long enough to see a wake that comes once a minute (each one's
wake-ups a second, all its threads' context switches, and their CPU together,
second by second), and a non-stop view of a member of some 5.5 MB to a caller on a
pseudo-terminal, the local screen mirrored and read in full, against `cat` of the
same bytes into one: the two in turn, pair after pair, the median of the per-pair
ratios quoted. Every figure comes with its min and max.

Usage: caller_idle_view.py BUILD_DIR [SESSIONS]. Exits 1 when a figure misses its
mark, 2 when a session could not be run."""
import fcntl
import os
import pty
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_question import Console, Line, VIEW_QUESTION, cpu_nanoseconds, end  # noqa: E402
from paired_ratio import paired, spread_text  # noqa: E402

# The same count the idle wake-up test makes.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from pelto_e2e import context_switches as switches  # noqa: E402

IDLE_SECONDS = int(os.environ.get("IDLE_SECONDS", "61"))
WAKE_LIMIT = 2.0
IDLE_CPU_LIMIT_PERCENT = 2.0
VIEW_RATIO_LIMIT = 0.5
VIEW_PAIRS = 11
# Lines of 165 to 199 characters, as many as one answer NS lets pass without a
# pause (30000 + the page): some 5.5 MB.
VIEW_LINES = 29990
VIEW_ARCHIVE = "view.lzh"
ACTION = b"  Action? "
MORE = b"non-stop? "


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


def idle_sessions(pelto, fixtures, count):
    """Each session's wake-ups a second over the whole wait, and the CPU of all of
    them together (percent of one core), second by second."""
    sessions = []
    try:
        for _ in range(count):
            line, console = Line(), Console()
            sessions.append((start(pelto, os.path.join(fixtures, "mixed.lzh"), line, console), line, console))
        for process, line, _ in sessions:
            line.expect(VIEW_QUESTION, 0, 30)
        time.sleep(0.5)
        pids = [p.pid for p, _, _ in sessions]
        began = time.monotonic()
        woken = [switches(pid) for pid in pids]
        cpu, at = sum(cpu_nanoseconds(pid) for pid in pids), began
        per_second = []
        for second in range(1, IDLE_SECONDS + 1):
            time.sleep(max(0.0, began + second - time.monotonic()))
            now_cpu, now = sum(cpu_nanoseconds(pid) for pid in pids), time.monotonic()
            per_second.append((now_cpu - cpu) / 1e9 / (now - at) * 100)
            cpu, at = now_cpu, now
        elapsed = time.monotonic() - began
        wakes = [(switches(pid) - before) / elapsed for pid, before in zip(pids, woken)]
        return wakes, per_second
    finally:
        for process, line, console in sessions:
            end(process, line, console)


def read_until(line, expected, start, timeout):
    return line.expect(expected, start, timeout)


def view_archive(folder, mklzh):
    """The member to view, made afresh in the folder: text lines of 165 to 199
    characters, the same every time, packed -lh1- by the LHA library for Java when
    it is here, else stored. Its path and method."""
    text = os.path.join(folder, "VIEW.TXT")
    rng = random.Random(1991)
    words = ("archive member header level window match literal position table block caller line page "
             "sysop bulletin board modem carrier serial text viewer decoder huffman length distance").split()
    lines = []
    for _ in range(VIEW_LINES):
        line = rng.choice(words)
        width = rng.randint(165, 199)
        while len(line) < width:
            line += " " + (rng.choice(words) if rng.random() < 0.8 else "%d" % rng.randint(0, 99999))
        lines.append(line[:width])
    data = ("\r\n".join(lines) + "\r\n").encode()
    with open(text, "wb") as f:
        f.write(data)
    archive = os.path.join(folder, VIEW_ARCHIVE)
    jlha = "/usr/share/java/jlha.jar"
    if os.path.isfile(mklzh) and os.path.isfile(jlha) and shutil.which("javac") and shutil.which("java"):
        shutil.copy(mklzh, folder)
        made = subprocess.run(["javac", "-cp", jlha, "-d", folder, os.path.join(folder, "MkLzh.java")],
                              capture_output=True).returncode == 0 and subprocess.run(
            ["java", "-cp", jlha + os.pathsep + folder, "MkLzh", archive, "-lh1-=%s=VIEW.TXT" % text],
            capture_output=True).returncode == 0
        if made:
            return archive, "-lh1-"
    # A level-0 header and the bytes stored as they are.
    name = b"VIEW.TXT"
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    body = (b"-lh0-" + struct.pack("<IIHHBB", len(data), len(data), 0x6000, 0x1496, 0x20, 0)
            + bytes([len(name)]) + name + struct.pack("<H", crc))
    with open(archive, "wb") as f:
        f.write(bytes([len(body), sum(body) & 0xFF]) + body + data + b"\0")
    return archive, "-lh0-"


def view_seconds(pelto, archive):
    """Seconds for the non-stop view, the program's CPU seconds in it, and the bytes
    the caller heard during it."""
    line, console = Line(), FastConsole()
    process = start(pelto, archive, line, console, "-M32767")
    try:
        at = line.expect(VIEW_QUESTION, 0, 20)
        line.send(b"\r")
        at = line.expect(b": View member filespec: (Enter)=*.*? ", at, 10)
        line.send(b"\r")
        at = line.expect(ACTION, at, 10)
        line.send(b"v\r")
        at = line.expect(MORE, at, 10)
        began, cpu = time.monotonic(), cpu_nanoseconds(process.pid)
        line.send(b"ns\r")
        done = line.expect(ACTION, at, 120)
        seconds = time.monotonic() - began
        return seconds, (cpu_nanoseconds(process.pid) - cpu) / 1e9, bytes(line.heard[at:done])
    finally:
        end(process, line, console)
        console.close()


def cat_seconds(path):
    """Seconds for cat of the file into a caller's pseudo-terminal, read in full."""
    size = os.path.getsize(path)
    line = Line()
    try:
        began = time.monotonic()
        cat = subprocess.Popen(["cat", path], stdout=line.slave)
        while len(line.heard) < size:
            line.read_some(10)
        seconds = time.monotonic() - began
        cat.wait()
        return seconds
    finally:
        os.close(line.master)
        os.close(line.slave)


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
    mklzh = os.path.normpath(os.path.join(here, "..", "..", "shared", "tools", "MkLzh.java"))
    if not os.access(pelto, os.X_OK):
        print("idle and view bench: no program at %s" % pelto, file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="pelto-bench-view-")
    try:
        wakes, cpu = idle_sessions(pelto, fixtures, count)
        archive, method = view_archive(folder, mklzh)
        views = []

        def view():
            views.append(view_seconds(pelto, archive))
            return views[-1][0]

        heard = view_seconds(pelto, archive)[2]
        shown = os.path.join(folder, "shown.bin")
        with open(shown, "wb") as f:
            f.write(heard)
        result = paired(view, lambda: cat_seconds(shown), VIEW_PAIRS)
        views = views[-VIEW_PAIRS:]
        for _, _, got in views:
            if got != heard:
                raise RuntimeError("two views of the same member differ (%d and %d bytes)" % (len(got), len(heard)))
        lzhcat = os.path.join(build, "lzhcat")
        decode = ([decode_seconds(lzhcat, archive, len(heard)) for _ in range(5)]
                  if os.access(lzhcat, os.X_OK) else None)
    except RuntimeError as error:
        print("idle and view bench: %s" % error, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    wake, idle_cpu, ratio = statistics.median(wakes), statistics.mean(cpu), result.ratio
    ok = [wake <= WAKE_LIMIT, idle_cpu < IDLE_CPU_LIMIT_PERCENT, ratio >= VIEW_RATIO_LIMIT]
    print("wake-ups a second of each of %d sessions idle at a question for %d s: %s (needed: median at most %.0f) %s"
          % (count, IDLE_SECONDS, spread_text(wakes), WAKE_LIMIT, "ok" if ok[0] else "TOO MANY"))
    print("CPU of the %d sessions together, second by second: mean %.2f%% of one core, %s (needed: mean under %.0f%%) %s"
          % (count, idle_cpu, spread_text(cpu, unit="%"), IDLE_CPU_LIMIT_PERCENT, "ok" if ok[1] else "TOO MUCH"))
    megabytes = len(heard) / 1e6
    print("non-stop view of a %s member, %.1f MB to a caller's pseudo-terminal: %s, CPU %s, %s"
          % (method, megabytes, spread_text(result.a, "%.3f", " s"), spread_text([v[1] for v in views], "%.3f", " s"),
             spread_text([megabytes / t for t in result.a], "%.1f", " MB/s")))
    print("  cat of the same bytes: %s; ratio cat / view %s over %d alternating pairs (needed: median at least"
          " %.1f) %s" % (spread_text(result.b, "%.3f", " s"), spread_text(result.ratios), VIEW_PAIRS, VIEW_RATIO_LIMIT,
                         "ok" if ok[2] else "TOO SLOW"))
    if decode is not None:
        # The view decodes on the same thread that filters, draws and sends.
        allowed = statistics.median(result.b) / VIEW_RATIO_LIMIT
        print("  decoding alone (lzhcat into a pipe, the same bytes, 5 runs): %s, the median %.0f%% of the %.3f s"
              " the mark allows the whole view" % (spread_text(decode, "%.3f", " s"), statistics.median(decode) / allowed
                                                   * 100, allowed))
    return 0 if all(ok) else 1


if __name__ == "__main__":
    sys.exit(main())
