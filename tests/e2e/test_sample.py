"""The sample archive that `make run` opens says in its README.TXT what it holds
and how to drive the viewer; every one of those claims, on the real binary with
the caller on a pseudo-terminal."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import BUILD, Runner, Session  # noqa: E402

SOURCE = os.environ.get("PELTO_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLES = os.path.abspath(os.path.join(SOURCE, "samples"))
ARCHIVE = os.path.join(SAMPLES, "DEMO.LZH")
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
FILESPEC = b"DEMO.LZH: View member filespec: (Enter)="
MORE = b"(NS)non-stop? "
NOT_TEXT = b"\r\nThis is not a text file!\r\n"
ROW = re.compile(rb"^(\S+) +(\d+) +(-lh.-) ", re.M)


def member(name):
    return subprocess.run([os.path.join(BUILD, "lzhcat"), ARCHIVE, name], capture_output=True,
                          check=True).stdout


def shown(data):
    """A text member as the filter writes it: CR dropped, each line ended by CR LF."""
    return b"".join(line.replace(b"\r", b"") + b"\r\n" for line in data.split(b"\n")[:-1])


class Call:
    """The sample on the command line, the caller past the listing and the view
    question, at the filespec question."""

    def __init__(self, *options):
        self.session = Session([*options, "DEMO.LZH"], cwd=SAMPLES)
        self.caller = self.session.caller
        self.at = self.caller.wait_for(VIEW_QUESTION)
        self.listing = self.caller.text()[:self.at]
        self.send("\r", FILESPEC)

    def send(self, keys, until, timeout=10):
        self.caller.send(keys)
        end = self.caller.wait_for(until, timeout=timeout, start=self.at)
        got = self.caller.text()[self.at:end]
        self.at = end
        return got

    def action(self, name):
        """Past the filespec question with the member's name, at its Action?."""
        return self.send(name + "\r", b"  Action? ")

    def end(self):
        """Q, then Enter at the filespec question: the run ends."""
        self.send("q\r", FILESPEC + b"none? ")
        self.send("\r", b"Pelto v1.2")
        assert self.session.screen.exit_code() == 0
        self.session.close()


def the_listing_holds_what_the_readme_names():
    call = Call()
    try:
        rows = {name: (int(length), method) for name, length, method in ROW.findall(call.listing)}
        assert rows == {
            b"README.TXT": (len(member("README.TXT")), b"-lh0-"),
            b"HISTORY.TXT": (len(member("HISTORY.TXT")), b"-lh1-"),
            b"BOXART.TXT": (len(member("BOXART.TXT")), rows.get(b"BOXART.TXT", (0, b""))[1]),
            b"DEMO.COM": (len(member("DEMO.COM")), rows.get(b"DEMO.COM", (0, b""))[1]),
        }, rows
        readme = member("README.TXT")
        for name in (b"README.TXT", b"HISTORY.TXT", b"BOXART.TXT", b"DEMO.COM"):
            assert b"\n  " + name.ljust(12) + b" " in readme, name
        call.action("*.*")
        call.send("s\r", b"  Action? ")
        call.send("s\r", b"  Action? ")
        call.send("s\r", b"  Action? ")
        call.end()
    finally:
        call.session.close()


def readme_is_shown_as_it_is_stored():
    """V views; the text is the stored member's, whole, within one page."""
    call = Call()
    try:
        call.action("readme.txt")
        got = call.send("v\r", b"  Action? ")
        assert got.startswith(b"v [View]\r\n\r\n" + shown(member("README.TXT"))), got
        assert MORE not in got
        call.end()
    finally:
        call.session.close()


def history_pages_and_the_more_answers_work():
    """-lh1-, long enough to page; at More: Enter gives the next page, NS the rest
    without pauses, N stops the member."""
    text = shown(member("HISTORY.TXT")).split(b"\r\n")[:-1]
    assert len(text) > 2 * 22, len(text)
    call = Call()
    try:
        call.action("history.txt")
        first = call.send("v\r", MORE)
        assert text[18] + b"\r\n" in first and text[19] not in first, first
        second = call.send("\r", MORE)
        assert text[19] + b"\r\n" in second and text[39] + b"\r\n" in second, second
        rest = call.send("ns\r", b"  Action? ")
        assert MORE not in rest and text[-1] + b"\r\n" in rest, rest
        call.send("v\r", MORE)
        stopped = call.send("n\r", b"  Action? ")
        assert text[19] not in stopped, stopped
        call.end()
    finally:
        call.session.close()


def boxart_is_shown_with_the_pc_box_characters():
    data = member("BOXART.TXT")
    boxes = {0xC9, 0xCD, 0xBB, 0xBA, 0xCC, 0xCB, 0xB9, 0xC8, 0xCA, 0xBC}
    assert boxes <= set(data), sorted(set(data))
    call = Call()
    try:
        call.action("boxart.txt")
        got = call.send("v\r", b"  Action? ")
        assert got.startswith(b"v [View]\r\n\r\n" + shown(data)), got
        assert NOT_TEXT not in got
        call.end()
    finally:
        call.session.close()


def the_program_is_refused_as_text():
    """Nothing of DEMO.COM is shown: the refusal comes at once."""
    call = Call()
    try:
        call.action("demo.com")
        got = call.send("v\r", b"  Action? ")
        assert got.startswith(b"v [View]\r\n\r\n" + NOT_TEXT), got
        call.end()
    finally:
        call.session.close()


def enter_skips_and_q_quits():
    call = Call()
    try:
        call.action("*.*")
        got = call.send("\r", b"  Action? ")
        assert got.startswith(b" [Skip]\r\n") and b"HISTORY.TXT" in got, got
        got = call.send("q\r", FILESPEC)
        assert got.startswith(b"q [Quit]\r\n") and b"BOXART.TXT" not in got, got
        call.send("\r", b"Pelto v1.2")
        assert call.session.screen.exit_code() == 0
    finally:
        call.session.close()


def ctrl_k_stops_what_is_shown():
    """XOFF holds the view of HISTORY.TXT where it stands; the first Ctrl-K lifts
    the hold, the second stops the member."""
    text = shown(member("HISTORY.TXT"))
    call = Call("-L999")
    try:
        call.action("history.txt")
        call.caller.send(b"v\r\x13")
        time.sleep(0.3)
        got = call.send(b"\x0b\x0b", b"  Action? ")
        assert text.split(b"\r\n")[-2] not in got and MORE not in got, got
        call.end()
    finally:
        call.session.close()


if __name__ == "__main__":
    Runner().run([
        the_listing_holds_what_the_readme_names,
        readme_is_shown_as_it_is_stored,
        history_pages_and_the_more_answers_work,
        boxart_is_shown_with_the_pc_box_characters,
        the_program_is_refused_as_text,
        enter_skips_and_q_quits,
        ctrl_k_stops_what_is_shown,
    ])
