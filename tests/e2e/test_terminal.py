"""The local terminal: where the cursor is left at the end, a resize during the
call, and a terminal that goes away without a hang-up signal."""
import os
import pty
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, PtyEnd, Runner, Tmux, shquote, wait_until, without_methods_note  # noqa: E402

BANNER = "Pelto:  Pelto v1.2 of 04-22-90"
USAGE = "Usage:  pelto [-Pport] [-Tminutes] [-Llines] [-Mlines] FILE[.lzh]"
LABEL = "\x1b[7m Pelto"


def cursor(screen):
    row, column = screen.tmux("display-message", "-p", "#{cursor_y} #{cursor_x}").split()
    return int(row) + 1, int(column) + 1


def settle(screen, quiet=0.3, timeout=10):
    """Until the pane has not changed for a moment."""
    last, since, end = None, time.time(), time.time() + timeout
    while time.time() < end:
        rows = screen.rows(escapes=True)
        if rows != last:
            last, since = rows, time.time()
        elif time.time() - since > quiet:
            return
        time.sleep(0.03)
    raise AssertionError("the pane never settled")


# (terminal rows, OVCRT, the row the banner ends on, the row left for what follows)
END_CASES = [
    (25, "1", 21, 25),
    (30, "", 21, 25),  # the rows below the label are empty: the next line is 25
    (24, "1", 20, 24),  # the label's row is past the bottom: the screen moves up one
]


def cursor_is_left_below_the_text(rows, ovcrt, banner_row, next_row):
    # What the shell shows next (its prompt) lands where the cursor was left.
    screen = Tmux(shquote(PELTO) + "; printf after", env={"OVCRT": ovcrt}, rows=rows)
    try:
        screen.exit_code()
        settle(screen)
        case = "\n".join(screen.rows())
        assert screen.row(banner_row) == BANNER, case
        assert screen.row(banner_row + 1) == USAGE, case
        assert screen.row(next_row) == "after", case
        if rows >= 25:
            assert LABEL in screen.row(24, escapes=True), case
    finally:
        screen.close()


def act(screen, *keys):
    screen.send(*keys)
    settle(screen)


def resize(screen, rows):
    screen.tmux("resize-window", "-y", str(rows))
    settle(screen)


def assert_layout(screen, rows, what):
    """The label alone on row 24, the last question on row 23 (the window's
    bottom), nothing below the label."""
    shown = screen.rows()
    case = "%s\n%s" % (what, "\n".join("%2d|%s" % (i + 1, r) for i, r in enumerate(shown)))
    assert screen.row(24).strip() == "Pelto" and screen.row(24).index("Pelto") == 60, case
    assert LABEL in screen.row(24, escapes=True), case
    assert "Action?" in screen.row(23), case
    assert screen.row(22).startswith("------------"), case
    assert all(r.strip() == "" for r in shown[24:rows]), case


# (OVCRT, heights the terminal takes one after another during the call)
RESIZE_CASES = [
    ("", [35]),
    ("1", [35]),
    ("", [40, 27]),
    ("", [20, 25]),  # smaller than 25 on the way: the grid stays 25 rows
]


def resize_keeps_label_and_window(ovcrt, heights):
    screen = Tmux(" ".join(shquote(w) for w in [PELTO, "-L100", "mixed.lzh"]), env={"OVCRT": ovcrt},
                  cwd=FIXTURES)
    what = "OVCRT=%r, heights %s" % (ovcrt, heights)
    try:
        screen.wait_for("View text files")
        resize(screen, heights[0])
        act(screen, "Enter")
        act(screen, "*.*", "Enter")
        for rows in heights[1:]:
            act(screen, "v", "Enter")
            resize(screen, rows)
        # Enough text after the last resize to scroll the window several times.
        for _ in range(4):
            act(screen, "v", "Enter")
        assert_layout(screen, heights[-1], what)
        act(screen, "q", "Enter")
        act(screen, "q", "Enter")
        assert screen.exit_code() == 0, what
        assert screen.terminal_restored(), what
    finally:
        screen.close()


def local_terminal_gone_at_a_question_ends_the_call():
    line = PtyEnd(cooked=True)
    master, slave = pty.openpty()
    env = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMDEVICE=line.path)
    # A new session: the terminal is not the controlling one, so no SIGHUP comes.
    program = subprocess.Popen([PELTO, "-P1", "mixed.lzh"], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                               env=env, cwd=FIXTURES, start_new_session=True)
    os.close(slave)
    try:
        shown, end = b"", time.time() + 10
        while b"View text files" not in shown and time.time() < end:
            if select.select([master], [], [], 0.1)[0]:
                shown += os.read(master, 65536)
        assert b"View text files" in shown, shown[-300:]
        time.sleep(0.2)
        os.close(master)
        master = None
        closed = time.time()
        _, err = program.communicate(timeout=5)
        assert time.time() - closed < 2, "ended only after %.1f s" % (time.time() - closed)
        assert program.returncode == 1, program.returncode
        lines = without_methods_note(err).decode().strip().split("\n")
        assert len(lines) == 1 and "terminal" in lines[0], err
        assert line.restored(), "the serial device's settings were not put back"
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        if master is not None:
            os.close(master)
        line.close()


def ovcrt_name(value):
    return "ovcrt_set" if value else "no_ovcrt"


def a_small_terminal_says_so_and_the_caller_is_served():
    """A local terminal under 80x24 shows one line in place of a screen that would
    not fit (at 70x18 the label landed in the question's line); the caller gets
    the call as ever, and the screen comes whole once the terminal is large."""
    caller = PtyEnd()
    screen = Tmux(shquote(PELTO) + " -P1 mixed.lzh", env={"COMDEVICE": caller.path}, rows=18, columns=70,
                  cwd=FIXTURES)
    try:
        question = b"View text files in this .LZH file: (Enter)=yes? "
        wait_until(lambda: question in caller.bytes(), 10, "the view question")
        settle(screen)
        rows = screen.rows()
        assert rows[0] == "Pelto: screen 70x18, needs 80x24; the caller is served as ever.", rows
        assert not any(r.strip() for r in rows[1:]), rows
        listed = caller.bytes()
        assert b" File Name" in listed and listed.count(b"\r\n") >= 5, listed[:400]
        screen.tmux("resize-window", "-x", "80", "-y", "25")
        screen.wait_for("(Enter)=yes?")
        settle(screen)
        assert LABEL in screen.row(24, escapes=True), "\n".join(screen.rows())
        caller.send(b"n\r")
        assert screen.exit_code() == 0
    finally:
        screen.close()
        caller.close()


if __name__ == "__main__":
    def case(test, name, *arguments):
        def run():
            test(*arguments)
        run.__name__ = name
        return run

    Runner().run(
        [case(cursor_is_left_below_the_text, "cursor_left_below_the_text_%d_rows_%s" % (c[0], ovcrt_name(c[1])), *c)
         for c in END_CASES] +
        [case(resize_keeps_label_and_window, "resize_to_%s_%s_keeps_label_and_window"
              % ("_".join(map(str, c[1])), ovcrt_name(c[0])), *c) for c in RESIZE_CASES] +
        [local_terminal_gone_at_a_question_ends_the_call, a_small_terminal_says_so_and_the_caller_is_served])
