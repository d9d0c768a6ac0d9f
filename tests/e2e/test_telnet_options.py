"""Telnet as the client asks, and a UTF-8 caller's typing: the real binary on a
socket, answering the openings clients really send (ECHO and BINARY as RFC 857
and 856 say: no echo of ours once the client shows its own typing, binary
granted in each direction offered), Debian's telnet client itself when it is
installed, and a caller's é, £ and ß under COMCHARSET=utf-8."""
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, Runner, Session, SocketCaller, host_environment  # noqa: E402

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, STATUS, TTYPE, NAWS, TSPEED, LFLOW, LINEMODE, NEW_ENVIRON = 0, 1, 3, 5, 24, 31, 32, 33, 34, 39
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
FIRST_QUESTION = b"mixed.lzh: View member filespec: (Enter)=*.*? "
LAST_QUESTION = b"mixed.lzh: View member filespec: (Enter)=none? "
BANNER = b"Pelto:  Pelto v1.2 of 04-22-90\r\n"
README_LINE = b"README.TXT        39    -lh0-   04-22-90  12:34:56  Action? "
HANDLE = 40


def commands(*triples):
    return bytes(b for triple in triples for b in (IAC,) + triple)


# Openings as the clients send them (recorded), and whether the client then shows
# its own typing. Debian's telnet sends DO ECHO, DO SGA to a port other than 23;
# at its "mode line" command DONT SGA, WILL LINEMODE, DONT ECHO; at "toggle
# binary" DO BINARY, WILL BINARY.
OPENINGS = [
    ("netkit telnet at connect",
     commands((WILL, TTYPE), (WILL, NAWS), (WILL, TSPEED), (WILL, LFLOW), (WILL, LINEMODE), (WILL, NEW_ENVIRON),
              (DO, STATUS), (DO, ECHO), (DO, SGA), (WILL, SGA)) + bytes([IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE]),
     False, [commands((DONT, LINEMODE)), commands((DO, SGA))]),
    ("PuTTY at connect",
     commands((WILL, NAWS), (WILL, TSPEED), (WILL, TTYPE), (WILL, NEW_ENVIRON), (DO, ECHO), (WILL, SGA), (DO, SGA)),
     False, [commands((DO, SGA))]),
    ("Debian telnet, then its mode line: local echo",
     commands((DO, ECHO), (DO, SGA), (DONT, SGA), (WILL, LINEMODE), (DONT, ECHO)),
     True, [commands((WONT, SGA)), commands((DONT, LINEMODE)), commands((WONT, ECHO))]),
    ("a client that refuses our echo from the start",
     commands((DONT, ECHO), (DO, SGA)), True, []),
    ("Debian telnet, then its toggle binary",
     commands((DO, ECHO), (DO, SGA), (DO, BINARY), (WILL, BINARY)),
     False, [commands((WILL, BINARY)), commands((DO, BINARY))]),
]


def program_on(connection, arguments, env=None):
    """Pelto serving the connected socket as descriptor HANDLE, as a host leaves it."""
    settings = host_environment({"COMDEVICE": "fd:%d" % HANDLE})
    settings.update(env or {})
    os.dup2(connection.fileno(), HANDLE, inheritable=True)
    try:
        return subprocess.Popen([PELTO, "-P1"] + arguments, env=settings, pass_fds=(HANDLE,),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                cwd=FIXTURES)
    finally:
        os.close(HANDLE)


def echo_and_options_as_each_opening_asks():
    for what, opening, client_echoes, replies in OPENINGS:
        ours, theirs = socket.socketpair()
        program = program_on(theirs, ["mixed.lzh"])
        theirs.close()
        caller = SocketCaller(ours)
        try:
            ours.sendall(opening)
            at = caller.wait_for(VIEW_QUESTION)
            ours.sendall(b"\r\0")
            at = caller.wait_for(FIRST_QUESTION, start=at)
            ours.sendall(b"read*\r\0")
            listed = caller.wait_for(README_LINE, start=at)
            echoed = caller.bytes()[at:listed]
            if client_echoes:
                assert b"read" not in echoed, (what, echoed)
            else:
                assert echoed.startswith(b"read*"), (what, echoed)
            received = caller.bytes()
            for reply in replies:
                assert received.count(reply) == 1, (what, reply, received[:80])
            # Our echo is never offered again unasked, and binary never refused.
            assert received.count(commands((WILL, ECHO))) == 1, (what, received[:80])
            assert commands((WONT, BINARY)) not in received and commands((DONT, BINARY)) not in received, what
            ours.sendall(b"q\r\0")
            at = caller.wait_for(LAST_QUESTION, start=listed)
            ours.sendall(b"\r\0")
            caller.wait_for(BANNER, start=at)
            program.wait(timeout=15)
            assert program.returncode == 0, (what, program.returncode)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
            ours.close()


