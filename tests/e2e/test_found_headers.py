"""Every LZH a file area holds, with LZHMETHODS=all, as the caller sees it and as
lzhcat unpacks it (and the independent extractor where it reads the same
member): a self-extracting archive lists and views as the archive alone,
whatever its program's bytes hold; past a damaged header or inside a member cut
short the walk goes on, and says so once; 1Ah padding is the end. Without the
variable a damaged header still ends the listing there. And four faults: a
match past a refused line, a file with a path too long, a length of nine
digits, a Mac OS member's MacBinary header."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import found_archives as found  # noqa: E402
from pelto_e2e import BUILD, Runner  # noqa: E402
from transcript import VIEW_QUESTION, heading, listing_line, run, shown_text  # noqa: E402

LZHCAT = os.path.join(BUILD, "lzhcat")
ALL = {"LZHMETHODS": "all", "TZ": "UTC0"}
FOLDER = tempfile.mkdtemp(prefix="pelto-found-")
PARTS = found.members()
PLAIN = found.archive(PARTS)
NEWS_TEXT = shown_text(subprocess.run([LZHCAT, os.path.join(found.FIXTURES, "newer.lzh"), "NEWS.TXT"],
                                      capture_output=True, check=True).stdout)


def write(name, data):
    with open(os.path.join(FOLDER, name), "wb") as f:
        f.write(data)
    return name


def lzhcat(name, *args):
    return subprocess.run([LZHCAT, os.path.join(FOLDER, name)] + list(args), capture_output=True)


def lhasa(name):
    """What lhasa unpacks of the archive, or None where it is missing."""
    if not shutil.which("lhasa"):
        return None
    return subprocess.run(["lhasa", "pq", os.path.join(FOLDER, name)], capture_output=True).stdout


def listing_of(name, env=ALL):
    """The caller's bytes of the listing pass, up to the question after it."""
    got = {}

    def body(t):
        t.caller.wait_for(VIEW_QUESTION)
        got["listing"] = t.caller.text()
        t.answer("n", b"")
        t.session.screen.exit_code()
    run(env, body, name, cwd=FOLDER)
    return got["listing"]


def plain_lines():
    """The listing lines of the plain archive, name by name."""
    listing = listing_of(write("plain.lzh", PLAIN))
    lines = [line for line in listing.split(b"\r\n") if re.match(rb"^(M\d\d|README|DOC)", line)]
    assert len(lines) == 33, listing
    return lines


LINES = plain_lines()


def expected_listing(lines):
    return heading(False) + b"".join(line + b"\r\n" for line in lines) + b"\r\n" + VIEW_QUESTION


def damage_line(count, what):
    return listing_line(b"(damaged)", count, what, b"", b"").rstrip()


def member_view(name, member, env=ALL):
    """The listing line and the caller's text of viewing the archive's only member."""
    got = {}

    def body(t):
        t.caller.wait_for(VIEW_QUESTION)
        t.answer("", b"")
        t.caller.wait_for(b"View member filespec: (Enter)=*.*? ")
        t.answer(member, b"")
        start = t.caller.wait_for(b"Action? ")
        t.answer("v", b"")
        end = t.caller.wait_for(b"Action? ", start=start)
        got["line"] = t.caller.text()[:start].split(b"\r\n")[-1]
        got["text"] = t.caller.text()[start:end]
        t.answer("q", b"")
        t.caller.wait_for(b"(Enter)=none? ")
        t.answer("", b"")
        t.session.screen.exit_code()
    run(env, body, name, cwd=FOLDER)
    return got["line"], got["text"]


def view_news(name, env=ALL):
    """Views DOC\\NEWS.TXT by its filespec: the caller's text of the view."""
    return member_view(name, "NEWS.TXT", env)[1]


def self_extracting_archives_list_and_view_as_the_archive_alone():
    whole = lzhcat("plain.lzh")
    assert whole.returncode == 0 and whole.stderr == b""
    extractor = lhasa("plain.lzh")
    if extractor is not None:
        assert extractor == whole.stdout
    for size in (100, 70000, (1 << 20) + 5):
        name = write("SFX%d.EXE" % size, found.stub(size) + PLAIN)
        assert listing_of(name).endswith(expected_listing(LINES)), size
        result = lzhcat(name)
        assert (result.stdout, result.stderr, result.returncode) == (whole.stdout, b"", 0), (size, result.stderr)
    # The last stub of the loop: the member, viewed.
    text = view_news(name)
    assert text.startswith(b"v [View]\r\n\r\n" + NEWS_TEXT), text[:300]
    # lhasa takes the program's "-lh5-" for a header and lists nothing.
    if extractor is not None:
        assert lhasa("SFX100.EXE") == b""
    # Without the variable, as ever: the program's "MZ" reads as a header of 77
    # bytes, and what follows as its data.
    listing = listing_of("SFX100.EXE", env={"TZ": "UTC0"})
    assert b"M00.TXT" not in listing and listing.endswith(b"\r\n" + VIEW_QUESTION), listing[-300:]


