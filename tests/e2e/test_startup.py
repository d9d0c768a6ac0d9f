"""The program starts on a real terminal, walks its command line and ends."""
import os
import subprocess
import sys
import pty
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import PELTO, Runner, Tmux  # noqa: E402

BANNER = "Pelto:  Pelto v1.2 of 04-22-90"
USAGE = "Usage:  pelto [-Pport] [-Tminutes] [-Llines] [-Mlines] FILE[.lzh]"


def no_arguments_shows_label_banner_and_usage():
    screen = Tmux(PELTO)
    try:
        assert screen.exit_code() == 0
        assert screen.row(21) == BANNER, screen.rows()
        assert screen.row(22) == USAGE, screen.rows()
        label = screen.row(24, escapes=True)
        assert "\x1b[7m Pelto" in label, repr(label)
        assert screen.row(24).index("Pelto") == 60
        assert screen.terminal_restored()
    finally:
        screen.close()


def missing_archive_is_reported_then_banner():
    screen = Tmux(PELTO + " -T5 -L10 -M3 NOSUCH")
    try:
        assert screen.exit_code() == 0
        assert screen.row(20) == "File not found: NOSUCH.LZH", screen.rows()
        assert screen.row(21) == ""
        assert screen.row(22) == BANNER
        assert screen.terminal_restored()
    finally:
        screen.close()


def rows_follow_the_terminal_without_ovcrt():
    screen = Tmux(PELTO, env={"OVCRT": ""}, rows=30)
    try:
        assert screen.exit_code() == 0
        # The label row is fixed at 24; the window is rows 1 to 23 whatever the height.
        assert screen.row(22) == USAGE, screen.rows()
        assert "Pelto" in screen.row(24)
    finally:
        screen.close()


def without_a_terminal_it_still_runs():
    result = subprocess.run([PELTO, "NOSUCH"], stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    assert result.returncode == 0
    assert result.stdout == b"", result.stdout  # the screen lives in memory


def failed_terminal_write_is_fatal_with_one_line():
    master, slave = pty.openpty()
    # Far more output than the terminal buffers, even drawn a screenful a batch: the
    # program blocks writing until the terminal goes away, and the blocked write
    # then fails.
    process = subprocess.Popen([PELTO] + ["NOSUCH"] * 50000, stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE)
    os.close(slave)
    os.read(master, 100)
    time.sleep(0.3)
    os.close(master)
    _, err = process.communicate(timeout=10)
    assert process.returncode != 0
    lines = err.decode().strip().split("\n")
    assert len(lines) == 1 and "terminal" in lines[0], err


Runner().run([
    no_arguments_shows_label_banner_and_usage,
    missing_archive_is_reported_then_banner,
    rows_follow_the_terminal_without_ovcrt,
    without_a_terminal_it_still_runs,
    failed_terminal_write_is_fatal_with_one_line,
])
