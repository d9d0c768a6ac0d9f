"""Calls that never end: with nobody to give a key (no caller's line, no local
keyboard) the program says why and ends at once, also when a host hands over a
connection the caller has already reset; and the caller's TCP socket is watched,
so that a link that dies without a word is noticed within a minute and a half,
and a caller who hangs up while the end is on its way is let go at once."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import (FIXTURES, PELTO, Caller, Runner, Skipped, children, connect, free_port,  # noqa: E402
                       host_environment, loopback_pair, receive_until, stop_activator, wait_until, without_methods_note)

NOBODY = "pelto: nobody to serve: no caller's line (-P) and no local keyboard " \
         "(standard input and output are not both a terminal)"
EITHER = "; no local keyboard either: nobody to serve"
SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "DEMO.LZH")
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
BANNER = b"Pelto:  Pelto v1.2 of 04-22-90\r\n"
HANDLE = 40


def ended(program, timeout=10):
    """Standard output and error of a program that must end by itself; one that
    waits is killed and fails the test."""
    try:
        out, err = program.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        program.communicate()
        raise AssertionError("still waiting after %d s for keys nobody can give" % timeout)
    return out, err


def bad_drop_file():
    path = os.path.join(tempfile.mkdtemp(prefix="pelto-door-"), "DOOR32.SYS")
    with open(path, "wb") as f:
        f.write(b"2\r\n40\r\n1\r\nB\r\n1\r\nA\r\nA\r\n1\r\nlots\r\n1\r\n1\r\n")
    return path


def nobody_to_serve_ends_at_once():
    """No caller's line and no local keyboard: one line on standard error, exit 2,
    at once, whatever the archive would have asked."""
    drop = bad_drop_file()
    keyboard_only = Caller()  # a terminal on standard input alone is no console
    cases = [
        ("</dev/null >file", [SAMPLE], {}, subprocess.DEVNULL, "file", NOBODY),
        ("ssh -T: standard input and output are pipes", ["-P1", "mixed.lzh"], {"COMDEVICE": "fd:0"},
         subprocess.PIPE, subprocess.PIPE, "pelto: port not opened: fd:0: neither a terminal nor a socket" + EITHER),
        ("a drop file that cannot be used, no console", ["mixed.lzh"], {"DROPFILE": drop}, subprocess.DEVNULL,
         subprocess.DEVNULL, "pelto: drop file %s, line 9: the minutes left are not a number" % drop + EITHER),
        ("a terminal on standard input, a file on standard output", ["-L3", "many.lzh"], {}, keyboard_only.slave,
         "file", NOBODY),
        ("a port without carrier, no console", ["-P1", "mixed.lzh"], {"COMDEVICE": "fd:%d" % HANDLE},
         subprocess.DEVNULL, subprocess.DEVNULL, "pelto: COM1 given up: no carrier at start" + EITHER),
    ]
    # A host's limits that leave a call no room: refused at once, console or not,
    # rather than a caller held unheard (or an archive's open retried for 30 s).
    console = Caller()
    cases.append(("RLIMIT_NOFILE 5, a console", ["-P1", "mixed.lzh"], {"COMDEVICE": "fd:%d" % HANDLE, "PRLIMIT":
                  "--nofile=5"}, console.slave, console.slave,
                  "pelto: too few file descriptors: a call needs 6 free, and RLIMIT_NOFILE 5 leaves *"))
    if os.geteuid() == 0 and shutil.which("setpriv"):
        # A thread for the line cannot start (root is not held by RLIMIT_NPROC).
        cases.append(("the line's thread cannot start", ["-P1", "mixed.lzh"], {"COMDEVICE": "fd:%d" % HANDLE,
                      "PRLIMIT": "--nproc=1", "AS_NOBODY": "1"}, subprocess.DEVNULL, subprocess.DEVNULL,
                      "pelto: port not opened: fd:%d: its thread cannot start (Resource temporarily unavailable)"
                      % HANDLE + EITHER))
    try:
        for what, arguments, env, stdin, stdout, line in cases:
            out_file = None
            if stdout == "file":
                out_file = tempfile.TemporaryFile()
                stdout = out_file
            fds = ()
            env = dict(env)
            wrapper = []
            if env.pop("AS_NOBODY", None):
                wrapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if "PRLIMIT" in env:
                wrapper += ["prlimit", env.pop("PRLIMIT")]
            caller_stays = bool(wrapper)
            if "fd:%d" % HANDLE in env.values():
                ours, theirs = socket.socketpair()
                if not caller_stays:
                    ours.close()  # the caller is gone before the call starts
                os.dup2(theirs.fileno(), HANDLE, inheritable=True)
                theirs.close()
                fds = (HANDLE,)
            started = time.time()
            try:
                program = subprocess.Popen(wrapper + [PELTO] + arguments, env=host_environment(env), stdin=stdin,
                                           stdout=stdout, stderr=subprocess.PIPE, cwd=FIXTURES, pass_fds=fds)
            finally:
                if fds:
                    os.close(HANDLE)
            out, err = ended(program)
            took = time.time() - started
            if fds and caller_stays:
                ours.settimeout(1)
                assert ours.recv(100) == b"", what  # the caller hears the end, not a listing
                ours.close()
            # One line, as README promises: not followed by the LZHMETHODS=all hint.
            if line.endswith("*"):  # what is left free depends on what the host passed on
                assert err.startswith(line[:-1].encode()) and err.count(b"\n") == 1 and err.endswith(b"\n"), (what, err)
            else:
                assert err == (line + "\n").encode(), (what, err)
            assert program.returncode == 2, (what, program.returncode)
            assert not out, (what, out[:200])  # the screen is in memory: nothing for a pipe
            print("  %s: ended in %.3f s" % (what, took))
    finally:
        keyboard_only.close()
        console.close()


class Reader:
    def __init__(self, stream):
        self.data = bytearray()
        self.lock = threading.Lock()
        self.stream = stream
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for chunk in iter(lambda: self.stream.read1(4096), b""):
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return bytes(self.data)


def reset_at_connect_under_socket_activation():
    """systemd-socket-activate --accept --inetd, as inetd and systemd's Accept=yes
    start one program per connection: five probes that reset the connection as
    soon as it is made leave no program waiting, and a real caller is served."""
    if shutil.which("systemd-socket-activate") is None:
        raise Skipped("systemd-socket-activate is not installed")
    address = ("127.0.0.1", free_port())
    activator = subprocess.Popen(["systemd-socket-activate", "--accept", "--inetd", "-l", "%s:%d" % address,
                                  "env", "COMDEVICE=fd:0", PELTO, "-P1", "-T15", "mixed.lzh"],
                                 cwd=FIXTURES, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=host_environment({}))
    errors = Reader(activator.stderr)
    try:
        probes = 5
        for _ in range(probes):
            probe = connect(address)
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            probe.close()  # RST, no FIN
        reset_at = time.time()
        # Each connection got a program of its own; each must end by itself. A
        # reset the program sees only after it took the line is "Carrier lost!"
        # with no line on standard error, so all five lines are not awaited.
        def lines():  # the activator's own lines ("Listening on ...", "Connection from ...") aside
            return [line for line in without_methods_note(errors.text()).decode().splitlines()
                    if line.startswith("pelto")]
        wait_until(lambda: not children(activator.pid) and (len(lines()) >= probes or time.time() > reset_at + 1),
                   10, "every program for a reset connection ended")
        took = time.time() - reset_at
        lines = lines()
        assert lines, "no program said why it ended"
        for line in lines:
            assert line == "pelto: port not opened: fd:0: a socket with no caller connected" + EITHER, line
        print("  %d resets: every program ended %.3f s after the last; %d said why" % (probes, took, len(lines)))
        caller = connect(address)
        caller.settimeout(10)
        got = receive_until(caller, VIEW_QUESTION)
        caller.sendall(b"n\r\n")
        receive_until(caller, BANNER, got)
        caller.close()
    finally:
        stop_activator(activator, children(activator.pid))


def tcp_options(sock):
    return {
        "SO_KEEPALIVE": sock.getsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE),
        "TCP_KEEPIDLE": sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE),
        "TCP_KEEPINTVL": sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL),
        "TCP_KEEPCNT": sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT),
        "TCP_USER_TIMEOUT": sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT),
    }


def the_callers_tcp_socket_is_watched():
    """The socket the host hands over (a DOOR32.SYS handle, fd:N) gets keepalive
    and a user timeout that end a vanished caller's call within 90 s: probes
    after 30 s, five 10 s apart, at most 80 s for unacknowledged output. The
    host's own values come back when the call ends. Read through the test's own
    descriptor of the same socket."""
    client, served = loopback_pair()
    found = tcp_options(served)
    os.dup2(served.fileno(), HANDLE, inheritable=True)
    try:
        program = subprocess.Popen([PELTO, "-P1", "mixed.lzh"],
                                   env=host_environment({"COMDEVICE": "fd:%d" % HANDLE, "COMPROTOCOL": "raw"}),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   cwd=FIXTURES, pass_fds=(HANDLE,))
    finally:
        os.close(HANDLE)
    try:
        client.settimeout(10)
        receive_until(client, VIEW_QUESTION)
        during = tcp_options(served)
        assert during == {"SO_KEEPALIVE": 1, "TCP_KEEPIDLE": 30, "TCP_KEEPINTVL": 10, "TCP_KEEPCNT": 5,
                          "TCP_USER_TIMEOUT": 80000}, during
        client.sendall(b"n\r\n")
        _, err = ended(program)
        assert program.returncode == 0 and without_methods_note(err) == b"", (program.returncode, err)
        assert tcp_options(served) == found, (tcp_options(served), found)
    finally:
        if program.poll() is None:
            program.kill()
        client.close()
        served.close()


def end_waiting_in_the_kernel(lines):
    """Pelto on a TCP line to a caller with a small receive buffer who, after the
    view question, types a non-stop view under an allowance and reads nothing.
    Returns (program, caller's socket, Pelto's socket, state): "waiting" once Pelto's
    line thread is gone and the kernel holds the rest of the end; "fits" when all
    reached the caller's buffer; "blocked" while the view cannot end."""
    import fcntl
    import termios

    def count(sock, request):
        return struct.unpack("i", fcntl.ioctl(sock, request, b"\0" * 4))[0]

    caller, served = loopback_pair(receive_buffer=2048)
    os.dup2(served.fileno(), HANDLE, inheritable=True)
    try:
        program = subprocess.Popen([PELTO, "-P1", "-M%d" % lines, "big-lh1.lzh"],
                                   env=host_environment({"COMDEVICE": "fd:%d" % HANDLE, "COMPROTOCOL": "raw"}),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   cwd=FIXTURES, pass_fds=(HANDLE,))
    finally:
        os.close(HANDLE)
    caller.settimeout(10)
    receive_until(caller, VIEW_QUESTION)
    caller.sendall(b"\r\rv\rns\r")
    # Judged once nothing has moved for a moment: what Pelto's kernel holds and
    # what waits in the caller's buffer; a slow machine only takes longer.
    end = time.time() + 20
    state, last, since = "blocked", None, time.time()
    while time.time() < end and program.poll() is None:
        try:
            threads = len(os.listdir("/proc/%d/task" % program.pid))
        except OSError:
            break
        now = (count(served, termios.TIOCOUTQ), count(caller, termios.FIONREAD))
        if now != last:
            last, since = now, time.time()
        if threads == 1 and time.time() - since > 0.2:  # the line's thread has stopped: the end is written
            state = "waiting" if last[0] > 0 else "fits"
            break
        if threads > 1 and time.time() - since > 1:
            break
        time.sleep(0.02)
    return program, caller, served, state


