"""Names never drive a terminal: control codes in member names (of every header
level, read with LZHMETHODS=all or without), in archive names and in the names
of file errors reach neither the caller nor the local screen as controls, but
as "?"."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, Runner, Session  # noqa: E402

BANNER = b"Pelto:  Pelto v1.2 of 04-22-90\r\n"
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
ARCHIVE = "control-names.lzh"
CONTROLS = set(range(32)) - {13, 10} | {127}


def controls_in(data):
    return sorted({b for b in data if b in CONTROLS})


def walk_every_member(session, archive=ARCHIVE.encode(), at=0):
    """Lists, asks, and answers Enter (Skip) at every Action? until the filespec
    question comes back and is answered; answers where the caller's text stands
    and the number of Action questions."""
    caller = session.caller
    at = caller.wait_for(VIEW_QUESTION, start=at)
    caller.send("\r")
    at = caller.wait_for(archive + b": View member filespec: (Enter)=*.*? ", start=at)
    caller.send("\r")
    none = archive + b": View member filespec: (Enter)=none? "
    actions = 0
    end = time.time() + 20
    while none not in caller.text()[at:]:
        found = caller.text().find(b"  Action? ", at)
        if found >= 0:
            at = found + len(b"  Action? ")
            actions += 1
            caller.send("\r")
            continue
        assert time.time() < end, caller.text()[-600:]
        time.sleep(0.02)
    at = caller.wait_for(none, start=at)
    caller.send("\r")
    return at, actions


def member_names_show_controls_as_question_marks():
    # (LZHMETHODS, names the caller must see, Action questions)
    cases = [
        ({}, [b"A?[2J?B.TXT", b"C??D.TXT"], 3),
        ({"LZHMETHODS": "all"}, [b"A?[2J?B.TXT", b"C??D.TXT", b"E??F.TXT"], 3),
    ]
    for env, names, questions in cases:
        session = Session([ARCHIVE], env=env)
        try:
            at, actions = walk_every_member(session)
            session.caller.wait_for(BANNER, start=at)
            assert session.screen.exit_code() == 0
            received = session.caller.text()
            assert controls_in(received) == [], (env, controls_in(received), received[:600])
            for name in names:
                # In the listing and again on each Action line.
                assert received.count(b"\r\n" + name) >= 2, (env, name, received[:800])
            assert actions == questions, (env, actions)
            # The local screen was not cleared: the banner sits under the last
            # question, the heading of the listing still above.
            rows = session.screen.rows()
            assert any("A?[2J?B.TXT" in r for r in rows), rows
            assert any("File Name" in r for r in rows), rows
        finally:
            session.close()


def archive_and_error_names_show_controls_as_question_marks():
    work = tempfile.mkdtemp(prefix="pelto-names-")
    try:
        shutil.copy(os.path.join(FIXTURES, ARCHIVE), os.path.join(work, "ring\x07\x1b[2J.lzh"))
        # A directory: found, but it cannot be opened, so the error report names it.
        os.mkdir(os.path.join(work, "dir\x1b[2J\x08.lzh"))
        session = Session(["no\x1b[2J\x07such", "ring\x07\x1b[2J.lzh", "dir\x1b[2J\x08.lzh"],
                          env={"RETRY_COUNT": "1"}, cwd=work)
        try:
            session.caller.wait_for(b"File not found: no?[2J?such.LZH\r\n")
            session.screen.wait_for("File not found: no?[2J?such.LZH")
            at, _ = walk_every_member(session, archive=b"ring??[2J.lzh")
            # The directory: reported on the local screen alone, at each pass.
            at = session.caller.wait_for(VIEW_QUESTION, start=at)
            session.screen.wait_for("on file [dir?[2J?.lzh] during [OPEN]")
            session.caller.send("n\r")
            session.caller.wait_for(BANNER, start=at)
            assert session.screen.exit_code() == 0
            received = session.caller.text()
            assert controls_in(received) == [], (controls_in(received), received[:600])
        finally:
            session.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


Runner().run([member_names_show_controls_as_question_marks, archive_and_error_names_show_controls_as_question_marks])
