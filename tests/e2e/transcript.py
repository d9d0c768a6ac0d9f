"""What a caller of the end-to-end tests receives, line by line: the listing's
heading and lines, a member's text as the filter shows it, and a transcript
that checks the caller's bytes as they come, in full."""
import time

from pelto_e2e import Session

BANNER = b"Pelto:  Pelto v1.2 of 04-22-90"
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "


def listing_line(name, size, method, date, clock):
    # A length of more than 7 digits takes the blanks before the method, all but one.
    length = str(size).encode()
    blanks = b" " * (max(1, 11 - len(length)) if len(length) > 7 else 4)
    return name.ljust(12)[:12] + b" " + length.rjust(7) + blanks + method + b"   " + date + b"  " + clock


def heading(interactive):
    h1 = b" File Name    Length   Method     Date      Time"
    h2 = b"------------  ------  --------  --------  --------"
    if interactive:
        return b"\r\n" + h1 + b"    (Enter) or (S)kip, (V)iew\r\n" + h2 + b"  -------------------------\r\n"
    return b"\r\n" + h1 + b"\r\n" + h2 + b"\r\n"


def shown_text(data):
    """The text filter's lines: CR dropped, each line ended by CR LF, the last one too."""
    return b"".join(line.replace(b"\r", b"") + b"\r\n" for line in data.split(b"\n"))


class Transcript:
    def __init__(self, session):
        self.session = session
        self.caller = session.caller
        self.expected = b""

    def expect(self, data, timeout=10):
        self.expected += data
        end = time.time() + timeout
        while time.time() < end:
            got = self.caller.text()
            if len(got) >= len(self.expected) or got != self.expected[:len(got)]:
                break
            time.sleep(0.02)
        got = self.caller.text()
        assert got[:len(self.expected)] == self.expected, self.diff(got)

    def answer(self, keys, echo):
        self.caller.send(keys + "\r")
        self.expect(echo)

    def finish(self):
        self.expect(b"\r\n" + BANNER + b"\r\n")
        assert self.session.screen.exit_code() == 0
        assert self.caller.text() == self.expected, self.diff(self.caller.text())

    def diff(self, got):
        i = 0
        while i < min(len(got), len(self.expected)) and got[i] == self.expected[i]:
            i += 1
        return "differs at %d\nexpected: %r\ngot:      %r" % (i, self.expected[max(0, i - 80):i + 120],
                                                           got[max(0, i - 80):i + 120])


def run(env, body, archive, cwd=None):
    session = Session(["-L999", "-M999", archive], env=env, cwd=cwd)
    try:
        body(Transcript(session))
    finally:
        session.close()
