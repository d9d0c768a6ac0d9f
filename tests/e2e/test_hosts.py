"""The caller as today's hosts hand it over: a socket or terminal inherited as a
descriptor (DOOR32.SYS, a standard-I/O door, systemd-socket-activate --inetd),
telnet on sockets, a caller's UTF-8, drop files that cannot be used, and why a
port was given up."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import (FIXTURES, PELTO, Caller, Runner, Skipped, SocketCaller, Tmux, connect,  # noqa: E402
                       free_port, host_environment, shquote, without_methods_note)

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, TTYPE, NAWS, TSPEED, LFLOW, LINEMODE, NEW_ENVIRON, STATUS = 1, 3, 24, 31, 32, 33, 34, 39, 5
GREETING = bytes([IAC, WILL, ECHO, IAC, WILL, SGA])
# What a common client (netkit telnet) sends at connect, and its answers to the
# greeting; SGA's byte 3 must never be a Ctrl-C.
CLIENT_OPENING = bytes([IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, WILL, TSPEED, IAC, WILL, LFLOW,
                        IAC, WILL, LINEMODE, IAC, WILL, NEW_ENVIRON, IAC, DO, STATUS,
                        IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA,
                        IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE])
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
# The descriptor the host leaves open for the program: well above any the test has.
HANDLE = 40
BANNER = b"Pelto:  Pelto v1.2 of 04-22-90\r\n"


def filespec_question(archive, default):
    return archive + b": View member filespec: (Enter)=" + default + b"? "


def write_file(text, name):
    path = os.path.join(tempfile.mkdtemp(prefix="pelto-door-"), name)
    with open(path, "wb") as f:
        f.write(text)
    return path


def door32(comm_type, handle, minutes):
    lines = [str(comm_type), str(handle), "38400", "Test BBS", "1", "Ann Caller", "ann", "10", str(minutes),
             "1", "1"]
    return write_file(("\r\n".join(lines) + "\r\n").encode(), "DOOR32.SYS")


def door_sys(port, minutes):
    lines = [port] + ["x"] * 17 + [str(minutes)] + ["x"] * 33
    return write_file(("\r\n".join(lines) + "\r\n").encode(), "DOOR.SYS")


def start(arguments, env, pass_fds=(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    return subprocess.Popen([PELTO] + arguments, env=host_environment(env), pass_fds=pass_fds, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, cwd=FIXTURES)


def socket_door(arguments, env):
    """Pelto with one end of a socket pair as descriptor 5 and DOOR32.SYS naming
    it; answers the program and the other end."""
    ours, theirs = socket.socketpair()
    os.dup2(theirs.fileno(), HANDLE, inheritable=True)
    try:
        program = start(arguments, env, pass_fds=(HANDLE,))
    finally:
        os.close(HANDLE)
        theirs.close()
    return program, SocketCaller(ours)


def ended_quietly(program, timeout=15):
    _, err = program.communicate(timeout=timeout)
    assert program.returncode == 0, program.returncode
    assert without_methods_note(err) == b"", err


def door32_telnet_call():
    program, caller = socket_door(["-L200", "byte255.lzh"], {"DROPFILE": door32(2, HANDLE, 7)})
    caller.wait_for(GREETING)
    assert caller.bytes().startswith(GREETING), caller.bytes()[:20]
    caller.send(CLIENT_OPENING)
    at = caller.wait_for(VIEW_QUESTION)
    caller.wait_for(bytes([IAC, WONT, STATUS]))
    # Every option but ours refused, once; our own offers' acceptance not answered.
    for option in (TTYPE, NAWS, TSPEED, LFLOW, LINEMODE, NEW_ENVIRON):
        assert caller.bytes().count(bytes([IAC, DONT, option])) == 1, option
    assert caller.bytes().count(bytes([IAC, WONT, STATUS])) == 1
    assert bytes([IAC, WILL, ECHO]) not in caller.bytes()[len(GREETING):]
    caller.send(b"\r\0")  # CR NUL: one Enter
    at = caller.wait_for(filespec_question(b"byte255.lzh", b"*.*"), start=at)
    # A DO in the middle of the answer, IAC IAC (one 255, which the line editor
    # ignores; the x after it is a key, not a command byte), CR LF as one Enter.
    caller.send(b"ff" + bytes([IAC, DO, TTYPE]) + b".t" + bytes([IAC, IAC]) + b"xt\r\n")
    at = caller.wait_for(b"  Action? ", start=at)
    assert bytes([IAC, WONT, TTYPE]) in caller.bytes()
    assert b"ff.txt" in caller.bytes()
    caller.send(b"v\r\n")
    at = caller.wait_for(b"Byte \xff\xff here: \xff\xff\xff\xff end.\r\nBox \xc9\xcd\xbb done.", start=at)
    at = caller.wait_for(b"  Action? ", start=at)
    caller.send(b"q\r\0")
    at = caller.wait_for(filespec_question(b"byte255.lzh", b"none"), start=at)
    caller.send(b"\r\0")
    caller.wait_for(BANNER, start=at)
    ended_quietly(program)
    caller.wait_closed()


def door32_minutes_and_a_later_t():
    """The drop file's minutes as if -T came first; a -T after them wins."""
    for arguments, left in ((["-L3", "many.lzh"], b"(7 left) More"), (["-T4", "-L3", "many.lzh"], b"(4 left) More")):
        program, caller = socket_door(arguments, {"DROPFILE": door32(2, HANDLE, 7)})
        caller.wait_for(left)
        caller.connection.close()
        ended_quietly(program)


