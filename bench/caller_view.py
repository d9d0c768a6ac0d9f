#!/usr/bin/env python3
"""A non-stop view of a big member to a caller that keeps up, on a pseudo-terminal
and on a socket: the caller's throughput and the program's CPU per MB shown, for
one build or two side by side (runs alternate, so that a drifting machine
affects both alike), each figure as min / median / max. Yardsticks into the same
kind of line: `cat` of the bytes the view showed, and `lhasa pq ARCHIVE MEMBER`
(skipped with a line when lhasa is missing; it lowercases an MS-DOS member's name).

Usage: caller_view.py PELTO [OTHER_PELTO] [--runs N] [--archive LZH --member NAME]"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller_link  # noqa: E402
from caller_link import spread  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from pelto_e2e import context_switches  # noqa: E402


def view(pelto, archive, kind):
    """Seconds of the non-stop view, the program's CPU seconds in it, bytes heard,
    the program's context switches."""
    end, served, device, close = caller_link.line_of("pty" if kind == "pty" else "unix")
    try:
        return caller_link.view(pelto, archive, end, served, device, "raw", most_seconds=120, partial=False,
                                counter=context_switches)
    finally:
        close()


def into_line(argv, kind):
    """Seconds, CPU seconds and bytes of a command that writes to the caller's line."""
    return caller_link.into_line(argv, "pty" if kind == "pty" else "unix")


def main():
    options = caller_link.view_arguments(5, "default: a 5.5 MB text of long lines, made afresh").parse_args()
    options.pelto = [os.path.abspath(p) for p in options.pelto]
    folder = tempfile.mkdtemp(prefix="pelto-view-")
    archive, method = caller_link.archive_to_view(options.archive, folder)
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
