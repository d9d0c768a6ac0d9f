"""Archives as the host names them: paths of any length open and show whole,
anything that is not a regular file is refused at open instead of being read, and
lzhcat's reports name the archive."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import BUILD, FIXTURES, Runner, Session  # noqa: E402

BANNER = b"Pelto:  Pelto v1.2 of 04-22-90"
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
# Every member line of mixed.lzh's listing, in order.
MIXED_LISTING = [
    b"README.TXT        39    -lh0-   04-22-90  12:34:56",
    b"LICENSE.TXT    35823    -lh1-   07-04-91  09:00:00",
    b"TRUE.COM       35664    -lh1-   01-01-90  00:00:00",
    b"EMPTY.TXT          0    -lh0-   12-31-92  23:59:58",
    b"EOF.TXT           78    -lh0-   04-22-90  12:34:56",
    b"ART.TXT           69    -lh0-   04-22-90  12:34:56",
    b"WIDE.TXT         309    -lh1-   04-22-90  12:34:56",
    b"LONGLINE.TXT   50200    -lh1-   04-22-90  12:34:56",
    b"TABS.TXT          22    -lh0-   04-22-90  12:34:56",
    b"PACKED5.TXT    33236    -lh5-   02-29-00  10:10:10",
    b"SUB/DIR/RELN   33236    -lh1-   11-11-01  11:11:10",
]


def long_paths_open_list_and_show_whole():
    work = tempfile.mkdtemp(prefix="pelto-paths-")
    try:
        # (path as given, counted from the work folder; the name the filespec
        # question shows: the file name whole, absolute or relative alike)
        relative = "sub-" + "r" * 50 + "/mixed.lzh"
        absolute_dir = work
        while len(absolute_dir) < 185:
            absolute_dir = os.path.join(absolute_dir, "d" * 40)
        absolute = os.path.join(absolute_dir, "mixed.lzh")
        long_name = "explzh_7_long_name.lzh"
        cases = [(relative, b"mixed.lzh"), (absolute, b"mixed.lzh"),
                 ("sub-l/" + long_name, long_name.encode()), (os.path.join(absolute_dir, long_name), long_name.encode())]
        assert 60 <= len(relative) < 70 and 190 < len(absolute) < 260, (len(relative), len(absolute))
        for path, shown in cases:
            os.makedirs(os.path.join(work, os.path.dirname(path)), exist_ok=True)
            shutil.copy(os.path.join(FIXTURES, "mixed.lzh"), os.path.join(work, path))
        for path, shown in cases:
            session = Session([path], cwd=work)
            try:
                caller = session.caller
                listed_to = caller.wait_for(VIEW_QUESTION)
                listing = caller.text()[:listed_to]
                for line in MIXED_LISTING:
                    assert b"\r\n" + line + b"\r\n" in listing, (len(path), line, listing[-800:])
                caller.send("\r")
                question = b"\r\n" + shown + b": View member filespec: (Enter)=*.*? "
                caller.wait_for(question, start=listed_to)
                caller.send("q\r")
                caller.wait_for(b"\r\n" + BANNER + b"\r\n", start=listed_to)
                assert session.screen.exit_code() == 0
            finally:
                session.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def a_missing_long_name_is_reported_whole():
    name = "/no-such-" + "m" * 200 + "/ARCHIVE.LZH"
    session = Session([name])
    try:
        session.caller.wait_for(b"File not found: " + name.encode() + b"\r\n\r\n" + BANNER)
        assert session.screen.exit_code() == 0
    finally:
        session.close()


def a_fifo_with_a_silent_writer_is_refused_at_open():
    work = tempfile.mkdtemp(prefix="pelto-fifo-")
    fifo = os.path.join(work, "pipe.lzh")
    os.mkfifo(fifo)
    # Held open for writing and never written: a read would wait for ever.
    writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    session = Session(["pipe.lzh"], env={"RETRY_COUNT": "1"}, cwd=work)
    try:
        session.wait_local(" DOS error [ACCESS DENIED] on file [pipe.lzh] during [OPEN]", timeout=10)
        caller = session.caller
        asked = caller.wait_for(VIEW_QUESTION)
        caller.send("n\r")
        caller.wait_for(b"\r\n" + BANNER + b"\r\n", start=asked)
        assert session.screen.exit_code(timeout=10) == 0
    finally:
        session.close()
        os.close(writer)
        shutil.rmtree(work, ignore_errors=True)


def lzhcat_read_failure_names_the_archive():
    # A regular file whose first read fails (EIO: the process's page 0 is not mapped).
    result = subprocess.run([os.path.join(BUILD, "lzhcat"), "/proc/self/mem"], capture_output=True, timeout=10)
    assert result.returncode == 1, result
    assert b" DOS error [30] on file [/proc/self/mem] during [READ]\n" in result.stderr, result.stderr
    assert b"on file []" not in result.stderr, result.stderr


Runner().run([
    long_paths_open_list_and_show_whole,
    a_missing_long_name_is_reported_whole,
    a_fifo_with_a_silent_writer_is_refused_at_open,
    lzhcat_read_failure_names_the_archive,
])
