"""A caller who reads slowly: Ctrl-K and XOFF act soon, whatever the line holds;
the end of the call waits for the line to drain, and a key typed at the end
cannot turn the close into a reset; signals during the closing flush lose
nothing."""
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, PtyEnd, Runner, minutes_left_as_one  # noqa: E402

BANNER = b"Pelto:  Pelto v1.2 of 04-22-90"
ENOUGH = b"You've seen enough."
ACTION = b"Action? "
XOFF, CTRL_K = b"\x13", b"\x0b"
HANDLE = 9
IAC = 255
# What may reach a caller after Ctrl-K or XOFF: what its own small receive buffer
# holds, and about 4 KB of Pelto's beyond the driver's ring.
AFTER_KEY_MOST = 8192
OURS_MOST = 4096 + 512


def without_telnet(data):
    """The text of a telnet stream: commands out, doubled 255s single."""
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] != IAC:
            out.append(data[i])
            i += 1
        elif i + 1 < len(data) and data[i + 1] == IAC:
            out.append(IAC)
            i += 2
        else:
            i += 3 if i + 1 < len(data) and 251 <= data[i + 1] <= 254 else 2
    return bytes(out)


class SocketCaller:
    """The caller's end of a socket: a socket pair, or TCP over the loopback."""

    def __init__(self, tcp=False, receive_buffer=None):
        if tcp:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen()
            self.end = socket.socket()
            if receive_buffer:
                self.end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            self.end.connect(listener.getsockname())
            theirs, _ = listener.accept()
            listener.close()
        else:
            self.end, theirs = socket.socketpair()
            if receive_buffer:
                self.end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        os.dup2(theirs.fileno(), HANDLE, inheritable=True)
        theirs.close()
        self.device, self.pass_fds = "fd:%d" % HANDLE, (HANDLE,)
        self.fd = self.end.fileno()

    def started(self):
        os.close(HANDLE)

    def read(self, count):
        return self.end.recv(count)  # ConnectionResetError is the fault some tests look for

    def send(self, data):
        self.end.sendall(data)

    def close(self):
        self.end.close()


