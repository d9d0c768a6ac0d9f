#!/usr/bin/env python3
"""A non-stop view of a big member to a caller that keeps up, on a pseudo-terminal
and on a socket: the caller's throughput and the program's CPU per MB shown, for
one build or two side by side (runs alternate, so that a drifting machine
affects both alike), each figure as min / median / max. Yardsticks into the same
kind of line: `cat` of the bytes the view showed, and `lhasa pq ARCHIVE MEMBER`
(skipped with a line when lhasa is missing; it lowercases an MS-DOS member's name).

Usage: caller_view.py PELTO [OTHER_PELTO] [--runs N] [--archive LZH --member NAME]"""
import shutil
import tempfile
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_idle_view import ACTION, MORE, VIEW_ARCHIVE, FastConsole, view_archive  # noqa: E402
from caller_question import VIEW_QUESTION, Line, cpu_nanoseconds  # noqa: E402
import caller_link  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from pelto_e2e import context_switches  # noqa: E402

HANDLE = 9


class SocketLine(caller_link.SocketEnd):
    """The caller's end of a socket pair; the program's end on HANDLE."""

    def __init__(self):
        ours, theirs = socket.socketpair()
        os.dup2(theirs.fileno(), HANDLE, inheritable=True)
        theirs.close()
        super().__init__(ours)
        self.path = "fd:%d" % HANDLE


def view(pelto, archive, kind):
    """Seconds of the non-stop view, the program's CPU seconds in it, bytes heard."""
    line = Line() if kind == "pty" else SocketLine()
    console = FastConsole()
    env = dict(os.environ, COMDEVICE=line.path, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMPROTOCOL="raw")
    process = subprocess.Popen([pelto, "-P1", "-M32767", archive], stdin=console.slave, stdout=console.slave,
                               stderr=subprocess.DEVNULL, env=env, cwd=os.path.dirname(archive),
                               pass_fds=(HANDLE,) if kind == "socket" else (), start_new_session=True)
    if kind == "socket":
        os.close(HANDLE)
    try:
        at = line.expect(VIEW_QUESTION, 0, 20)
        line.send(b"\r")
        at = line.expect(b": View member filespec: (Enter)=*.*? ", at, 10)
        line.send(b"\r")
        at = line.expect(ACTION, at, 10)
        line.send(b"v\r")
        at = line.expect(MORE, at, 10)
        began, cpu, switches = time.monotonic(), cpu_nanoseconds(process.pid), context_switches(process.pid)
        line.send(b"ns\r")
        done = line.expect(ACTION, at, 120)
        return (time.monotonic() - began, (cpu_nanoseconds(process.pid) - cpu) / 1e9, done - at,
                context_switches(process.pid) - switches)
    finally:
        process.kill()
        process.wait()
        if kind == "pty":
            os.close(line.master)
            os.close(line.slave)
        else:
            line.close()
        console.close()


def into_line(argv, kind):
    """Seconds, CPU seconds and bytes of a command that writes to the caller's line."""
    return caller_link.into_line(argv, "pty" if kind == "pty" else "unix")


def spread(values, form):
    return "/".join(form % v for v in (min(values), statistics.median(values), max(values)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("pelto", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--archive", help="default: a 5.5 MB text of long lines, made afresh")
    parser.add_argument("--member", default="VIEW.TXT")
    options = parser.parse_args()
    options.pelto = [os.path.abspath(p) for p in options.pelto]
    folder = tempfile.mkdtemp(prefix="pelto-view-")
    if options.archive:
        archive, method = os.path.abspath(options.archive), "as found"
    else:
        archive, method = view_archive(folder, os.path.join(here, "..", "..", "shared", "tools", "MkLzh.java"))
    print("non-stop view of %s (%s, %s) to a caller that keeps up, %d runs each, min/median/max"
          % (os.path.basename(archive), options.member, method, options.runs))
    for kind in ("pty", "socket"):
        figures = {p: ([], [], []) for p in options.pelto}
        yardsticks = {"cat": ([], []), "lhasa pq": ([], [])}
        shown = "/tmp/pelto-bench-shown-%d.txt" % os.getpid()
        lhasa = shutil.which("lhasa")
        for _ in range(options.runs):
            for pelto in options.pelto:
                seconds, cpu, count, switches = view(pelto, archive, kind)
                figures[pelto][0].append(count / 1e6 / seconds)
                figures[pelto][1].append(cpu * 1e3 / (count / 1e6))
                figures[pelto][2].append(switches / (count / 1e6))
            with open(shown, "wb") as f:
                f.write(b"x" * count)  # as many bytes as the view showed
            for name, argv in (("cat", ["cat", shown]), ("lhasa pq", [lhasa, "pq", archive, options.member.lower()])):
                if name == "lhasa pq" and not lhasa:
                    continue
                seconds, cpu, count = into_line(argv, kind)
                if count == 0:
                    raise RuntimeError("%s wrote nothing" % " ".join(argv))
                yardsticks[name][0].append(count / 1e6 / seconds)
                yardsticks[name][1].append(cpu * 1e3 / (count / 1e6))
        os.unlink(shown)
        for name, (rates, costs) in yardsticks.items():
            if not rates:
                print("  %-6s %-32s skipped: lhasa is not installed" % (kind, name))
                continue
            print("  %-6s %-32s MB/s %s   CPU ms/MB %s" % (kind, name, spread(rates, "%.1f"), spread(costs, "%.1f")))
        for pelto in options.pelto:
            rates, costs, switches = figures[pelto]
            print("  %-6s %-32s MB/s %s   CPU ms/MB %s   switches/MB %s"
                  % (kind, pelto, spread(rates, "%.1f"), spread(costs, "%.1f"), spread(switches, "%.0f")))
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
