"""Helpers for end-to-end tests: the real binary in a real terminal emulator
(tmux) as the local console, and pseudo-terminals as the caller's line."""
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

BUILD = os.path.abspath(os.environ.get("PELTO_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
FIXTURES = os.path.abspath(os.environ.get("PELTO_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures")))
PELTO = os.path.join(BUILD, "pelto")


class Tmux:
    """One tmux server and pane of 80x25 running a command under sh."""

    def __init__(self, command, env=None, rows=25, columns=80, cwd=None):
        self.socket = "pelto-" + uuid.uuid4().hex[:12]
        self.dir = tempfile.mkdtemp(prefix="pelto-e2e-")
        self.rc_file = os.path.join(self.dir, "rc")
        settings = {"LANG": "C.UTF-8", "OVCRT": "1", "TERM": "xterm"}
        settings.update(env or {})
        exports = " ".join("%s=%s" % (k, shquote(v)) for k, v in settings.items())
        script = (
            "stty -g > {d}/before; env {e} {c}; echo $? > {d}/rc.tmp; stty -g > {d}/after; "
            "mv {d}/rc.tmp {d}/rc; sleep 60"
        ).format(d=self.dir, e=exports, c=command)
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "sh", "-c", script, cwd=cwd)

    def tmux(self, *args, cwd=None):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=True, capture_output=True, text=True, cwd=cwd).stdout

    def rows(self, escapes=False):
        args = ["capture-pane", "-p"] + (["-e"] if escapes else [])
        return self.tmux(*args).split("\n")

    def row(self, number, escapes=False):
        rows = self.rows(escapes)
        return rows[number - 1] if number - 1 < len(rows) else ""

    def send(self, *keys):
        self.tmux("send-keys", *keys)

    def wait_for(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if any(text in r for r in self.rows()):
                return True
            time.sleep(0.05)
        raise AssertionError("never shown: %r\n%s" % (text, "\n".join(self.rows())))

    def exit_code(self, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.rc_file):
                with open(self.rc_file) as f:
                    return int(f.read().strip())
            time.sleep(0.05)
        raise AssertionError("the program did not end\n" + "\n".join(self.rows()))

    def terminal_restored(self):
        with open(os.path.join(self.dir, "before")) as b, open(os.path.join(self.dir, "after")) as a:
            return b.read() == a.read()

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def context_switches(pid):
    """Voluntary and non-voluntary context switches of every thread of the process."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for row in f:
                    if row.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(row.split()[1])
        except OSError:
            pass  # a thread that just ended
    return total


def children(pid):
    """The child processes of every thread of the process; none once it has gone."""
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def pelto_process(matches, timeout=5):
    """The pid of a running pelto for which matches(pid) holds, waited for; it may
    read /proc/PID, and a process that ends meanwhile is passed over."""
    found = []

    def look():
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    command = f.read().split(b"\0")[0]
                if command.endswith(b"pelto") and matches(int(entry)):
                    found.append(int(entry))
                    return True
            except (OSError, IndexError, ValueError):
                continue
        return False

    wait_until(look, timeout, "the program's process")
    return found[0]


def stop_activator(activator, programs):
    """Ends systemd-socket-activate and the programs it started that a failed run
    leaves waiting."""
    for pid in programs:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    activator.terminate()
    activator.wait(10)


def host_environment(extra):
    """This environment without what a host would set for the call (COM..., DROPFILE),
    and with `extra`."""
    settings = {k: v for k, v in os.environ.items() if not k.startswith("COM") and k != "DROPFILE"}
    settings.update(extra)
    return settings


# Listening ports come from below the kernel's ephemeral range (32768 up): a port
# the kernel handed out would be any outgoing connection's to take before the
# listener binds it, as happened while other tests ran.
LISTEN_PORTS = range(20000, 32768)


def free_ports(count):
    """Ports free at once: each held until all are found."""
    probes = []
    try:
        while len(probes) < count:
            probe = socket.socket()
            try:
                probe.bind(("127.0.0.1", random.choice(LISTEN_PORTS)))
                probes.append(probe)
            except OSError:
                probe.close()
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def free_port():
    return free_ports(1)[0]


def loopback_pair(receive_buffer=None):
    """A TCP connection on loopback: (the caller's end, the served end). A receive
    buffer is set before the connection, where it sets the window."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = socket.socket()
        if receive_buffer:
            caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        caller.connect(listener.getsockname())
        served, _ = listener.accept()
    return caller, served


def connect(address, timeout=None):
    """A connection to a listener that may not be listening yet (10 s at most)."""
    end = time.time() + 10
    while True:
        try:
            return socket.create_connection(address, timeout=timeout)
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.05)


def receive_until(connection, wanted, got=b""):
    """What the socket gave until `wanted` is in it, on top of `got`."""
    while wanted not in got:
        chunk = connection.recv(4096)
        assert chunk, got[-200:]
        got += chunk
    return got


class SocketCaller:
    """The client's end of a connected socket, read on a thread."""

    def __init__(self, connection):
        self.connection = connection
        self.data = bytearray()
        self.closed = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        self.connection.settimeout(0.1)
        end = time.time() + 120
        while time.time() < end:
            try:
                chunk = self.connection.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            with self.lock:
                self.data += chunk
        self.closed = True

    def bytes(self):
        with self.lock:
            return bytes(self.data)

    def wait_for(self, expected, timeout=10, start=0):
        end = time.time() + timeout
        while time.time() < end:
            found = self.bytes().find(expected, start)
            if found >= 0:
                return found + len(expected)
            time.sleep(0.02)
        raise AssertionError("never received %r\ngot: %r" % (expected, self.bytes()[-400:]))

    def send(self, data):
        self.connection.sendall(data)

    def wait_closed(self, timeout=10):
        wait_until(lambda: self.closed, timeout, "the connection closed")


def wait_until(condition, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def shquote(value):
    return "'" + str(value).replace("'", "'\\''") + "'"


# What the end of a run says of an archive that LZHMETHODS=all would show more of
# (mixed.lzh holds a -lh5- member): for tests about other lines of standard error.
METHODS_NOTE = re.compile(rb"pelto: [^\n]* holds headers or methods that LZHMETHODS=all shows\n")


def wait_listening(port, timeout=10):
    """Without connecting, which would be a call: the kernel's table of sockets."""
    end = time.time() + timeout
    while time.time() < end:
        with open("/proc/net/tcp") as table:
            for row in table.read().split("\n")[1:]:
                fields = row.split()
                if len(fields) > 3 and fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                    return
        time.sleep(0.05)
    raise AssertionError("nothing listens on %d" % port)


def minutes_left_as_one(transcript):
    """The minutes left at "More:" follow the clock: two calls a moment apart may
    stand on either side of a minute."""
    return re.sub(rb"\(\d+ left\) More:", b"(N left) More:", bytes(transcript))


def clear_of_a_minute_change(seconds):
    """Waits, if need be, until the clock's minute will not change for the given
    seconds: a time limit counts whole clock minutes, so -T1 started at :59 ends
    at once."""
    into = time.time() % 60
    if into > 60 - seconds:
        time.sleep(60 - into + 0.2)


def without_methods_note(err):
    return METHODS_NOTE.sub(b"", err)


# The exit status CTest reports as Skipped (SKIP_RETURN_CODE of every e2e test).
SKIPPED_STATUS = 77


class Skipped(Exception):
    """Raised by a test that cannot run here (a program it drives is missing)."""


def skip_all(reason):
    """The whole script cannot run here: said so, and reported Skipped."""
    print("SKIP", reason)
    print("0 passed, 0 failed, 1 skipped")
    sys.exit(SKIPPED_STATUS)


class Runner:
    """Runs test functions and prints the closing count line. A failure makes the
    script fail; otherwise a test that was skipped makes it Skipped, so that what
    was not checked is never reported as passed."""

    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def run(self, tests):
        for test in tests:
            try:
                test()
                self.passed += 1
                print("PASS", test.__name__)
            except Skipped as reason:
                self.skipped += 1
                print("SKIP", test.__name__, reason)
            except Exception as error:  # a failed check or a broken step alike
                self.failed += 1
                print("FAIL", test.__name__, "\n", error)
        print("%d passed, %d failed, %d skipped" % (self.passed, self.failed, self.skipped))
        sys.exit(1 if self.failed else SKIPPED_STATUS if self.skipped else 0)


class PtyEnd:
    """The master of a pseudo-terminal, read on a thread unless paused; the slave is
    the side the program opens. cooked: the slave first gets known non-raw
    settings, so that settings left behind would show."""

    def __init__(self, reading=True, cooked=False, nonblocking=False):
        import pty
        import termios
        import threading
        self.master, self.slave = pty.openpty()
        if nonblocking:
            os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        if cooked:
            attrs = termios.tcgetattr(self.slave)
            attrs[0] |= termios.ICRNL | termios.IXON
            attrs[1] |= termios.OPOST | termios.ONLCR
            attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.before = termios.tcgetattr(self.slave)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.reading = reading
        # Reading stops by itself once this much has come, however late the test
        # thread comes to look: a fast view cannot run past it.
        self.read_most = None
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        import select
        while self.running:
            room = 65536 if self.read_most is None else min(65536, self.read_most - len(self.data))
            if not self.reading or room <= 0:
                time.sleep(0.01)
                continue
            try:
                ready, _, _ = select.select([self.master], [], [], 0.02)
                if ready:
                    chunk = os.read(self.master, room)
                    if not chunk:
                        return
                    with self.lock:
                        self.data += chunk
            except BlockingIOError:
                continue
            except OSError:
                return

    def bytes(self):
        with self.lock:
            return bytes(self.data)

    def send(self, data, alive=lambda: True, timeout=30):
        """Writes as the program takes the bytes; gives up once it has ended.
        Returns how many were written."""
        import select
        if isinstance(data, str):
            data = data.encode("latin-1")
        view = memoryview(data)
        done = 0
        end = time.time() + timeout
        while done < len(view) and time.time() < end:
            _, ready, _ = select.select([], [self.master], [], 0.05)
            try:
                if ready:
                    done += os.write(self.master, view[done:done + 4096])
                    continue
            except BlockingIOError:
                pass
            if not alive():
                break
        return done

    def restored(self):
        import termios
        try:
            return termios.tcgetattr(self.slave) == self.before
        except termios.error:  # hung up: the line has no settings to look at
            return True

    def release_slave(self):
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def hang_up(self):
        self.running = False
        self.thread.join(1)
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def close(self):
        self.hang_up()
        try:
            self.release_slave()
        except OSError:
            pass


class Caller(PtyEnd):
    """The caller's end of the serial line, whose slave the program opens as its
    serial device (COMDEVICE). The slave stays open here too until the end, so
    that the line does not look hung up before the program has opened it."""

    def __init__(self):
        import tty
        super().__init__()
        tty.setraw(self.slave)

    @property
    def open(self):
        return self.running

    def text(self):
        return self.bytes()

    def wait_for(self, expected, timeout=10, start=0):
        if isinstance(expected, str):
            expected = expected.encode("latin-1")
        end = time.time() + timeout
        while True:
            if expected in self.text()[start:]:
                return self.text().index(expected, start) + len(expected)
            if time.time() >= end:
                break
            time.sleep(0.02)
        raise AssertionError("the caller never got %r\ngot: %r" % (expected, self.text()[-600:]))

    def hang_up(self):
        super().hang_up()
        self.release_slave()


class Session:
    """The real binary with its local console in tmux and, optionally, a caller on
    a pseudo-terminal (-P1 goes first on the command line)."""

    def __init__(self, arguments, caller=True, env=None, cwd=None):
        self.caller = Caller() if caller else None
        settings = dict(env or {})
        words = []
        if self.caller:
            settings["COMDEVICE"] = self.caller.path
            words.append("-P1")
        words += arguments
        command = " ".join([PELTO] + [shquote(w) for w in words])
        self.screen = Tmux(command, env=settings, cwd=cwd or FIXTURES)

    def wait_local(self, text, timeout=10):
        return self.screen.wait_for(text, timeout)

    def close(self):
        self.screen.close()
        if self.caller and self.caller.open:
            self.caller.hang_up()
