"""The caller on the serial line: the real binary with its local console on one
pseudo-terminal and the caller's line (COMDEVICE, -P1) on another."""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, PtyEnd, Runner, wait_until  # noqa: E402

BANNER = "Pelto:  Pelto v1.2 of 04-22-90"
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-B]|\x1b[=>78]")


class Side(PtyEnd):
    """The master of a pseudo-terminal, read on a thread unless paused."""

    def text(self):
        return ESCAPES.sub(b"", self.bytes())


def cooked(fd):
    """Known, non-raw settings for a line, as a host might leave it."""
    attrs = termios.tcgetattr(fd)
    attrs[0] |= termios.ICRNL | termios.IXON
    attrs[1] |= termios.OPOST | termios.ONLCR
    attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return termios.tcgetattr(fd)


def start(arguments, caller):
    local = Side()
    env = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMDEVICE=caller.path)
    program = subprocess.Popen([PELTO, "-P1"] + arguments, stdin=local.slave, stdout=local.slave,
                               stderr=subprocess.DEVNULL, env=env, cwd=FIXTURES, start_new_session=True)
    return local, program


def ended(program, timeout=10):
    try:
        return program.wait(timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        raise AssertionError("the program did not end by itself")


def stalled(local):
    """Waits until the local output stops growing: the program waits for the line."""
    last, quiet = -1, 0
    end = time.time() + 15
    while time.time() < end and quiet < 15:
        size = len(local.bytes())
        quiet = quiet + 1 if size == last else 0
        last = size
        time.sleep(0.02)
    assert quiet >= 15, "the output never stopped"


def names(count, width):
    return ["N%0*d" % (width - 1, i) for i in range(count)]


def every_line_reaches_the_caller_in_order():
    caller = Side()
    before = cooked(caller.slave)
    archives = names(40, 8)
    local, program = start(archives, caller)
    try:
        assert ended(program) == 0
        expected = b"".join(b"File not found: %s.LZH\r\n" % a.encode() for a in archives)
        expected += b"\r\n" + BANNER.encode() + b"\r\n"
        wait_until(lambda: len(caller.bytes()) >= len(expected), 5, "the caller's bytes")
        assert caller.bytes() == expected, caller.bytes()[-300:]
        wait_until(lambda: BANNER.encode() in local.text(), 5, "the banner on the local screen")
        # The local screen draws each batch as the screen stands: lines scrolled
        # past within one may never reach it, but those that do come in order,
        # and the last of them stand on the screen before the banner.
        shown = local.text()
        at = 0
        for i, a in enumerate(archives):
            found = shown.find(b"File not found: %s.LZH" % a.encode(), at)
            assert found >= 0 or i < len(archives) - 10, "%s is not on the local screen" % a
            at = found if found >= 0 else at
        assert shown.index(BANNER.encode(), at) > at
        assert termios.tcgetattr(caller.slave) == before, "the line's settings were not put back"
        # As found before the program started (read once it runs, they could be
        # the program's own raw settings already).
        assert termios.tcgetattr(local.slave) == local.before
    finally:
        local.close()
        caller.close()


def hang_up_while_output_waits_ends_the_call():
    caller = Side(reading=False)
    archives = names(3000, 60)  # far more than the line buffers while nobody reads
    local, program = start(archives, caller)
    try:
        stalled(local)
        assert program.poll() is None
        caller.hang_up()
        wait_until(lambda: b"Carrier lost!" in local.text(), 10, "Carrier lost! on the local screen")
        assert ended(program) == 0
        assert local.text().count(b"Carrier lost!") == 1
        assert BANNER.encode() in local.text()[local.text().index(b"Carrier lost!"):]
    finally:
        local.close()
        caller.close()


def caller_gone_before_the_call_leaves_it_local():
    caller = Side()
    caller.hang_up()
    local, program = start(["NOSUCH"], caller)
    try:
        assert ended(program) == 0
        # The reader thread may still be catching up with the program's last output.
        deadline = time.time() + 5
        while b"Pelto v1.2" not in local.text() and time.time() < deadline:
            time.sleep(0.02)
        assert b"File not found: NOSUCH.LZH" in local.text(), local.text()
        assert b"Carrier lost!" not in local.text()
    finally:
        local.close()
        caller.close()


def signal_puts_the_line_back():
    caller = Side(reading=False)
    before = cooked(caller.slave)
    local, program = start(names(3000, 60), caller)
    try:
        stalled(local)
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
            raise AssertionError("SIGTERM did not end the program")
        assert termios.tcgetattr(caller.slave) == before, "the line's settings were not put back"
    finally:
        local.close()
        caller.close()


if __name__ == "__main__":
    Runner().run([
        every_line_reaches_the_caller_in_order,
        hang_up_while_output_waits_ends_the_call,
        caller_gone_before_the_call_leaves_it_local,
        signal_puts_the_line_back,
    ])
