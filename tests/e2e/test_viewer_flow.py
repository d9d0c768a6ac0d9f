"""The whole viewer, end to end: the real binary with its local console in tmux
and the caller on a pseudo-terminal; checks the exact bytes the caller receives."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import BUILD, FIXTURES, Runner, Session  # noqa: E402

BANNER = b"Pelto:  Pelto v1.2 of 04-22-90"
H1 = b" File Name    Length   Method     Date      Time"
C1 = b"    (Enter) or (S)kip, (V)iew"
H2 = b"------------  ------  --------  --------  --------"
C2 = b"  -------------------------"
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
MORE = re.compile(rb"\(-?\d+ left\) More: \(Enter\) or \(Y\)es, \(N\)o, \(NS\)non-stop\? ")
NOT_TEXT = b"\r\nThis is not a text file!\r\n"
ENOUGH = b"You've seen enough.  Please download this file if you want to see more."

MIXED = {
    "README.TXT": b"README.TXT        39    -lh0-   04-22-90  12:34:56",
    "LICENSE.TXT": b"LICENSE.TXT    35823    -lh1-   07-04-91  09:00:00",
    "TRUE.COM": b"TRUE.COM       35664    -lh1-   01-01-90  00:00:00",
    "EMPTY.TXT": b"EMPTY.TXT          0    -lh0-   12-31-92  23:59:58",
    "EOF.TXT": b"EOF.TXT           78    -lh0-   04-22-90  12:34:56",
    "ART.TXT": b"ART.TXT           69    -lh0-   04-22-90  12:34:56",
    "WIDE.TXT": b"WIDE.TXT         309    -lh1-   04-22-90  12:34:56",
    "LONGLINE.TXT": b"LONGLINE.TXT   50200    -lh1-   04-22-90  12:34:56",
    "TABS.TXT": b"TABS.TXT          22    -lh0-   04-22-90  12:34:56",
    "PACKED5.TXT": b"PACKED5.TXT    33236    -lh5-   02-29-00  10:10:10",
    "SUB/DIR/RELN": b"SUB/DIR/RELN   33236    -lh1-   11-11-01  11:11:10",
}
TXT_MEMBERS = [n for n in MIXED if n.endswith(".TXT")]


def member_bytes(archive, name):
    return subprocess.run([os.path.join(BUILD, "lzhcat"), os.path.join(FIXTURES, archive), name],
                          capture_output=True, check=True).stdout


def shown_text(data):
    """What the text filter writes for a plain text member (no control bytes)."""
    out = b""
    for line in data.split(b"\n")[:-1]:
        out += line.replace(b"\r", b"") + b"\r\n"
    return out


def license_lines():
    """LICENSE.TXT of mixed.lzh as the filter writes it, a line each (without CR LF)."""
    return shown_text(member_bytes("mixed.lzh", "LICENSE.TXT")).split(b"\r\n")[:-1]


def filespec_question(default):
    return b"mixed.lzh: View member filespec: (Enter)=" + default + b"? "


def heading(interactive):
    if interactive:
        return b"\r\n" + H1 + C1 + b"\r\n" + H2 + C2 + b"\r\n"
    return b"\r\n" + H1 + b"\r\n" + H2 + b"\r\n"


class Script:
    """Builds the exact transcript the caller must receive, step by step, and
    checks what arrived against it before every answer."""

    def __init__(self, arguments, caller=True, env=None):
        self.session = Session(arguments, caller=caller, env=env)
        self.caller = self.session.caller
        self.expected = b""

    def expect(self, data):
        self.expected += data
        got = self._wait_length(len(self.expected))
        assert got[:len(self.expected)] == self.expected, self._diff(got)

    def walk(self, filespec, first):
        """Past the listing pass: yes to viewing, then the filespec, up to the
        first member's question."""
        self.expected = self.received_through(VIEW_QUESTION)
        self.ask("")
        self.expect(b"\r\n" + filespec_question(b"*.*"))
        self.ask(filespec)
        self.expect(heading(True) + MIXED[first] + b"  Action? ")

    def quit_and_end(self):
        """Q at the member's question, then Enter at the filespec question's
        default none, which ends the archive and the run."""
        self.act("q", b"Quit")
        self.expect(b"\r\n" + filespec_question(b"none"))
        self.ask("")
        self.finish()

    def received_through(self, data):
        """All that arrived up to and including the next data (for parts whose
        exact bytes the test does not model)."""
        end = self.caller.wait_for(data, start=len(self.expected))
        return self.caller.text()[:end]

    def expect_more(self):
        start = len(self.expected)
        self.caller.wait_for(b"non-stop? ", start=start)
        match = MORE.match(self.caller.text(), start)
        assert match, self._diff(self.caller.text())
        self.expected += match.group(0)

    def answer_more(self, keys):
        """Answers the pause; the answer is echoed, then the line is blanked."""
        self.caller.send(keys + "\r")
        self.expect(keys.encode() + b"\r" + b" " * (56 + len(keys)) + b"\r")

    def ask(self, keys):
        """Answers a question read with askLine: echo, then a line break."""
        self.caller.send(keys + "\r")
        self.expect(keys.encode() + b"\r\n")

    def act(self, key, word):
        self.caller.send(key + "\r")
        self.expect(key.encode() + b" [" + word + b"]\r\n")

    def finish(self):
        self.expect(b"\r\n" + BANNER + b"\r\n")
        assert self.session.screen.exit_code() == 0
        assert self.caller.text() == self.expected, self._diff(self.caller.text())
        assert self.session.screen.terminal_restored()

    def _wait_length(self, n, timeout=10):
        import time
        end = time.time() + timeout
        while time.time() < end:
            got = self.caller.text()
            if len(got) >= n or got[:len(got)] != self.expected[:len(got)]:
                return got
            time.sleep(0.02)
        return self.caller.text()

    def _diff(self, got):
        i = 0
        while i < min(len(got), len(self.expected)) and got[i] == self.expected[i]:
            i += 1
        return "differs at %d\nexpected: %r\ngot:      %r" % (i, self.expected[max(0, i - 80):i + 120],
                                                           got[max(0, i - 80):i + 120])

    def close(self):
        self.session.close()


