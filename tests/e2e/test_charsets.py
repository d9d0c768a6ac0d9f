"""Archives' code pages end to end: the real binary with its local console in
tmux (a UTF-8 terminal) and the caller on a pseudo-terminal. For each fixture,
the bytes the caller receives with COMCHARSET=utf-8 and without it, and what
the local screen shows; both screens show the same characters."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from lzh_build import crc16, level0_header  # noqa: E402
from pelto_e2e import Runner, Session  # noqa: E402

# The third line is 201 bytes, one past the longest a text may have: the caller
# gets the 199 bytes of whole characters before the cut, never half of the 100th,
# and then the refusal.
SJIS_LINES = ["日本語のテキストです。", "ＬＺＨはＬＨＡの書庫です。半角ｶﾀｶﾅも。", "A" + "漢" * 99,
              "This is not a text file!"]
LATIN1_LINES = ["Grüße aus Köln, à bientôt, señor.", "Ein Steuerzeichen: ? hier."]
BOXART_LINES = ["╔" + "═" * 10 + "╗", "║ Müller ░▒▓║", "╚" + "═" * 10 + "╝",
                "Café à la carte: ½ price, α ß ≈."]


def view_member(session, archive, member, at=0):
    """Views one member of the archive; answers until the archive is done.
    Returns the caller's bytes of the view, between the [View] line and the
    action question after it."""
    caller = session.caller
    at = caller.wait_for(b"(Enter)=yes? ", start=at)
    caller.send("\r")
    at = caller.wait_for(archive.encode() + b": View member filespec: (Enter)=*.*? ", start=at)
    caller.send(member + "\r")
    at = caller.wait_for(b"  Action? ", start=at)
    caller.send("v\r")
    start = caller.wait_for(b" [View]\r\n\r\n", start=at)
    end = caller.wait_for(b"  Action? ", start=start)
    caller.send("q\r")
    caller.wait_for(b"(Enter)=none? ", start=end)
    caller.send("\r")
    return caller.text()[start:end], end


def text_lines(view):
    """The member's lines in what the caller received for a view."""
    return view.split(b"\r\n\r\n\r\n")[0].split(b"\r\n")


def local_text(session):
    """The local screen's rows, joined: a line longer than a row goes on in the
    next one, so the text is compared without the row breaks."""
    return "".join(row.rstrip() for row in session.screen.rows())


def check_both_screens(archive, member, env, expected, name=None, raw=None):
    """raw: the lines a caller without COMCHARSET gets, when they are not the
    expected text in the archive's encoding."""
    for utf8 in (True, False):
        settings = {k: v for k, v in env.items() if k != "ENCODING"}
        if utf8:
            settings["COMCHARSET"] = "utf-8"
        session = Session(["-L99", archive], env=settings)
        try:
            view, _ = view_member(session, archive, member)
            lines = text_lines(view)
            for index, (got, want) in enumerate(zip(lines, expected)):
                wire = want.encode("utf-8") if utf8 else raw[index] if raw else want.encode(env["ENCODING"])
                assert got == wire, (archive, utf8, got, wire)
            assert len(lines) == len(expected), (archive, lines)
            if name is not None:
                wire = name.encode("utf-8") if utf8 else name.encode(env["ENCODING"])
                assert wire in session.caller.text(), (archive, utf8, name)
            session.wait_local("Action? ")
            shown = local_text(session)
            for want in expected:
                assert want in shown, (archive, want, session.screen.rows())
            if name is not None:
                assert name + " " in shown, (name, session.screen.rows())
        finally:
            session.close()


def shift_jis_on_both_screens():
    """auto finds Shift_JIS in sjis.lzh: the caller's UTF-8 and the local screen
    show the Japanese; without COMCHARSET the caller gets the bytes as they are."""
    env = {"LZHCHARSET": "auto", "ENCODING": "cp932"}
    check_both_screens("sjis.lzh", "readme.txt", env, SJIS_LINES)
    # The listing's name: "A" and five characters; the sixth would be cut, a blank
    # stands in its place, and the length column stays where it is.
    session = Session(["sjis.lzh"], env={"LZHCHARSET": "auto", "COMCHARSET": "utf-8"})
    try:
        session.caller.wait_for(b"(Enter)=yes? ")
        line = "A日本語テキ       24    -lh0-"
        assert line.encode() in session.caller.text(), session.caller.text()
        session.wait_local(line)
    finally:
        session.close()