def raw_socket_utf8_and_lone_lf():
    """COMPROTOCOL=raw: no greeting; a lone LF is Enter (nc); COMCHARSET=utf-8
    sends code page 437 as Unicode, 255 as a no-break space."""
    program, caller = socket_door(["byte255.lzh"], {"DROPFILE": door32(1, HANDLE, 9), "COMPROTOCOL": "raw",
                                                     "COMCHARSET": "utf-8"})
    at = caller.wait_for(VIEW_QUESTION)
    assert not caller.bytes().startswith(bytes([IAC])), caller.bytes()[:10]
    caller.send(b"\n")
    at = caller.wait_for(filespec_question(b"byte255.lzh", b"*.*"), start=at)
    caller.send(b"\n")
    at = caller.wait_for(b"  Action? ", start=at)
    caller.send(b"v\n")
    nbsp = "\u00a0".encode()
    at = caller.wait_for(b"Byte " + nbsp + b" here: " + nbsp * 2 + b" end.\r\nBox " + "╔═╗".encode() + b" done.",
                         start=at)
    assert b"\xff" not in caller.bytes()
    at = caller.wait_for(b"  Action? ", start=at)
    caller.send(b"q\n")
    caller.wait_for(b"(Enter)=none? ", start=at)
    caller.send(b"\n")
    caller.wait_for(BANNER, start=at)
    ended_quietly(program)
    caller.wait_closed()


def standard_io_door_keeps_the_console_in_memory():
    """The caller on standard input and output, a pseudo-terminal here: no byte of
    the console (no escape sequence) reaches them, and the terminal's settings
    come back. The README's recipe as written, and a DOOR32.SYS naming handle 0."""
    import termios
    for how in ("recipe", "door32"):
        caller = Caller()
        caller.before = termios.tcgetattr(caller.slave)
        try:
            if how == "recipe":
                program = run_recipe(readme_recipe("COMDEVICE=fd:0"), {}, stdin=caller.slave, stdout=caller.slave)
            else:
                program = start(["mixed.lzh"], {"DROPFILE": door32(1, 0, 5)}, stdin=caller.slave,
                                stdout=caller.slave)
            at = caller.wait_for(VIEW_QUESTION)
            caller.send(b"n\r")
            caller.wait_for(BANNER, start=at)
            ended_quietly(program)
            assert b"\x1b" not in caller.bytes(), (how, caller.bytes()[:200])
            assert caller.restored(), how
        finally:
            caller.close()