def a_caller_who_hangs_up_while_the_end_waits_is_let_go_at_once():
    """The end of the call waits in the kernel for a caller who reads slowly; this
    one reads what it has and closes, and the bytes still on their way meet a
    reset. Nothing will ever leave then, and the program must see it at once:
    not wait out the 90 s a caller who is still there gets. The allowance that
    leaves Pelto's end in its kernel depends on the buffers, so it is searched."""
    low, high = 20, 400
    while low < high:
        lines = (low + high) // 2
        program, caller, served, state = end_waiting_in_the_kernel(lines)
        try:
            if state == "waiting":
                caller.setblocking(False)
                try:
                    while caller.recv(65536):
                        pass
                except BlockingIOError:
                    pass
                caller.close()
                hung_up = time.time()
                try:
                    program.wait(10)
                except subprocess.TimeoutExpired:
                    raise AssertionError("-M%d: still waiting 10 s after the caller hung up" % lines)
                err = program.stderr.read()
                took = time.time() - hung_up
                print("  -M%d: ended %.2f s after the caller's close" % (lines, took))
                assert took < 3, "took %.1f s" % took
                assert program.returncode == 0 and without_methods_note(err) == b"", (program.returncode, err)
                return
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
            caller.close()
            served.close()
        if state == "fits":
            low = lines + 1
        else:
            high = lines
    raise AssertionError("no allowance left the end waiting in the kernel")


Runner().run([nobody_to_serve_ends_at_once, reset_at_connect_under_socket_activation,
              the_callers_tcp_socket_is_watched, a_caller_who_hangs_up_while_the_end_waits_is_let_go_at_once])
