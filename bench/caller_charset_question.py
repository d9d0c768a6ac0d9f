#!/usr/bin/env python3
"""What COMCHARSET=auto's question costs a caller who answers: the time from
Pelto's start to the caller's first text (the listing's heading), auto against
unset, across a delay (bench/caller_link.py's vde2 path: needs root and Debian's
vde2), each pair run in turn. The caller answers as a terminal does, the moment
the question has come. The bound is one round trip + 50 ms over unset. A caller
who never answers is timed too: served as unset within a second.

Usage: caller_charset_question.py BUILD [--runs N] [--delays 0,25,75,150]"""
import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_link import DelayedPath, spread, start_pelto, stop  # noqa: E402
from caller_idle_view import FastConsole  # noqa: E402

REQUEST = b"\x1b[6n"
FIRST_TEXT = b"File Name"


def first_text_ms(path, pelto, archive, charset, answers):
    """Milliseconds from the start to the first text at the caller."""
    caller, served = path.pair()
    console = FastConsole()
    began = time.monotonic()
    # Telnet is what an fd: socket speaks by default.
    process = start_pelto(pelto, archive, console, "fd:", served.fileno(), "telnet", ("-P1",),
                          {"COMCHARSET": charset or None})
    served.close()
    heard = b""
    try:
        caller.settimeout(10)
        answered = False
        while FIRST_TEXT not in heard:
            data = caller.recv(4096)
            if not data:
                raise RuntimeError("the line closed before the first text: %r" % heard[-100:])
            heard += data
            if answers and not answered and REQUEST in heard:
                caller.sendall(b"\x1b[24;2R")
                answered = True
        return (time.monotonic() - began) * 1e3
    finally:
        stop(process, console, caller)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--delays", default="0,25,75,150")
    options = parser.parse_args()
    pelto = os.path.abspath(os.path.join(options.build, "pelto"))
    archive = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "boxart.lzh"))
    if os.geteuid() != 0 or not all(shutil.which(c) for c in ("vde_switch", "wirefilter", "vde_plug2tap")):
        print("charset question: skipped (needs root and Debian's vde2)")
        return 0
    print("COMCHARSET=auto: ms from the start to the caller's first text, telnet over a vde2 path,"
          " %d pairs (min/median/max)" % options.runs)
    failed = False
    for delay in [int(d) for d in options.delays.split(",")]:
        path = DelayedPath(delay)
        try:
            unset, auto, added = [], [], []
            for _ in range(options.runs):
                a = first_text_ms(path, pelto, archive, None, False)
                b = first_text_ms(path, pelto, archive, "auto", True)
                unset.append(a)
                auto.append(b)
                added.append(b - a)
            silent = first_text_ms(path, pelto, archive, "auto", False)
            bound = path.rtt_ms + 50
            held = statistics.median(added) <= bound
            failed |= not held
            print("  round trip %6.1f ms: unset %-17s auto %-17s added %-15s (bound %.0f%s); never answered %.0f"
                  % (path.rtt_ms, spread(unset, "%.0f"), spread(auto, "%.0f"), spread(added, "%.0f"), bound,
                     "" if held else ", EXCEEDED", silent))
        finally:
            path.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