def hang_up_on_a_socket_is_carrier_lost():
    """A socket on descriptor 40 with the console in a real terminal: the caller
    closing the connection is "Carrier lost!" and the call ends."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        wrapper = ("import os,socket; s=socket.create_connection(('127.0.0.1',%d)); os.dup2(s.fileno(),40); "
                   "os.execv(%r,[%r,'-P1','mixed.lzh'])" % (port, PELTO, PELTO))
        screen = Tmux("python3 -c " + shquote(wrapper), env={"COMDEVICE": "fd:40"}, cwd=FIXTURES)
        try:
            listener.settimeout(10)
            connection, _ = listener.accept()
            caller = SocketCaller(connection)
            caller.wait_for(VIEW_QUESTION)
            connection.shutdown(socket.SHUT_RDWR)
            connection.close()
            screen.wait_for("Carrier lost!")
            assert screen.exit_code() == 0
            assert screen.terminal_restored()
        finally:
            screen.close()


README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def readme_recipe(first_word):
    """The README's command line that starts with first_word, continuation lines
    joined, with the archive and the binary of this build."""
    import shlex
    with open(README) as f:
        lines = [line.strip() for line in f]
    for i, line in enumerate(lines):
        if line.startswith(first_word):
            while line.endswith("\\"):
                i += 1
                line = line[:-1] + " " + lines[i]
            words = shlex.split(line)
            swap = {"/srv/lzh/FILES.LZH": "mixed.lzh", "pelto": PELTO, "/usr/local/bin/pelto": PELTO}
            return [swap.get(w, w) for w in words]
    raise AssertionError("no recipe starting %r in the README" % first_word)


def free_address():
    return "127.0.0.1:%d" % free_port()


def systemd_recipe(address):
    words = readme_recipe("systemd-socket-activate")
    words[words.index("-l") + 1] = address
    return words


def inetd_recipe(address):
    """inetd.conf's line: service, socket type, protocol, wait, user, program,
    argv (its own argv[0] first); systemd-socket-activate plays inetd."""
    words = readme_recipe("pelto stream tcp nowait")
    assert words[1:4] == ["stream", "tcp", "nowait"], words
    return ["systemd-socket-activate", "--accept", "--inetd", "-l", address, words[5]] + words[7:]


def socket_activation_two_callers():
    """The README's systemd and inetd recipes, run by systemd-socket-activate:
    one Pelto per connection, standard input and output the socket, telnet by
    default; each call whole, ending with the connection closed."""
    if shutil.which("systemd-socket-activate") is None:
        raise Skipped("systemd-socket-activate is not installed")
    for recipe in (systemd_recipe, inetd_recipe):
        address = free_address()
        host, port = address.split(":")
        activator = subprocess.Popen(recipe(address), cwd=FIXTURES, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        try:
            for _ in range(2):
                connection = connect((host, int(port)))
                caller = SocketCaller(connection)
                caller.wait_for(GREETING)
                caller.send(CLIENT_OPENING)
                at = caller.wait_for(VIEW_QUESTION)
                caller.send(b"n\r\n")
                caller.wait_for(BANNER, start=at)
                caller.wait_closed()
                connection.close()
        finally:
            activator.terminate()
            activator.wait(10)


def run_recipe(words, extra_env, pass_fds=(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    """A README command line: its leading NAME=value words are the environment."""
    env = dict(extra_env)
    while "=" in words[0] and not words[0].startswith("/"):
        name, value = words.pop(0).split("=", 1)
        env.setdefault(name, value)
    assert words[0] == PELTO, words
    return start(words[1:], env, pass_fds=pass_fds, stdin=stdin, stdout=stdout)


def readme_door32_recipe():
    """The README's DOOR32.SYS door (telnet, UTF-8), as written."""
    ours, theirs = socket.socketpair()
    os.dup2(theirs.fileno(), HANDLE, inheritable=True)
    theirs.close()
    try:
        words = [w.replace("%N/DOOR32.SYS", door32(2, HANDLE, 12)) for w in readme_recipe("DROPFILE=%N/DOOR32.SYS")]
        program = run_recipe(words, {}, pass_fds=(HANDLE,))
    finally:
        os.close(HANDLE)
    caller = SocketCaller(ours)
    caller.wait_for(GREETING)
    at = caller.wait_for(VIEW_QUESTION)
    caller.send(b"\r\n")
    at = caller.wait_for(b"(Enter)=*.*? ", start=at)
    caller.send(b"art.txt\r\n")
    at = caller.wait_for(b"  Action? ", start=at)
    caller.send(b"v\r\n")
    at = caller.wait_for("╔════".encode(), start=at)
    at = caller.wait_for(b"  Action? ", start=at)
    caller.send(b"q\r\n")
    at = caller.wait_for(b"(Enter)=none? ", start=at)
    caller.send(b"\r\n")
    caller.wait_for(BANNER, start=at)
    ended_quietly(program)
    caller.wait_closed()


