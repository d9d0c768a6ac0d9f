"""Archives of today end to end: with LZHMETHODS=all a level-2 -lh5- member is
listed and viewed by a caller byte-exact through the text filter, and a directory
entry says what it is; without it the same archive reads as before (level-0
headers only: the level-2 header is invalid)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures"))
from lzh_build import level2_header  # noqa: E402
from pelto_e2e import BUILD, FIXTURES, Runner, Session, wait_until  # noqa: E402
from transcript import BANNER, VIEW_QUESTION, heading, listing_line, run as run_in, shown_text  # noqa: E402

ARCHIVE = "newer.lzh"


def run(env, body, archive=ARCHIVE, cwd=None):
    run_in(env, body, archive, cwd)


README = listing_line(b"README.TXT", 36, b"-lh0-", b"04-22-90", b"12:36:44")
DIRECTORY = listing_line(b"DOC\\", 0, b"-lhd-", b"04-22-90", b"12:36:44")
NEWS = listing_line(b"DOC\\NEWS.TXT", 2776, b"-lh5-", b"01-01-00", b"12:30:30")  # a Unix time, in UTC here


def news_bytes():
    """The member as the independent extractor gives it (lzhcat where it is missing)."""
    path = os.path.join(FIXTURES, ARCHIVE)
    if shutil.which("lhasa"):
        data = subprocess.run(["lhasa", "pq", path, "DOC/NEWS.TXT"], capture_output=True, check=True).stdout
    else:
        data = subprocess.run([os.path.join(BUILD, "lzhcat"), "-m", "3", path], capture_output=True,
                              check=True).stdout
    assert len(data) == 2776, len(data)
    return data


def every_level_viewed_with_lzhmethods_all():
    news = shown_text(news_bytes())
    question = b"newer.lzh: View member filespec: (Enter)=%s? "

    def body(t):
        t.expect(heading(False) + README + b"\r\n" + DIRECTORY + b"\r\n" + NEWS + b"\r\n")
        t.expect(b"\r\n" + VIEW_QUESTION)
        t.answer("", b"\r\n")
        t.expect(b"\r\n" + question % b"*.*")
        t.answer("", b"\r\n")
        t.expect(heading(True) + README + b"  Action? ")
        t.answer("s", b"s [Skip]\r\n")
        t.expect(DIRECTORY + b"  Action? ")
        t.answer("v", b"v [View]\r\n")
        t.expect(b"\r\nThis is a directory: it holds no text.\r\n\r\n" + heading(True) + DIRECTORY + b"  Action? ")
        t.answer("s", b"s [Skip]\r\n")
        t.expect(NEWS + b"  Action? ")
        t.answer("v", b"v [View]\r\n")
        t.expect(b"\r\n" + news + b"\r\n" + heading(True) + NEWS + b"  Action? ")
        t.answer("q", b"q [Quit]\r\n")
        t.expect(b"\r\n" + question % b"none")
        t.answer("", b"\r\n")
        t.finish()
    run({"LZHMETHODS": "all", "TZ": "UTC0"}, body)


def without_it_level_zero_reading_as_before():
    # The level-1 entry reads as a level-0 header with an empty name; the level-2
    # header's first byte (4) is no size a level-0 header can have.
    unnamed = listing_line(b"", 0, b"-lhd-", b"04-22-90", b"12:36:44")

    def body(t):
        t.expect(heading(False) + README + b"\r\n" + unnamed + b"\r\nInvalid file Header\r\n")
        t.expect(b"\r\n" + VIEW_QUESTION)
        t.answer("n", b"n\r\n")
        t.finish()
    run({"TZ": "UTC0"}, body)


def the_end_says_which_archives_lzhmethods_all_would_show():
    """Without the variable, after the run (below the restored screen, on standard
    error) a line for each archive that held a header level or a method that
    LZHMETHODS=all shows, and none for an archive of level 0, -lh0- and -lh1-;
    with the variable, no such line."""
    hint = "pelto: %s holds headers or methods that LZHMETHODS=all shows"
    folder = tempfile.mkdtemp(prefix="pelto-level2-")
    # Its first header is of level 2: "Invalid file Header" at once without the variable.
    level2 = os.path.join(folder, "level2.lzh")
    with open(level2, "wb") as out:
        out.write(level2_stored(b"a.txt", 0) + b"\0")
    archives = ["newer.lzh", "edge200.lzh", "mixed.lzh", level2]
    # With a caller's line open the line is left out: it is for the console, and
    # on an inetd-style host standard error is the caller's socket.
    for env, caller, named in (({}, False, ["newer.lzh", "mixed.lzh", level2]), ({"LZHMETHODS": "all"}, False, []),
                               ({}, True, [])):
        session = Session(archives, caller=caller, env=env)
        try:
            at = 0
            for answered in range(len(archives)):
                if caller:
                    at = session.caller.wait_for(VIEW_QUESTION, start=at)
                    session.caller.send("n\r")
                else:
                    # The questions answered have scrolled into the pane's history.
                    def asked():
                        shown = session.screen.tmux("capture-pane", "-p", "-S", "-", "-E", "-").split("\n")
                        return sum(r.rstrip().endswith("(Enter)=yes?") or "(Enter)=yes? n" in r for r in shown)
                    wait_until(lambda: asked() > answered, 10, "question %d" % answered)
                    session.screen.send("n", "Enter")
            assert session.screen.exit_code() == 0
            # The status label stays on its row; the lines come below the banner.
            rows = [row.rstrip() for row in session.screen.rows() if row.strip() not in ("", "Pelto")]
            banner = max(i for i, row in enumerate(rows) if row.startswith(BANNER.decode()))
            # A line longer than the screen is wrapped there.
            assert "".join(rows[banner + 1:]) == "".join(hint % name for name in named), (env, rows[banner:])
        finally:
            session.close()
    shutil.rmtree(folder)


def an_inetd_caller_gets_nothing_after_the_banner():
    """inetd puts the caller's socket on standard input, output and error: the
    line for the console must not reach the caller."""
    import socket
    ours, theirs = socket.socketpair()
    env = dict(os.environ, COMDEVICE="fd:0", COMPROTOCOL="raw")
    env.pop("LZHMETHODS", None)
    program = subprocess.Popen([os.path.join(BUILD, "pelto"), "-P1", "mixed.lzh"], stdin=theirs.fileno(),
                               stdout=theirs.fileno(), stderr=theirs.fileno(), env=env, cwd=FIXTURES)
    theirs.close()
    ours.settimeout(0.2)
    data = b""
    answered = False
    end = time.time() + 20
    try:
        while time.time() < end:
            try:
                chunk = ours.recv(65536)
                if not chunk:
                    break
                data += chunk
            except socket.timeout:
                pass
            if not answered and VIEW_QUESTION in data:
                ours.sendall(b"n\r")
                answered = True
        assert program.wait(10) == 0
        assert data.endswith(b"\r\n" + BANNER + b"\r\n"), data[-200:]
    finally:
        if program.returncode is None:
            program.kill()
            program.wait()
        ours.close()


def level2_stored(name, size, crc=0):
    # 0x5E0BE100 is 2020-01-01 00:00:00 in UTC.
    return level2_header(b"-lh0-", size, size, crc, [(0x01, name)], 0x5E0BE100)


def an_archive_past_two_gibibytes_is_listed_whole():
    # A sparse file in a temporary folder: the first member's data runs past
    # 2 GiB without a byte written there, the second member stands after it.
    second_at = (1 << 31) + 4096
    first = level2_stored(b"big.bin", second_at - len(level2_stored(b"big.bin", 0)))
    with tempfile.TemporaryDirectory(prefix="pelto-big-") as folder:
        with open(os.path.join(folder, "big.lzh"), "wb") as out:
            out.write(first)
            out.truncate(second_at)
            out.seek(second_at)
            out.write(level2_stored(b"after.txt", 0) + b"\0")
        # 2147483647 whole, the method in its column.
        big = listing_line(b"BIG.BIN", 2147483647, b"-lh0-", b"01-01-20", b"00:00:00")
        assert big.index(b"-lh0-") == 24, big
        after = listing_line(b"AFTER.TXT", 0, b"-lh0-", b"01-01-20", b"00:00:00")

        def body(t):
            t.expect(heading(False) + big + b"\r\n" + after + b"\r\n")
            t.expect(b"\r\n" + VIEW_QUESTION)
            t.answer("n", b"n\r\n")
            t.finish()
        run({"LZHMETHODS": "all", "TZ": "UTC0"}, body, archive="big.lzh", cwd=folder)


def larc_and_pmarc_members_viewed_with_lzhmethods_all():
    """larc.lzh holds one text as -lzs-, -lz5-, -lz4- and -pm0-: each is viewed
    byte-exact, as the independent extractor unpacks it."""
    path = os.path.join(FIXTURES, "larc.lzh")
    members = [(b"LZS.TXT", b"-lzs-"), (b"LZ5.TXT", b"-lz5-"), (b"LZ4.TXT", b"-lz4-"), (b"PM0.TXT", b"-pm0-")]
    texts = {}
    for name, _ in members:
        if shutil.which("lhasa"):
            data = subprocess.run(["lhasa", "pq", path, name.decode().lower()], capture_output=True, check=True).stdout
        else:
            data = subprocess.run([os.path.join(BUILD, "lzhcat"), path, name.decode()], capture_output=True,
                                  check=True).stdout
        assert len(data) == 2290, (name, len(data))
        texts[name] = shown_text(data)
    lines = {name: listing_line(name, 2290, method, b"04-22-90", b"12:36:44") for name, method in members}
    question = b"larc.lzh: View member filespec: (Enter)=%s? "

    def body(t):
        t.expect(heading(False) + b"".join(lines[name] + b"\r\n" for name, _ in members))
        t.expect(b"\r\n" + VIEW_QUESTION)
        t.answer("", b"\r\n")
        t.expect(b"\r\n" + question % b"*.*")
        t.answer("", b"\r\n")
        t.expect(heading(True))
        for name, _ in members:
            t.expect(lines[name] + b"  Action? ")
            t.answer("v", b"v [View]\r\n")
            t.expect(b"\r\n" + texts[name] + b"\r\n" + heading(True) + lines[name] + b"  Action? ")
            t.answer("s", b"s [Skip]\r\n")
        t.expect(b"\r\n" + question % b"none")
        t.answer("", b"\r\n")
        t.finish()
    run({"LZHMETHODS": "all", "TZ": "UTC0"}, body, archive="larc.lzh")


Runner().run([
    every_level_viewed_with_lzhmethods_all,
    larc_and_pmarc_members_viewed_with_lzhmethods_all,
    without_it_level_zero_reading_as_before,
    the_end_says_which_archives_lzhmethods_all_would_show,
    an_inetd_caller_gets_nothing_after_the_banner,
    an_archive_past_two_gibibytes_is_listed_whole,
])
