"""COMCHARSET=auto with real clients: the terminal is asked which charset it
draws, and each caller sees code page 437 box art as drawn, with nothing of
the question left on the screen. Debian's telnet in a UTF-8 tmux pane answers
column 2 (UTF-8), the same under `luit -encoding CP437` column 3 (code page
437), `socat -,rawer` in a UTF-8 pane through contrib/pelto-node (a
pseudo-terminal line) column 2; a raw socket that never answers is served as
unset within a second, and the Enter it typed before then is kept."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import (FIXTURES, PELTO, Runner, Skipped, SocketCaller, Tmux, free_port, host_environment,  # noqa: E402
                       wait_listening)
from test_tcp_caller import Node  # noqa: E402

HANDLE = 40
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
FRAME = ["╔══════════╗", "║ Müller ░▒▓║", "╚══════════╝", "Café à la carte: ½ price, α ß ≈."]
QUESTION = b"\r\xc3\xa9\x1b[6n"
# What the question draws where it is not blanked: é in UTF-8, or its two bytes
# in code page 437, or the request shown as text.
QUESTION_TRACES = ["é", "├⌐", "Ã©", "[6n"]


def as_latin1_terminal_draws(line):
    """Code page 437's bytes of a line as a Latin-1 terminal shows them (its C1
    controls draw nothing): what `luit -encoding CP437` draws, since Debian's luit
    has no code page 437 of its own and falls back to ISO 8859-1. It answers
    column 3 all the same, as a BBS client does, and gets the bytes unchanged."""
    return "".join(c for c in line.encode("cp437").decode("latin-1") if not "\x80" <= c <= "\x9f")


class Host:
    """A listener that serves its one caller with Pelto on boxart.lzh, COMCHARSET=auto."""

    def __init__(self, env=None):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.env = env or {}
        self.program = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        settings = host_environment({"COMDEVICE": "fd:%d" % HANDLE, "COMCHARSET": "auto"})
        settings.update(self.env)
        os.dup2(connection.fileno(), HANDLE, inheritable=True)
        try:
            self.program = subprocess.Popen([PELTO, "-P1", "-L99", "boxart.lzh"], env=settings, pass_fds=(HANDLE,),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, cwd=FIXTURES)
        finally:
            os.close(HANDLE)
            connection.close()

    def close(self):
        self.thread.join(10)
        if self.program is not None:
            if self.program.poll() is None:
                self.program.kill()
            self.program.wait()
        self.listener.close()


def node():
    """contrib/pelto-node as shipped, with no COMCHARSET of its own: it asks."""
    port = free_port()
    started = Node(port, ["-L99", "boxart.lzh"])
    wait_listening(port)  # a client started sooner is refused
    return started


def require(*programs):
    for program in programs:
        if shutil.which(program) is None:
            raise Skipped(program + " is not installed")


def assert_frame_as_drawn(rows, what, frame=FRAME):
    screen = "\n".join(rows)
    for line in frame:
        assert any(row.startswith(line) for row in rows), (what, line, screen)
    text = [row for row in rows if not any(row.startswith(line) for line in frame)]
    for trace in QUESTION_TRACES:
        assert not any(trace in row for row in text), (what, trace, screen)


def view_the_member(keys):
    """The keys of a call that views boxart.txt: yes, all members, View, then the end."""
    keys("Enter")
    keys("Enter")
    keys("v", "Enter")


def each_real_client_sees_the_frame_as_drawn():
    require("telnet", "tmux", "luit", "socat")
    clients = [
        ("Debian telnet in a UTF-8 terminal", "telnet 127.0.0.1 {port}", {}, FRAME),
        ("Debian telnet under luit -encoding CP437", "luit -encoding CP437 -- telnet 127.0.0.1 {port}", {},
         [as_latin1_terminal_draws(line) for line in FRAME]),
        ("socat -,rawer in a UTF-8 terminal, through contrib/pelto-node", "socat -,rawer TCP:127.0.0.1:{port}", None,
         FRAME),
    ]
    for what, command, env, frame in clients:
        host = Host(env) if env is not None else node()
        screen = Tmux(command.format(port=host.port))
        try:
            screen.wait_for(VIEW_QUESTION.decode().strip())
            view_the_member(screen.send)
            screen.wait_for("Action?")
            screen.wait_for(frame[3])
            time.sleep(0.3)
            assert_frame_as_drawn(screen.rows(), what, frame)
            screen.send("Enter")
            screen.send("Enter")
            if isinstance(host, Node):
                assert host.call_ended().startswith(b"node 1: call ended")
            else:
                host.program.wait(timeout=15)
        finally:
            screen.close()
            if isinstance(host, Node):
                host.stop()
            else:
                host.close()


def a_socket_that_never_answers_is_served_as_unset_within_a_second():
    """A raw client that never answers: the text starts within a second of the
    question, as code page 437's bytes; shown in a code page 437 terminal (the
    bytes through Python's cp437 into a UTF-8 pane), the frame is drawn and the
    question blanked."""
    require("tmux")
    host = Host({"COMPROTOCOL": "raw"})
    try:
        connection = socket.create_connection(("127.0.0.1", host.port))
        caller = SocketCaller(connection)
        caller.wait_for(QUESTION)
        asked = time.monotonic()
        caller.send(b"\r")  # typed early: the answer to the first question
        while len(caller.bytes()) <= caller.bytes().find(QUESTION) + len(QUESTION) + len(b"\r       \r"):
            assert time.monotonic() - asked < 5, caller.bytes()
            time.sleep(0.005)
        started = time.monotonic() - asked
        assert started < 1.1, started
        at = caller.wait_for(VIEW_QUESTION)
        at = caller.wait_for(b"(Enter)=*.*? ", start=at)
        caller.send(b"\r")
        at = caller.wait_for(b"Action? ", start=at)
        caller.send(b"v\r")
        caller.wait_for(b"Action? ", start=at)
        received = caller.bytes()
        assert b"\xc9\xcd" in received, received[-200:]  # code page 437, not UTF-8
        caller.send(b"\r\r")
        host.program.wait(timeout=15)
        connection.close()
        folder = tempfile.mkdtemp(prefix="pelto-unanswered-")
        shown = os.path.join(folder, "shown")
        with open(shown, "w", encoding="utf-8") as f:
            f.write(received.decode("cp437"))
        screen = Tmux("cat " + shown + " && sleep 30")
        try:
            screen.wait_for(FRAME[3])
            assert_frame_as_drawn(screen.rows(), "a socket that never answers")
        finally:
            screen.close()
            shutil.rmtree(folder, ignore_errors=True)
        print("unanswered: the text began %.0f ms after the question" % (started * 1000))
    finally:
        host.close()


def an_answer_cut_in_two_among_keys_is_no_key():
    """The real binary on a raw socket: the answer comes in two pieces, a key
    before it and Enter after it. The call is UTF-8, the two keys arrive (the
    Enter answers the first question, the key before it is echoed there), and
    nothing of the answer is a key: neither echoed nor taken as the first
    answer's text."""
    host = Host({"COMPROTOCOL": "raw"})
    try:
        connection = socket.create_connection(("127.0.0.1", host.port))
        caller = SocketCaller(connection)
        caller.wait_for(QUESTION)
        caller.send(b"y\x1b[24")
        time.sleep(0.1)
        caller.send(b";2R\r")
        at = caller.wait_for(b"(Enter)=*.*? ")
        received = caller.bytes()
        assert b"(Enter)=yes? y\r\n" in received, received[-300:]
        assert b"[24" not in received and b"2R" not in received, received[-300:]
        caller.send(b"\r")
        at = caller.wait_for(b"Action? ", start=at)
        caller.send(b"v\r")
        caller.wait_for("╔══".encode(), start=at)
        caller.send(b"\r\r")
        host.program.wait(timeout=15)
        connection.close()
    finally:
        host.close()


Runner().run([each_real_client_sees_the_frame_as_drawn, a_socket_that_never_answers_is_served_as_unset_within_a_second,
              an_answer_cut_in_two_among_keys_is_no_key])