def unusable_drop_files_stay_local():
    """One line on standard error naming the file and the line; the call is local
    (the socket named in a good part of the file gets nothing)."""
    cases = [
        (os.path.join(tempfile.mkdtemp(), "DOOR32.SYS"), None, "cannot be read: file not found"),
        (write_file(b"2\r\n40\r\n38400\r\n", "DOOR32.SYS"), 9, "missing: the file ends before the minutes left"),
        (write_file(b"2\r\n40\r\n1\r\nB\r\n1\r\nA\r\nA\r\n1\r\nlots\r\n1\r\n1\r\n", "DOOR32.SYS"), 9,
         "the minutes left are not a number"),
        (write_file(b"COM9:\r\n", "DOOR.SYS"), 1, "the port must be COM0: (local) to COM8:"),
    ]
    for path, line, why in cases:
        ours, theirs = socket.socketpair()
        os.dup2(theirs.fileno(), HANDLE, inheritable=True)
        program = start(["nosuch.lzh"], {"DROPFILE": path}, pass_fds=(HANDLE,))
        os.close(HANDLE)
        theirs.close()
        _, err = program.communicate(timeout=15)
        where = ", line %d" % line if line else ""
        assert err == ("pelto: drop file %s%s: %s\n" % (path, where, why)).encode(), (path, err)
        assert program.returncode == 0
        ours.setblocking(False)
        try:
            assert ours.recv(100) == b""  # closed by the end, nothing sent
        except BlockingIOError:
            raise AssertionError("the socket is still open after the end")
        ours.close()


def long_directory(length):
    """A new directory whose path is `length` characters long."""
    path = tempfile.mkdtemp(prefix="pelto-long-")
    while len(path) < length:
        path = os.path.join(path, "d" * max(1, min(48, length - len(path) - 1)))
    os.makedirs(path)
    return path


def long_drop_file_and_device_paths_are_taken_whole():
    """A DOOR32.SYS and a COMDEVICE at paths of 408 characters serve the caller;
    values too long for any path are refused with a line that says so."""
    directory = long_directory(408 - len("/DOOR32.SYS"))
    drop = os.path.join(directory, "DOOR32.SYS")
    with open(drop, "wb") as f:
        f.write(open(door32(2, HANDLE, 7), "rb").read())
    assert len(drop) == 408, len(drop)
    program, caller = socket_door(["mixed.lzh"], {"DROPFILE": drop})
    try:
        caller.wait_for(GREETING)
        caller.send(CLIENT_OPENING)
        at = caller.wait_for(VIEW_QUESTION)
        caller.send(b"n\r\n")
        caller.wait_for(BANNER, start=at)
        ended_quietly(program)
    finally:
        if program.poll() is None:
            program.kill()
    line = Caller()
    try:
        device = os.path.join(directory, "ttyCALLER")
        os.symlink(line.path, device)
        program = start(["-P1", "mixed.lzh"], {"COMDEVICE": device})
        at = line.wait_for(VIEW_QUESTION)
        line.send(b"n\r")
        line.wait_for(BANNER, start=at)
        ended_quietly(program)
    finally:
        if program.poll() is None:
            program.kill()
        line.close()
    either = "; no local keyboard either: nobody to serve\n"
    for arguments, env, expected in (
            (["mixed.lzh"], {"DROPFILE": "/" + "x" * 5000},
             "pelto: drop file not read: DROPFILE is longer than a path can be"),
            (["-P1", "mixed.lzh"], {"COMDEVICE": "/" + "x" * 5000},
             "pelto: port not opened: COMDEVICE: longer than a path can be")):
        program = start(arguments, env)
        _, err = program.communicate(timeout=15)
        assert without_methods_note(err) == (expected + either).encode(), err[:300]
        assert program.returncode == 2, program.returncode