def run_script(arguments, body, env=None):
    script = Script(arguments, env=env)
    try:
        body(script)
    finally:
        script.close()


def listing_pass_then_no():
    def body(s):
        s.expect(heading(False) + b"".join(line + b"\r\n" for line in MIXED.values()))
        s.expect(b"\r\n" + VIEW_QUESTION)
        s.ask("N")
        s.finish()
    run_script(["mixed.lzh"], body)


def enter_enter_walks_every_member_then_none_ends():
    def body(s):
        s.expect(heading(False) + b"".join(line + b"\r\n" for line in MIXED.values()) + b"\r\n" + VIEW_QUESTION)
        s.ask("")
        s.expect(b"\r\n" + filespec_question(b"*.*"))
        s.ask("")
        s.expect(heading(True))
        for line in MIXED.values():
            s.expect(line + b"  Action? ")
            s.caller.send("\r")
            s.expect(b" [Skip]\r\n")
        s.expect(b"\r\n" + filespec_question(b"none"))
        s.ask("")
        s.finish()
    run_script(["mixed.lzh"], body)


def filespecs_txt_nothing_and_q():
    def body(s):
        # Typed ahead of the question, once the listing shows that the line is set
        # up: what comes during the set-up is discarded.
        s.caller.wait_for(H1)
        s.caller.send("\r")
        s.expected = s.received_through(VIEW_QUESTION)
        s.expect(b"\r\n")
        s.expect(b"\r\n" + filespec_question(b"*.*"))
        s.ask("*.txt")
        s.expect(heading(True))
        for name in TXT_MEMBERS:
            s.expect(MIXED[name] + b"  Action? ")
            s.act("s", b"Skip")
        s.expect(b"\r\n" + filespec_question(b"none"))
        s.ask("*.doc")  # matches nothing: no heading, no line
        s.expect(b"\r\n" + filespec_question(b"none"))
        s.ask("q")
        s.finish()
    run_script(["mixed.lzh"], body)