class PtyCaller:
    """The caller's end of a pseudo-terminal line: its master, read here."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.device, self.pass_fds = os.ttyname(self.slave), ()
        self.fd = self.master

    def started(self):
        pass

    def read(self, count):
        try:
            return os.read(self.master, count)
        except OSError:  # the other side closed and all was read
            return b""

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def pty_capacity():
    """What a pseudo-terminal itself holds when its master reads nothing: all of it
    beyond our sight (the slave's output queue answers 0), and the caller's."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    os.set_blocking(slave, False)
    held = 0
    try:
        while True:
            held += os.write(slave, b"x" * 512)
    except BlockingIOError:
        pass
    os.close(master)
    os.close(slave)
    return held


class Call:
    def __init__(self, caller, arguments, env=None):
        self.caller = caller
        self.local = PtyEnd(cooked=True, nonblocking=True)
        environment = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMDEVICE=caller.device)
        environment.update(env or {})
        self.program = subprocess.Popen([PELTO, "-P1"] + arguments, stdin=self.local.slave, stdout=self.local.slave,
                                        stderr=subprocess.PIPE, env=environment, cwd=FIXTURES,
                                        pass_fds=caller.pass_fds, start_new_session=True)
        caller.started()
        self.received = b""

    def type_ahead(self, keys):
        """Keys typed once the listing has begun: keys that come while the line is
        set up are discarded. The listing's first lines are read at once."""
        self.read_at(10 ** 6, lambda got: b" File Name" in got, timeout=15)
        self.caller.send(keys)

    def read_at(self, rate, until, quiet=None, timeout=90, for_a_while=False):
        """Reads at about rate bytes a second until until(received) holds, nothing
        came for quiet seconds, or (for_a_while) the timeout; answers whether the
        caller saw the end of the line."""
        piece = max(1, rate // 20)
        end = time.time() + timeout
        last = time.time()
        while time.time() < end:
            if until(self.received):
                return False
            if quiet is not None and time.time() - last >= quiet:
                return False
            ready, _, _ = select.select([self.caller.fd], [], [], 0.05)
            if ready:
                data = self.caller.read(piece)
                if not data:
                    return True
                self.received += data
                last = time.time()
                time.sleep(0.05)
        if for_a_while:
            return False
        raise AssertionError("the caller never got there; last %r" % self.received[-200:])

    def close(self):
        if self.program.poll() is None:
            self.program.kill()
        self.program.wait()
        self.program.stderr.close()
        self.local.close()
        self.caller.close()


def key_acts_soon(caller, key, most, env=None):
    call = Call(caller, ["-M29000", "big-lh1.lzh"], env)
    try:
        call.type_ahead(b"\r\rv\rns\r")
        # Quick until the text streams; then slowly, so that all the line and
        # the caller's buffer can hold fills up before the key.
        call.read_at(10 ** 6, lambda got: got.count(b"\r\n") > 100)
        call.read_at(1000, lambda got: False, timeout=4, for_a_while=True)
        at = len(call.received)
        caller.send(key)
        if key == CTRL_K:
            # The view stops at once: what still comes is what was already past the
            # driver's ring, then the member's line and the question.
            call.read_at(1000, lambda got: ACTION in got[at:])
        else:
            # Held: what comes is what was past the ring; then nothing.
            call.read_at(1000, lambda got: False, quiet=2.5)
        after = len(call.received) - at
        assert after <= most, "%d bytes reached the caller after the key (at most %d)" % (after, most)
        caller.send(b"\x03" if key == CTRL_K else b" \x03")
    finally:
        call.close()
    return after


def keys_act_soon_for_a_slow_caller():
    # On a socket pair (telnet, its filter's bytes too) and a pseudo-terminal (raw).
    # A pseudo-terminal's own buffer, unseen from our side, counts as the caller's
    # under XOFF; Ctrl-K throws it away.
    pty_most = pty_capacity() + OURS_MOST
    cases = [
        (lambda: SocketCaller(receive_buffer=4096), CTRL_K, AFTER_KEY_MOST, None),
        (lambda: SocketCaller(receive_buffer=4096), XOFF, AFTER_KEY_MOST, None),
        (lambda: SocketCaller(receive_buffer=4096), XOFF, AFTER_KEY_MOST, {"COMPROTOCOL": "raw"}),
        (PtyCaller, CTRL_K, AFTER_KEY_MOST, None),
        (PtyCaller, XOFF, pty_most, None),
    ]
    for make, key, most, env in cases:
        after = key_acts_soon(make(), key, most, env)
        print("  %s after %r: %d bytes (at most %d)" % (make.__name__ if hasattr(make, "__name__") else "", key, after, most))


def ctrl_k_while_held_only_lets_go():
    """XOFF, then Ctrl-K while the pseudo-terminal is full: the Ctrl-K only lifts the
    hold, and nothing the line held is thrown away."""
    def transcript(keys):
        caller = PtyCaller()
        call = Call(caller, ["-M2000", "big-lh1.lzh"])
        try:
            call.type_ahead(b"\r\rv\rns\r")
            if keys:
                call.read_at(10 ** 6, lambda got: got.count(b"\r\n") > 100)
                caller.send(XOFF)
                call.read_at(1000, lambda got: False, timeout=3, for_a_while=True)
                caller.send(CTRL_K)
            call.read_at(10 ** 6, lambda got: BANNER in got[-200:])
            return call.received
        finally:
            call.close()
    quick, held = transcript(False), transcript(True)
    held, quick = minutes_left_as_one(held), minutes_left_as_one(quick)
    assert held == quick, "%d of %d bytes; the last %r" % (len(held), len(quick), held[-100:])


def a_slow_caller_gets_every_byte_and_an_orderly_end():
    """-M2000 non-stop, read at 4000 B/s over TCP, a key typed once the local screen
    shows the end: the whole text through the banner, then end of file."""
    def transcript(rate, key_at_end):
        # A receive buffer of its own that does not take the whole text at once.
        caller = SocketCaller(tcp=True, receive_buffer=16384)
        call = Call(caller, ["-M2000", "big-lh1.lzh"])
        try:
            call.type_ahead(b"\r\rv\rns\r")
            if key_at_end:
                call.read_at(rate, lambda got: BANNER in call.local.bytes())
                caller.send(b"x")
            try:
                assert call.read_at(rate, lambda got: False, timeout=120), "no end of the connection"
            except ConnectionResetError:
                raise AssertionError("the connection was reset after %d bytes; last %r"
                                     % (len(call.received), without_telnet(call.received)[-100:]))
            assert call.program.wait(10) == 0
            return without_telnet(call.received)
        finally:
            call.close()
    quick = transcript(10 ** 7, False)
    assert ENOUGH in quick[-200:] and quick.endswith(b"\r\n" + BANNER + b"\r\n"), quick[-200:]
    slow = transcript(4000, True)
    slow, quick = minutes_left_as_one(slow), minutes_left_as_one(quick)
    assert slow == quick, "%d of %d bytes; the last %r" % (len(slow), len(quick), slow[-100:])


def signals_during_the_closing_flush_lose_nothing():
    """The end comes while the line is full and drains slowly; SIGWINCH comes all
    the while (the screen's end shows only once the line is let go, so there is no
    waiting for it), and must not cut the closing flush short."""
    caller = PtyCaller()
    call = Call(caller, ["-M1000", "big-lh1.lzh"])
    try:
        call.type_ahead(b"\r\rv\rns\r")
        began = time.time()
        while call.program.poll() is None and time.time() - began < 60:
            os.kill(call.program.pid, signal.SIGWINCH)
            ready, _, _ = select.select([caller.fd], [], [], 0.01)
            if ready:
                call.received += caller.read(40)
        assert call.program.wait(10) == 0
        call.read_at(10 ** 6, lambda got: False, quiet=1)
        assert ENOUGH in call.received[-200:], call.received[-200:]
        assert call.received.endswith(b"\r\n" + BANNER + b"\r\n"), call.received[-200:]
    finally:
        call.close()


if __name__ == "__main__":
    Runner().run([
        keys_act_soon_for_a_slow_caller,
        ctrl_k_while_held_only_lets_go,
        a_slow_caller_gets_every_byte_and_an_orderly_end,
        signals_during_the_closing_flush_lose_nothing,
    ])