def a_utf8_callers_typing_arrives():
    """é, £ and ß come as code page 437 and go back as UTF-8; € (not in the code
    page) and π (its byte is the end marker) are dropped, and the call goes on."""
    session = Session(["mixed.lzh"], env={"COMCHARSET": "utf-8"})
    try:
        caller = session.caller
        at = caller.wait_for(VIEW_QUESTION)
        caller.send(b"\r")
        at = caller.wait_for(FIRST_QUESTION, start=at)
        caller.send("Aé€£πß*\r".encode())
        at = caller.wait_for(LAST_QUESTION, start=at)
        assert caller.text().count("Aé£ß*".encode()) == 1, caller.text()[-300:]
        session.screen.wait_for("(Enter)=*.*? Aé£ß*")
        caller.send(b"\r")
        caller.wait_for(BANNER, start=at)
        assert session.screen.exit_code() == 0
    finally:
        session.close()


class DebianTelnet:
    """The real client in a terminal, connected to Pelto serving mixed.lzh."""

    def __init__(self):
        if shutil.which("telnet") is None:
            raise AssertionError("telnet is not installed (tools/install_test_deps.sh installs it)")
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.program = None
        self.shown = bytearray()
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            os.execvp("telnet", ["telnet", "127.0.0.1", str(self.listener.getsockname()[1])])
        connection, _ = self.listener.accept()
        self.program = program_on(connection, ["mixed.lzh"])
        connection.close()

    def read(self, timeout=0.05):
        ready, _, _ = select.select([self.terminal], [], [], timeout)
        if ready:
            try:
                self.shown.extend(os.read(self.terminal, 65536))
            except OSError:
                pass

    def wait_shown(self, text, start=0, what=None):
        end = time.time() + 10
        while bytes(self.shown).find(text, start) < 0:
            assert time.time() < end, (what, text, bytes(self.shown)[-400:])
            self.read()
        return bytes(self.shown).find(text, start) + len(text)

    def type(self, keys):
        os.write(self.terminal, keys)

    def line_mode(self, at):
        """^] mode line; returns where the client's own lines end."""
        self.type(b"\x1d")
        at = self.wait_shown(b"telnet> ", at)
        self.type(b"mode line\r")
        self.wait_shown(b"mode line", at)
        time.sleep(0.5)  # what the client's prompt writes has come
        self.read()
        return len(self.shown)

    def close(self):
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        try:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.terminal)
        self.listener.close()


def debian_telnet_gets_one_echo_in_either_mode():
    """In character mode our echo is the only one; after "mode line" the client's
    terminal echoes and ours stops."""
    for mode in (None, "mode line"):
        client = DebianTelnet()
        try:
            at = client.wait_shown(VIEW_QUESTION, what=mode)
            if mode:
                at = client.line_mode(at)
            client.type(b"\r")
            at = client.wait_shown(FIRST_QUESTION, at, mode)
            client.type(b"read*\r")
            listed = client.wait_shown(b"Action? ", at, mode)
            assert bytes(client.shown)[at:listed].count(b"read*") == 1, (mode, bytes(client.shown)[at:listed])
            client.type(b"q\r")
            at = client.wait_shown(LAST_QUESTION, listed, mode)
            client.type(b"\r")
            client.wait_shown(b"Pelto v1.2", at, mode)
            client.program.wait(timeout=15)
            assert client.program.returncode == 0, (mode, client.program.returncode)
        finally:
            client.close()


def ctrl_c_in_debian_telnets_line_mode_ends_the_call():
    """In line mode the client sends Ctrl-C as IAC IP and then DO TIMING-MARK,
    and shows nothing more until the mark is answered: the call ends at
    "Action?" and the closing banner is shown."""
    client = DebianTelnet()
    try:
        at = client.line_mode(client.wait_shown(VIEW_QUESTION))
        client.type(b"\r")
        at = client.wait_shown(FIRST_QUESTION, at)
        client.type(b"read*\r")
        at = client.wait_shown(b"Action? ", at)
        client.type(b"\x03")
        client.wait_shown(b"Pelto v1.2", at)
        client.program.wait(timeout=15)
        assert client.program.returncode == 0, client.program.returncode
    finally:
        client.close()


Runner().run([echo_and_options_as_each_opening_asks, a_utf8_callers_typing_arrives,
              debian_telnet_gets_one_echo_in_either_mode, ctrl_c_in_debian_telnets_line_mode_ends_the_call])
