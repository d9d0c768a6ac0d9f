"""Hostile callers on the serial line (a pseudo-terminal): floods of random bytes
while output runs and at a question, the end-marker byte 227, XOFF and then a
hang-up, Ctrl-K storms. The program stays in charge: it ends, exits 0, puts both
terminals back, and nothing the caller types reaches the local terminal as a
control sequence."""
import os
import pty
import random
import re
import select
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import BUILD, FIXTURES, PELTO, PtyEnd, Runner, wait_until, without_methods_note  # noqa: E402

BANNER = b"Pelto:  Pelto v1.2 of 04-22-90"
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
XOFF, CTRL_K, CTRL_C = b"\x13", b"\x0b", b"\x03"
# Everything the local terminal driver itself writes: cursor moves, colours, the
# scrolling region, line wrap off and on, clearing; and line feeds to scroll.
DRIVER_SEQUENCE = re.compile(rb"\x1b\[(?:\d+;\d+H|0m|0;7m|0;(?:1;)?(?:5;)?3\d;4\dm|\d+;\d+r|r|\?7[hl]|2J|H)")


def Pty(reading=True):
    return PtyEnd(reading, cooked=True, nonblocking=True)


def local_leaks(data):
    """What in the local terminal's stream is not the driver's own: control bytes,
    unknown escape sequences, C1 controls, text that is not UTF-8."""
    problems = []
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0x1B:
            match = DRIVER_SEQUENCE.match(data, i)
            if not match:
                problems.append((i, data[i:i + 12]))
                i += 1
                continue
            i = match.end()
        elif b == 0x0A:
            i += 1
        elif b < 0x20 or b == 0x7F:
            problems.append((i, data[i:i + 1]))
            i += 1
        else:
            length = 1 if b < 0x80 else 2 if b >> 5 == 6 else 3 if b >> 4 == 14 else 4 if b >> 3 == 30 else 0
            try:
                char = data[i:i + length].decode("utf-8") if length else None
            except UnicodeDecodeError:
                char = None
            if char is None or 0x80 <= ord(char) <= 0x9F:
                problems.append((i, data[i:i + 4]))
                i += 1
            else:
                i += length
    return problems