def q_as_first_filespec():
    def body(s):
        s.expected = s.received_through(VIEW_QUESTION)
        s.ask("")
        s.expect(b"\r\n" + filespec_question(b"*.*"))
        s.ask("Q")
        s.finish()
    run_script(["mixed.lzh"], body)


def actions_and_views_of_stored_members():
    readme = shown_text(member_bytes("mixed.lzh", "README.TXT"))
    def body(s):
        s.expected = s.received_through(VIEW_QUESTION)
        s.ask("")
        s.expect(b"\r\n" + filespec_question(b"*.*"))
        s.ask("")
        s.expect(heading(True) + MIXED["README.TXT"] + b"  Action? ")
        s.act("x", b"Type S, V or Q!")
        s.expect(MIXED["README.TXT"] + b"  Action? ")
        s.act("v", b"View")
        s.expect(b"\r\n" + readme + b"\r\n")
        s.expect(heading(True) + MIXED["README.TXT"] + b"  Action? ")
        s.act("R", b"View")
        s.expect(b"\r\n" + readme + b"\r\n" + heading(True) + MIXED["README.TXT"] + b"  Action? ")
        s.caller.send("\r")
        s.expect(b" [Skip]\r\n" + MIXED["LICENSE.TXT"] + b"  Action? ")
        s.act("S", b"Skip")
        s.expect(MIXED["TRUE.COM"] + b"  Action? ")
        s.act("v", b"View")
        s.expected = s.received_through(NOT_TEXT)
        s.expect(b"\r\n" + heading(True) + MIXED["TRUE.COM"] + b"  Action? ")
        s.act("s", b"Skip")
        s.expect(MIXED["EMPTY.TXT"] + b"  Action? ")
        s.act("v", b"View")
        s.expect(b"\r\n\r\n" + heading(True) + MIXED["EMPTY.TXT"] + b"  Action? ")
        s.act("s", b"Skip")
        s.expect(MIXED["EOF.TXT"] + b"  Action? ")
        s.act("v", b"View")
        # The end-of-text byte ends the member; its line is written without a break.
        s.expect(b"\r\nVisible line one\r\nVisible two\r\n" + heading(True) + MIXED["EOF.TXT"] + b"  Action? ")
        s.act("q", b"Quit")
        s.expect(b"\r\n" + filespec_question(b"none"))
        s.ask("packed5.txt")
        s.expect(heading(True) + MIXED["PACKED5.TXT"] + b"  Action? ")
        s.act("v", b"View")
        s.expect(b"\r\nUnknown compression method.\r\n\r\n" + heading(True) + MIXED["PACKED5.TXT"] + b"  Action? ")
        s.quit_and_end()
    run_script(["mixed.lzh"], body)


def lh1_member_in_full_with_pauses():
    text = license_lines()
    def body(s):
        s.walk("license.txt", "LICENSE.TXT")
        s.act("v", b"View")
        s.expect(b"\r\n")
        # After the answer the count is 1; " [View]" and the blank line make 3: 19 lines fill the page.
        s.expect(b"".join(line + b"\r\n" for line in text[:19]))
        s.expect_more()
        s.answer_more("")
        s.expect(b"".join(line + b"\r\n" for line in text[19:40]))
        s.expect_more()
        s.answer_more("ns")
        s.expect(b"".join(line + b"\r\n" for line in text[40:]) + b"\r\n")
        s.expect(heading(True) + MIXED["LICENSE.TXT"] + b"  Action? ")
        s.act("v", b"View")
        s.expect(b"\r\n" + b"".join(line + b"\r\n" for line in text[:19]))
        s.expect_more()
        s.answer_more("n")  # stops the member: no closing blank line
        s.expect(heading(True) + MIXED["LICENSE.TXT"] + b"  Action? ")
        s.quit_and_end()
    run_script(["-M2000", "mixed.lzh"], body)