def shift_jis_wraps_whole_at_column_80():
    """The line of "A" and 100 kanji on the local screen, as far as it is shown
    (99 kanji, before the refusal): 39 on its first row (column 80 left blank, as
    the caller's terminal leaves it), 40 on the next, 20 on the third."""
    session = Session(["-L99", "sjis.lzh"], env={"LZHCHARSET": "shift_jis"})
    try:
        view_member(session, "sjis.lzh", "readme.txt")
        rows = session.screen.rows()
        first = [i for i, r in enumerate(rows) if r.startswith("A漢")]
        assert first, rows
        assert rows[first[0]].rstrip() == "A" + "漢" * 39, rows[first[0]]
        assert rows[first[0] + 1].rstrip() == "漢" * 40, rows[first[0] + 1]
        assert rows[first[0] + 2].rstrip() == "漢" * 20, rows[first[0] + 2]
    finally:
        session.close()


def latin1_from_the_amiga():
    """Under LZHMETHODS=all auto is the default; the Amiga's header says Latin-1.
    The C1 byte 9Bh goes to a UTF-8 caller and the screen as "?"; the name is
    upper-cased with its é, as the listing upper-cases ASCII."""
    env = {"LZHMETHODS": "all", "ENCODING": "latin-1"}
    raw = [LATIN1_LINES[0].encode("latin-1"), b"Ein Steuerzeichen: \x9b hier."]
    check_both_screens("latin1.lzh", "*.*", env, LATIN1_LINES, name="CAFÉ.README", raw=raw)


def box_art_stays_code_page_437():
    """auto leaves box art and accents of code page 437 as they are, on both screens."""
    check_both_screens("boxart.lzh", "boxart.txt", {"LZHCHARSET": "auto", "ENCODING": "cp437"}, BOXART_LINES)


def mixed_archive_claims_nothing():
    """An Amiga member with Latin-1 and an MS-DOS member with Shift_JIS: neither
    the headers nor the bytes decide, so auto keeps code page 437."""
    session = Session(["-L99", "mixedpages.lzh"], env={"LZHMETHODS": "all", "COMCHARSET": "utf-8"})
    try:
        view, _ = view_member(session, "mixedpages.lzh", "*.readme")
        assert text_lines(view)[0] == "Grüße aus Köln, à bientôt, señor.".encode("latin-1").decode("cp437").encode(), view
    finally:
        session.close()


def each_archive_in_its_own_page():
    """Two archives in one run: the caller's line converts the first's text as
    Shift_JIS and the second's as code page 437."""
    session = Session(["-L99", "sjis.lzh", "boxart.lzh"], env={"LZHCHARSET": "auto", "COMCHARSET": "utf-8"})
    try:
        first, at = view_member(session, "sjis.lzh", "readme.txt")
        second, _ = view_member(session, "boxart.lzh", "boxart.txt", at)
        assert text_lines(first)[0] == SJIS_LINES[0].encode(), first
        assert text_lines(second)[0] == BOXART_LINES[0].encode(), second
        session.wait_local(BOXART_LINES[3])
    finally:
        session.close()


def japanese_table_keeps_its_columns():
    """A Japanese table drawn with Shift_JIS box lines, Greek and kanji: every
    pair takes two columns on both screens, so the caller's lines are the local
    screen's rows (a box line or a Greek letter and a blank after it)."""
    table = ["┌──┬────┐", "│名前│αβγδ│", "├──┼────┤", "│≪≫│ＡＢ12│", "└──┴────┘"]
    text = "".join(row + "|\r\n" for row in table).encode("cp932")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "table.lzh"), "wb") as f:
            f.write(level0_header(b"-lh0-", b"TABLE.TXT", len(text), len(text), crc16(text)) + text + b"\x00")
        session = Session(["-L99", "table.lzh"], env={"LZHCHARSET": "shift_jis", "COMCHARSET": "utf-8"}, cwd=folder)
        try:
            view, _ = view_member(session, "table.lzh", "table.txt")
            lines = [line.decode("utf-8") for line in text_lines(view)]
            assert lines[0] == "┌ ─ ─ ┬ ─ ─ ─ ─ ┐ |", lines
            assert lines[1] == "│ 名前│ α β γ δ │ |", lines
            session.wait_local("Action? ")
            rows = [row.rstrip() for row in session.screen.rows()]
            for line in lines:
                assert line in rows, (line, rows)
        finally:
            session.close()


Runner().run([japanese_table_keeps_its_columns, shift_jis_on_both_screens, shift_jis_wraps_whole_at_column_80, latin1_from_the_amiga,
              box_art_stays_code_page_437, mixed_archive_claims_nothing, each_archive_in_its_own_page])