class Call:
    """The real binary with its local console on one pseudo-terminal and the
    caller's line (COMDEVICE, -P1) on another."""

    def __init__(self, arguments, caller_reads=True, local_reads=True, before_start=None):
        self.local = Pty(reading=local_reads)
        self.caller = Pty(reading=caller_reads)
        if before_start:
            before_start(self.local)
        env = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMDEVICE=self.caller.path)
        self.program = subprocess.Popen([PELTO, "-P1"] + arguments, stdin=self.local.slave,
                                        stdout=self.local.slave, stderr=subprocess.PIPE, env=env,
                                        cwd=FIXTURES, start_new_session=True)
        wait_until(lambda: not self.caller.restored(), 5, "the program to open the line")

    def received(self):
        return self.caller.bytes()

    def wait_caller(self, expected, timeout=10, start=0):
        wait_until(lambda: expected in self.received()[start:], timeout, "the caller to get %r" % expected)
        return self.received().index(expected, start) + len(expected)

    def ended(self, timeout):
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %d s" % timeout)

    def check_ends_clean(self, timeout=10, banner=True):
        assert self.ended(timeout) == 0
        if banner:
            # Bytes the caller sent after the end may come back: once the line's own
            # settings are put back, its echo answers them.
            wait_until(lambda: b"\r\n" + BANNER + b"\r\n" in self.received(), 5,
                       "the banner; the caller got %r" % self.received()[-300:])
        time.sleep(0.1)  # the last local output
        leaks = local_leaks(self.local.bytes())
        assert not leaks, "not the terminal driver's own: %r" % leaks[:5]
        assert self.local.restored(), "the local terminal's settings were not put back"
        assert self.caller.restored(), "the serial device's settings were not put back"
        err = self.program.stderr.read()
        assert without_methods_note(err) == b"", err

    def close(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self.program.stderr.close()
        self.local.close()
        self.caller.close()


def answer_until_ended(call, replies, timeout=20):
    """Answers whatever question stands at the end of the caller's text until the
    program ends. replies: (ending of the question, answer) pairs."""
    answered = 0
    end = time.time() + timeout
    while time.time() < end:
        if call.program.poll() is not None:
            return
        text = call.received()
        if len(text) > answered:
            for ending, reply in replies:
                if text.endswith(ending):
                    answered = len(text)
                    call.caller.send(reply)
                    break
        time.sleep(0.02)
    raise AssertionError("the call did not end\n%r" % call.received()[-300:])


QUIT_EVERYTHING = [(b"Action? ", b"q\r"), (b"(Enter)=none? ", b"\r"), (b"(Enter)=*.*? ", b"q\r"),
                   (b"non-stop? ", b"n\r"), (VIEW_QUESTION, b"n\r")]


def start_long_view(call):
    """Typed ahead: yes, all members, View, non-stop; the big text then streams.
    Typed once the listing has begun: keys that come while the line is set up are
    discarded."""
    call.wait_caller(b" File Name")
    call.caller.send(b"\r\rv\rns\r")
    start = call.wait_caller(b"Action? v [View]\r\n")
    call.wait_caller(b"\r\n", start=start + 20000)
    return start


def view_transcript(flood):
    """The caller's text of one long view, from the member's line to the end of
    the call, with the flood (if any) sent while the text streams."""
    call = Call(["-M29000", "big-lh1.lzh"])
    try:
        if flood:
            # The caller stops reading 200 KB into the view and reads nothing while it
            # floods: the view then cannot end before the flood does, however fast it
            # runs, however late the test comes to it and however slowly the flood goes in.
            call.caller.read_most = len(call.received()) + 200000
        start = start_long_view(call)
        if flood:
            assert call.caller.send(flood) == len(flood)
            # The flood came while the text was still streaming.
            assert call.program.poll() is None, "the view ended before the flood did"
            call.caller.read_most = None
            call.caller.send(b" ")  # lifts a hold that the flood's last XOFF may have left
        call.check_ends_clean(timeout=30)
        return call.received()[start:]
    finally:
        call.close()


def random_flood_while_output_runs():
    # Line noise of every value: whatever it answers, the call ends cleanly.
    call = Call(["-T2", "-M32767", "big-lh1.lzh"])
    try:
        start_long_view(call)
        flood = random.Random(1990).randbytes(10 ** 6)
        call.caller.send(flood, alive=lambda: call.program.poll() is None)
        # Whatever the flood answered, Ctrl-C at the next question ends the call.
        end = time.time() + 10
        while call.program.poll() is None and time.time() < end:
            call.caller.send(CTRL_C, timeout=0.2)
            time.sleep(0.2)
        # A Ctrl-K of the flood may discard the caller's last queued lines, banner
        # and all; the local screen shows the end.
        call.check_ends_clean(timeout=1, banner=False)
        assert BANNER in call.local.bytes()
    finally:
        call.close()


def flood_without_ctrl_k_leaves_the_text_intact():
    # Without Ctrl-K nothing in a flood may stop or change the text: XOFF holds it
    # until the next byte, the rest waits in the receive ring or is dropped. The
    # allowance then ends the call at the same line as without the flood.
    # Small enough to be taken while the text still streams, as fast as it goes
    # (a long allowance, below the 30000 lines after which a non-stop view pauses
    # again, gives it the most time), and still hundreds of times
    # what the receive ring holds.
    flood = bytes(b for b in random.Random(2718).randbytes(10 ** 5) if b != 0x0B)
    quiet = view_transcript(b"")
    noisy = view_transcript(flood)
    assert b"You've seen enough." in quiet
    assert noisy == quiet, "the text differs after %d bytes" % next(
        i for i in range(min(len(quiet), len(noisy))) if quiet[i] != noisy[i])


def random_flood_at_a_question():
    call = Call(["mixed.lzh"])
    try:
        call.wait_caller(VIEW_QUESTION)
        call.caller.send(b"\r")
        question = call.wait_caller(b"mixed.lzh: View member filespec: (Enter)=*.*? ")
        # Anything but the keys that end a line, erase, cancel, hold or end the call.
        banned = set(b"\x02\x03\x08\x0b\x0d\x13\x7f")
        junk = bytes(b for b in random.Random(422).randbytes(10 ** 6) if b not in banned)
        assert call.caller.send(junk) == len(junk)
        time.sleep(0.5)
        assert call.program.poll() is None
        call.caller.send(b"\r")
        answer_until_ended(call, QUIT_EVERYTHING)
        call.check_ends_clean()
        echo = call.received()[question:].split(b"\r\n\r\n", 1)[0].replace(b"\r\n", b"")
        # The line takes at most 255 characters (ASCII's printable ones and code
        # page 437's 80h-FEh but the end marker E3h), in the order they came.
        assert 0 < len(echo) <= 255, len(echo)

        def typed(c):
            return 0x20 <= c <= 0x7E or (0x80 <= c <= 0xFE and c != 0xE3)
        assert all(typed(c) for c in echo), echo
        printable = bytes(c for c in junk if typed(c))
        at = 0
        for c in echo:
            at = printable.index(c, at) + 1
    finally:
        call.close()


def escape_sequences_typed_by_the_caller_stay_text():
    call = Call(["mixed.lzh"])
    try:
        call.wait_caller(VIEW_QUESTION)
        # The local screen is drawn by a writer of its own, which may still be behind.
        wait_until(lambda: VIEW_QUESTION in call.local.bytes(), 10, "the question on the local screen")
        shown_from = len(call.local.bytes())
        # A window title, a screen clear, a reset, a C1 CSI, a device control string.
        call.caller.send(b"\x1b]0;PWNED\x07\x1b[2J\x1bc\x9b31m\x1bP+q\x1b\\\r")
        call.wait_caller(b"mixed.lzh: View member filespec: (Enter)=*.*? ")
        call.caller.send(b"q\r")
        call.check_ends_clean()
        # The CSI sequence (a cursor or function key's shape) is dropped whole; of
        # the others only the printable characters after the ESC are echoed, as
        # text. 9Bh is code page 437's cent sign: the caller's own byte comes back
        # to it, and the local screen shows the glyph.
        assert b"]0;PWNEDc\x9b31mP+q\\" in call.received()
        local = call.local.bytes()[shown_from:]
        assert b"]0;PWNED" in local and b"\x1b]" not in local and b"\x1bc" not in local
        assert b"\x1b[2J" not in local and b"\x07" not in local and b"\x1bP" not in local
    finally:
        call.close()


def the_leak_check_itself_sees_leaks():
    driver = b"\x1b[1;1H\x1b[0;7m Pelto \x1b[0m\x1b[1;23r\n\xe2\x94\x82"
    assert local_leaks(driver) == []
    for leak in (b"\x1b]0;x\x07", b"\x1bc", b"\x07", b"\xc2\x9b", b"\x9b", b"\x1b[6n", b"\x7f"):
        assert local_leaks(driver + leak), leak


def end_marker_bytes_are_never_keys():
    call = Call(["-M32767", "mixed.lzh"])
    try:
        call.wait_caller(VIEW_QUESTION)
        call.caller.send(b"\xe3" * 1000 + b"\r")
        # Exactly as after a plain Enter: nothing echoed, the call goes on.
        call.wait_caller(b"mixed.lzh: View member filespec: (Enter)=*.*? ")
        tail = call.received()[call.received().index(VIEW_QUESTION) + len(VIEW_QUESTION):]
        assert tail == b"\r\n\r\nmixed.lzh: View member filespec: (Enter)=*.*? ", tail
        call.caller.send(b"\xe3" * 500 + b"license.txt\xe3\r")
        call.wait_caller(b"LICENSE.TXT    35823    -lh1-   07-04-91  09:00:00  Action? ")
        # While the member streams, more of them: they neither stop it nor end the call.
        call.caller.send(b"v\r" + b"\xe3" * 2000 + b"ns\r")
        viewed = call.wait_caller(b" [View]\r\n")
        call.wait_caller(b"Action? ", start=viewed, timeout=15)
        call.caller.send(b"\r")
        call.wait_caller(b"View member filespec: (Enter)=none? ", start=viewed)
        call.caller.send(b"\r")
        call.check_ends_clean()
        text = call.received()
        licence = subprocess.run([os.path.join(BUILD, "lzhcat"), os.path.join(FIXTURES, "mixed.lzh"),
                                  "LICENSE.TXT"], capture_output=True, check=True).stdout
        last_line = licence.rstrip(b"\r\n").rsplit(b"\n", 1)[1].rstrip(b"\r")
        assert last_line + b"\r\n" in text, "the member was cut short"
        assert b"Carrier lost!" not in text and b"Time limit" not in text
    finally:
        call.close()


def xoff_then_hang_up_during_output():
    call = Call(["-M29000", "big-lh1.lzh"])
    try:
        # The caller stops reading 200 KB into the view until the XOFF is sent, so
        # that the view (and the allowance, which would end the call) is not over
        # first however late the test thread comes.
        call.caller.read_most = len(call.received()) + 200000
        start_long_view(call)
        call.caller.send(XOFF)
        call.caller.read_most = None
        # Output stops (what was already queued may still arrive).
        time.sleep(0.5)
        held = len(call.received())
        time.sleep(0.5)
        assert len(call.received()) == held, "output went on under XOFF"
        assert call.program.poll() is None
        call.caller.hang_up()
        hung_up = time.time()
        assert call.ended(5) == 0
        assert time.time() - hung_up < 5
        wait_until(lambda: b"Carrier lost!" in call.local.bytes(), 2, "Carrier lost! on the local screen")
        leaks = local_leaks(call.local.bytes())
        assert not leaks, leaks[:5]
        assert call.local.restored()
    finally:
        call.close()


def quiet_caller(call, quiet=1.0, timeout=20):
    """Until nothing has reached the caller for a moment: where the call stands."""
    last, since, end = -1, time.time(), time.time() + timeout
    while time.time() < end:
        now = len(call.received())
        if now != last:
            last, since = now, time.time()
        elif time.time() - since > quiet:
            return now
        time.sleep(0.02)
    raise AssertionError("the caller's line never went quiet")


def ctrl_k_storms_in_output_and_at_a_question():
    call = Call(["-M29000", "big-lh1.lzh"])
    try:
        # The caller stops reading 200 KB into the view, so that the view, which
        # runs at tens of MB/s, is still on when the storm comes, however late.
        call.caller.read_most = len(call.received()) + 200000
        view = start_long_view(call)
        for _ in range(300):
            call.caller.send(CTRL_K)
            time.sleep(0.003)
        call.caller.read_most = None
        # The view is cancelled and the member's question comes again. The storm's
        # last keys may come while the listing and the question are still queued,
        # and throw them away as any Ctrl-K does, or even stop the walk before the
        # member's question, which leaves the archive's last one: where the call
        # stands is known by the answers below, not by the questions' text.
        at_question = quiet_caller(call)
        assert at_question - view < 1000000, "the member was not cancelled"
        assert call.program.poll() is None
        for _ in range(300):
            call.caller.send(CTRL_K)
        time.sleep(0.3)
        assert call.received()[at_question:] == b"", "a Ctrl-K at a question showed something"
        assert call.program.poll() is None
        call.caller.send(b"\r")
        wait_until(lambda: b"(Enter)=none? " in call.received()[at_question:] or call.program.poll() is not None,
                   10, "the archive's last question or the end")
        if b"(Enter)=none? " in call.received()[at_question:]:
            assert call.received()[at_question:].startswith(b" [Skip]\r\n"), call.received()[at_question:]
            call.caller.send(b"\r")
        call.check_ends_clean()
    finally:
        call.close()


if __name__ == "__main__":
    Runner().run([
        random_flood_while_output_runs,
        flood_without_ctrl_k_leaves_the_text_intact,
        random_flood_at_a_question,
        escape_sequences_typed_by_the_caller_stay_text,
        the_leak_check_itself_sees_leaks,
        end_marker_bytes_are_never_keys,
        xoff_then_hang_up_during_output,
        ctrl_k_storms_in_output_and_at_a_question,
    ])
