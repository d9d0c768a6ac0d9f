"""Nothing is written: a whole call under strace -f (listing, every member viewed,
a missing archive, a directory named as one, a caller on a pseudo-terminal) opens
no file for writing and creates, renames, removes or changes none. The terminals
and /dev/null are the only files it may open for writing."""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, Caller, Runner, Tmux, shquote  # noqa: E402

BANNER = b"Pelto:  Pelto v1.2 of 04-22-90"
TRACED = "%file,ftruncate,fchmod,fchown,memfd_create"
WRITE_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE")
MAY_OPEN_FOR_WRITING = re.compile(r'^(/dev/pts/\d+|/dev/ptmx|/dev/tty\w*|/dev/null)$')
CHANGES = re.compile(r"^(mkdir|mkdirat|rename|renameat|renameat2|unlink|unlinkat|rmdir|link|linkat|symlink|"
                     r"symlinkat|truncate|ftruncate|mknod|mknodat|chmod|fchmod|fchmodat|chown|fchown|lchown|"
                     r"fchownat|utime|utimes|utimensat|futimesat|memfd_create)$")
CALL = re.compile(r'^\d+\s+(\w+)\((.*)')
PATH = re.compile(r'"((?:[^"\\]|\\.)*)"')


def writes_in(log):
    """Every traced call that opened a file for writing or changed one."""
    faults = []
    for line in log.splitlines():
        match = CALL.match(line)
        if not match:
            continue
        name, rest = match.groups()
        if name in ("open", "openat", "openat2", "creat"):
            path = PATH.search(rest)
            path = path.group(1) if path else "?"
            if (name == "creat" or WRITE_FLAGS.search(rest)) and not MAY_OPEN_FOR_WRITING.match(path):
                faults.append(line)
        elif CHANGES.match(name):
            faults.append(line)
    return faults


def answer_every_question(caller, screen, timeout=60):
    """The caller answers as it goes: yes, all members, View then Skip for each,
    non-stop at More:. Returns when the program has ended."""
    answered = 0
    view_next = True
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(screen.rc_file):
            return
        text = caller.text()
        if len(text) > answered:
            tail = text[answered:]
            reply = None
            if tail.endswith((b"(Enter)=yes? ", b"(Enter)=*.*? ", b"(Enter)=none? ")):
                reply = b"\r"
            elif tail.endswith(b"  Action? "):
                reply = b"v\r" if view_next else b"\r"
                view_next = not view_next
            elif tail.endswith(b"(NS)non-stop? "):
                reply = b"ns\r"
            if reply is not None:
                answered = len(text)
                caller.send(reply)
        time.sleep(0.02)
    raise AssertionError("the call did not end\n%r" % caller.text()[-400:])


def whole_call_under_strace_writes_nothing():
    work = tempfile.mkdtemp(prefix="pelto-nowrite-")
    log_path = os.path.join(work, "strace.log")
    directory = os.path.join(work, "folder.lzh")  # a directory named as an archive
    os.mkdir(directory)
    caller = Caller()
    arguments = ["-P1", "-T3", "-L15", "-M2000", "mixed.lzh", "many", "NOSUCH", directory]
    command = "strace -f -qq -o %s -e trace=%s %s %s" % (
        shquote(log_path), TRACED, shquote(PELTO), " ".join(shquote(a) for a in arguments))
    screen = Tmux(command, env={"COMDEVICE": caller.path, "RETRY_COUNT": "1"}, cwd=FIXTURES)
    try:
        answer_every_question(caller, screen)
        assert screen.exit_code() == 0
        received = caller.text()
        assert received.endswith(b"\r\n" + BANNER + b"\r\n"), received[-300:]
        assert received.count(b" [View]") >= 20, "not every member was viewed"
        assert b"File not found: NOSUCH.LZH" in received
        with open(log_path) as f:
            log = f.read()
        # The trace saw the program at work: the archives and the caller's line.
        assert re.search(r'openat\(AT_FDCWD, "[^"]*mixed\.lzh", O_RDONLY', log), log[-2000:]
        assert re.search(r'openat\(AT_FDCWD, "%s", O_RDWR' % re.escape(caller.path), log), log[-2000:]
        faults = writes_in(log)
        assert not faults, "written or changed:\n" + "\n".join(faults)
        assert os.listdir(directory) == []
    finally:
        screen.close()
        if caller.open:
            caller.hang_up()
        shutil.rmtree(work, ignore_errors=True)


def the_check_itself_sees_writes():
    log = "\n".join([
        '12 openat(AT_FDCWD, "/dev/pts/4", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) = 5',
        '12 openat(AT_FDCWD, "mixed.lzh", O_RDONLY) = 6',
        '12 openat(AT_FDCWD, "/tmp/x", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 7',
        '13 unlink("/tmp/y") = -1 ENOENT (No such file or directory)',
        '12 openat(AT_FDCWD, "/dev/null", O_WRONLY) = 8',
    ])
    faults = writes_in(log)
    assert len(faults) == 2 and "/tmp/x" in faults[0] and "unlink" in faults[1], faults


if __name__ == "__main__":
    if shutil.which("strace") is None:
        print("strace is not installed (apt-get install strace)")
        print("0 passed, 1 failed")
        sys.exit(1)
    Runner().run([
        the_check_itself_sees_writes,
        whole_call_under_strace_writes_nothing,
    ])