def ctrl_k_from_the_caller_cancels_a_member():
    def body(s):
        s.walk("license.txt", "LICENSE.TXT")
        # XOFF holds the output at once; the first Ctrl-K only lifts the hold, the second cancels.
        s.caller.send(b"v\r\x13")
        import time
        time.sleep(0.3)
        s.caller.send(b"\x0b\x0b")
        end = s.caller.wait_for(heading(True) + MIXED["LICENSE.TXT"] + b"  Action? ", start=len(s.expected))
        shown = s.caller.text()[len(s.expected):end]
        assert b"More:" not in shown and len(shown) < 3000, shown
        s.expected = s.caller.text()[:end]
        s.quit_and_end()
    run_script(["-L999", "mixed.lzh"], body)


def xoff_holds_output_until_the_next_byte():
    text = shown_text(member_bytes("mixed.lzh", "LICENSE.TXT"))
    def body(s):
        import time
        s.walk("license.txt", "LICENSE.TXT")
        s.caller.send(b"v\r\x13")
        time.sleep(0.5)
        held = len(s.caller.text())
        time.sleep(0.5)
        assert len(s.caller.text()) == held, "output went on under XOFF"
        assert held - len(s.expected) < len(text) // 2, held - len(s.expected)
        s.caller.send(b"a")  # lifts the hold and is not taken as a key
        s.expect(b"v [View]\r\n\r\n" + text + b"\r\n" + heading(True) + MIXED["LICENSE.TXT"] + b"  Action? ")
        s.quit_and_end()
    run_script(["-L999", "-M999", "mixed.lzh"], body)


def many_members_pause_and_no_ends_listing():
    def body(s):
        lines = [b"NOTE%02d.TXT" % n for n in range(1, 19)]
        s.expect(heading(False))
        for name in lines:
            s.caller.wait_for(name + b" ", start=len(s.expected))
            got = s.caller.text()
            end = got.index(b"\r\n", len(s.expected)) + 2
            assert got[len(s.expected):].startswith(name)
            s.expected = got[:end]
        s.expect_more()
        s.answer_more("n")
        s.expect(b"\r\n" + VIEW_QUESTION)
        assert b"NOTE19" not in s.caller.text()
        s.ask("n")
        s.finish()
    run_script(["many.lzh"], body)


def allowance_used_up_winds_the_run_down():
    text = license_lines()
    def body(s):
        s.walk("license.txt", "LICENSE.TXT")
        s.act("v", b"View")
        s.expect(b"\r\n" + b"".join(line + b"\r\n" for line in text[:5]))
        s.expect(b"\r\n" + ENOUGH + b"\r\n")
        # The rest of the call: the filespec loop ends, the next archive shows only its name.
        s.expect(b"\r\nmixed.lzh\r\n")
        s.expect(b"\r\n\r\n\r\nmixed.lzh\r\n")
        s.finish()
    run_script(["-M5", "mixed.lzh", "mixed.lzh"], body)


def caller_hangs_up_during_a_view():
    session = Session(["-L999", "mixed.lzh", "many.lzh"])
    try:
        caller = session.caller
        caller.wait_for(VIEW_QUESTION)
        caller.send("\r")
        caller.wait_for(filespec_question(b"*.*"))
        caller.send("license.txt\r")
        caller.wait_for(b"Action? ")
        caller.send(b"v\r\x13")  # hold the output, then hang up while it waits
        session.wait_local("Action? v [View]")
        caller.hang_up()
        session.wait_local("Carrier lost!")
        assert session.screen.exit_code(timeout=10) == 0
        rows = "\n".join(session.screen.rows())
        assert "Pelto:  Pelto v1.2 of 04-22-90" in rows, rows
        assert "NOTE01" not in rows, rows
        assert session.screen.terminal_restored()
    finally:
        session.close()