def a_fifo_or_tty_drop_file_is_never_read():
    """A FIFO or a terminal named as the drop file is refused unread: what waits in
    it is still there after the call."""
    import pty
    waiting = b"1\r\n0\r\n38400\r\nB\r\n1\r\nA\r\nA\r\n10\r\n7\r\n1\r\n1\r\n" * 4
    fifo = os.path.join(tempfile.mkdtemp(prefix="pelto-fifo-"), "DOOR32.SYS")
    os.mkfifo(fifo)
    fifo_end = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # reader and writer: no open waits
    master, slave = pty.openpty()
    import tty
    tty.setraw(slave)
    os.set_blocking(slave, False)
    try:
        for what, path, writer, reader in (("FIFO", fifo, fifo_end, fifo_end),
                                           ("terminal", os.ttyname(slave), master, slave)):
            os.write(writer, waiting)
            time.sleep(0.1)
            program = start(["mixed.lzh"], {"DROPFILE": path})
            _, err = program.communicate(timeout=15)
            assert without_methods_note(err) == ("pelto: drop file %s: cannot be read: access denied; no local "
                                                 "keyboard either: nobody to serve\n" % path).encode(), (what, err)
            left = b""
            while True:
                try:
                    chunk = os.read(reader, 4096)
                except BlockingIOError:
                    break
                if not chunk:
                    break
                left += chunk
            assert left == waiting, (what, len(left), len(waiting))
    finally:
        os.close(fifo_end)
        os.close(master)
        os.close(slave)


def door_sys_names_a_port():
    """DOOR.SYS COM1: is -P1 on the device COMDEVICE names, with line 19's minutes."""
    caller = Caller()
    try:
        program = start(["-L3", "many.lzh"], {"DROPFILE": door_sys("COM1:", 6), "COMDEVICE": caller.path})
        caller.wait_for(b"(6 left) More")
        caller.hang_up()
        ended_quietly(program)
    finally:
        caller.close()


def local_drop_file_gives_the_minutes():
    """DOOR.SYS COM0: a local call with the minutes of line 19."""
    path = door_sys("COM0:", 9)
    screen = Tmux(" ".join([PELTO, "-L3", "many.lzh"]), env={"DROPFILE": path}, cwd=FIXTURES)
    try:
        screen.wait_for("(9 left) More")
    finally:
        screen.close()


def a_port_given_up_says_why():
    ours, theirs = socket.socketpair()
    ours.close()  # the caller is gone before the call starts
    os.dup2(theirs.fileno(), HANDLE, inheritable=True)
    theirs.close()
    cases = [
        ({"COMDEVICE": "/nonexistent/line"}, (), "pelto: port not opened: /nonexistent/line: No such file or directory"),
        ({"COMDEVICE": "fd:9"}, (), "pelto: port not opened: fd:9: not open"),
        ({"COMDEVICE": "fd:%d" % HANDLE}, (HANDLE,), "pelto: COM1 given up: no carrier at start"),
        ({"COMIRQ": "9"}, (), "pelto: COM1 given up: COMIRQ is above 7 (only the first interrupt controller is served)"),
    ]
    try:
        for env, fds, expected in cases:
            program = start(["-P1", "nosuch.lzh"], env, pass_fds=fds)
            _, err = program.communicate(timeout=15)
            assert err == (expected + "\n").encode(), (env, err)
            assert program.returncode == 0
    finally:
        os.close(HANDLE)


Runner().run([door32_telnet_call, door32_minutes_and_a_later_t, raw_socket_utf8_and_lone_lf,
              standard_io_door_keeps_the_console_in_memory, hang_up_on_a_socket_is_carrier_lost,
              socket_activation_two_callers, readme_door32_recipe, unusable_drop_files_stay_local, door_sys_names_a_port,
              local_drop_file_gives_the_minutes, long_drop_file_and_device_paths_are_taken_whole,
              a_fifo_or_tty_drop_file_is_never_read, a_port_given_up_says_why])