def past_a_damaged_header_the_walk_goes_on():
    name = write("damaged.lzh", found.archive(found.damaged_header(PARTS, 2)))
    passed = len(PARTS[2])
    lines = LINES[:2] + [damage_line(passed, b"bytes passed over")] + LINES[3:]
    listing = listing_of(name)
    assert listing.endswith(expected_listing(lines)), listing
    assert view_news(name).startswith(b"v [View]\r\n\r\n" + NEWS_TEXT)
    result = lzhcat(name)
    whole = lzhcat("plain.lzh").stdout
    missing = found.text_of(2)
    assert result.stdout == whole.replace(missing, b"", 1)
    assert result.returncode == 1
    assert result.stderr == b"lzhcat: %s: damaged: %d bytes passed over\n" % (
        os.path.join(FOLDER, name).encode(), passed), result.stderr
    # lhasa, like the peers, stops at the damaged header: what it gives is ours.
    extractor = lhasa(name)
    if extractor is not None:
        assert extractor == found.text_of(0) + found.text_of(1)
    bad = write("badsize.lzh", found.archive(found.bad_size_byte(PARTS, 2)))
    assert listing_of(bad).endswith(expected_listing(lines))
    # Without the variable (level 0 alone) the checksum is not looked at, as
    # ever, and a size byte no header can have still ends the listing there.
    level0 = found.members(newer=False)
    plain0 = listing_of(write("plain0.lzh", found.archive(level0)), env={"TZ": "UTC0"})
    lines0 = [line for line in plain0.split(b"\r\n") if line.startswith(b"M")]
    assert len(lines0) == 30
    name = write("damaged0.lzh", found.archive(found.damaged_header(level0, 2)))
    assert listing_of(name, env={"TZ": "UTC0"}).endswith(expected_listing(lines0))
    name = write("badsize0.lzh", found.archive(found.bad_size_byte(level0, 2)))
    assert listing_of(name, env={"TZ": "UTC0"}).endswith(
        heading(False) + lines0[0] + b"\r\n" + lines0[1] + b"\r\nInvalid file Header\r\n\r\n" + VIEW_QUESTION)


def a_member_cut_short_in_the_middle_ends_at_the_next_header():
    name = write("cut.lzh", found.archive(found.cut_member(PARTS, 5)))
    missing = (1 << 30) - len(found.text_of(5))
    lines = LINES[:6] + [damage_line(missing, b"bytes missing in the member above")] + LINES[6:]
    assert listing_of(name).endswith(expected_listing(lines))
    assert view_news(name).startswith(b"v [View]\r\n\r\n" + NEWS_TEXT)
    result = lzhcat(name)
    assert result.stdout == lzhcat("plain.lzh").stdout
    assert result.returncode == 1
    assert b"M05.TXT: damaged: %d bytes of its data missing" % missing in result.stderr, result.stderr


def padding_to_the_end_is_the_end_of_the_archive():
    name = write("XMODEM.LZH", found.xmodem(PLAIN))
    assert listing_of(name).endswith(expected_listing(LINES))
    result = lzhcat(name)
    assert (result.stdout, result.stderr, result.returncode) == (lzhcat("plain.lzh").stdout, b"", 0)
    extractor = lhasa(name)
    if extractor is not None:
        assert extractor == result.stdout


def four_faults_of_the_attack_run():
    # A match that passes the 200 characters of a line: the refusal ends it.
    member, text = found.match_past_a_refused_line()
    name = write("a455.lzh", found.archive([member]))
    _, shown = member_view(name, "*.*")
    assert shown.startswith(b"v [View]\r\n\r\n" + b"A" * 200 + b"\r\nThis is not a text file!\r\n\r\n" + heading(True)), \
        shown
    assert b"AA" not in shown.split(b"This is not a text file!")[1], shown
    assert (lzhcat(name).stdout, lzhcat(name).returncode) == (text, 0)
    if lhasa(name) is not None:
        assert lhasa(name) == text
    # A file whose directory is longer than the path held: its name survives.
    member, text = found.long_directory()
    name = write("longdir.lzh", found.archive([member]))
    line, shown = member_view(name, "README.TXT")
    assert line.startswith(b"DDDDDDDDDDDD      24    -lh0-"), line
    assert shown.startswith(b"v [View]\r\n\r\n" + shown_text(text)), shown
    assert (lzhcat(name).stdout, lzhcat(name).returncode) == (text, 0)
    if lhasa(name) is not None:
        assert lhasa(name) == text
    # Nine digits, whole, and the method in its column.
    name = write("big.lzh", found.archive([found.nine_digits()]))
    line = [row for row in listing_of(name).split(b"\r\n") if row.startswith(b"BIG.TXT")][0]
    assert line.startswith(b"BIG.TXT      123456789  -lh0-   "), line
    assert line.index(b"-lh0-") == 24
    # A Mac OS member: the data fork, as lzhcat gives it.
    member, fork = found.mac_member()
    name = write("mac.lzh", found.archive([member]))
    _, shown = member_view(name, "*.*")
    assert shown.startswith(b"v [View]\r\n\r\n" + shown_text(fork.rstrip(b"\r\n")) + b"\r\n" + heading(True)), shown
    assert (lzhcat(name).stdout, lzhcat(name).returncode) == (fork, 0)


try:
    Runner().run([
        self_extracting_archives_list_and_view_as_the_archive_alone,
        past_a_damaged_header_the_walk_goes_on,
        a_member_cut_short_in_the_middle_ends_at_the_next_header,
        padding_to_the_end_is_the_end_of_the_archive,
        four_faults_of_the_attack_run,
    ])
finally:
    shutil.rmtree(FOLDER, ignore_errors=True)