def damaged_and_missing_archives():
    directory = tempfile.mkdtemp(prefix="pelto-dir-")
    os.mkdir(os.path.join(directory, "box.lzh"))
    def body(s):
        s.expect(heading(False) + b"EDGE200.TXT      410    -lh1-   04-22-90  12:34:56\r\nInvalid file Header\r\n")
        s.expect(b"\r\n" + VIEW_QUESTION)
        s.ask("n")
        s.expect(heading(False) + b"LICENSE.TXT    35823    -lh1-   04-22-90  12:34:56\r\n\r\n" + VIEW_QUESTION)
        s.ask("")
        s.expect(b"\r\ntruncated.lzh: View member filespec: (Enter)=*.*? ")
        s.ask("")
        s.expect(heading(True) + b"LICENSE.TXT    35823    -lh1-   04-22-90  12:34:56  Action? ")
        s.act("v", b"View")
        # The packed data ends early: the text stops there and the question comes back.
        got = s.caller.wait_for(b"LICENSE.TXT    35823    -lh1-   04-22-90  12:34:56  Action? ",
                                start=len(s.expected))
        s.expected = s.caller.text()[:got]
        s.act("q", b"Quit")
        s.expect(b"\r\ntruncated.lzh: View member filespec: (Enter)=none? ")
        s.ask("")
        s.expect(b"\r\n" + VIEW_QUESTION)  # empty.lzh: no heading, no line
        s.ask("n")
        # The directory exists but does not open: the report is local only.
        s.expect(b"\r\n" + VIEW_QUESTION)
        s.ask("n")
        s.expect(b"File not found: NOSUCH.LZH\r\n")
        s.finish()
    try:
        run_script(["-L999", "invalid-header.lzh", "truncated.lzh", "empty.lzh",
                    os.path.join(directory, "box.lzh"), "NOSUCH"], body, env={"RETRY_COUNT": "1"})
    finally:
        os.rmdir(os.path.join(directory, "box.lzh"))
        os.rmdir(directory)


def local_only_run_shows_the_same():
    session = Session(["mixed.lzh"], caller=False)
    try:
        session.wait_local("View text files in this .LZH file: (Enter)=yes?")
        rows = session.screen.rows()
        for line in MIXED.values():
            assert line.decode() in rows, rows
        session.screen.send("n", "Enter")
        assert session.screen.exit_code() == 0
        assert "Pelto:  Pelto v1.2 of 04-22-90" in session.screen.rows()
    finally:
        session.close()


def local_keys_answer_while_a_caller_is_on():
    session = Session(["mixed.lzh"])
    try:
        session.caller.wait_for(VIEW_QUESTION)
        session.screen.send("n", "Enter")  # the sysop answers; the caller sees the echo
        session.caller.wait_for(VIEW_QUESTION + b"n\r\n\r\n" + BANNER)
        assert session.screen.exit_code() == 0
    finally:
        session.close()


Runner().run([
    listing_pass_then_no,
    enter_enter_walks_every_member_then_none_ends,
    filespecs_txt_nothing_and_q,
    q_as_first_filespec,
    actions_and_views_of_stored_members,
    lh1_member_in_full_with_pauses,
    ctrl_k_from_the_caller_cancels_a_member,
    xoff_holds_output_until_the_next_byte,
    many_members_pause_and_no_ends_listing,
    allowance_used_up_winds_the_run_down,
    caller_hangs_up_during_a_view,
    damaged_and_missing_archives,
    local_only_run_shows_the_same,
    local_keys_answer_while_a_caller_is_on,
])
