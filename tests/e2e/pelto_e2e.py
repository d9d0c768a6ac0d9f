"""Helpers for end-to-end tests: the real binary in a real terminal emulator
(tmux) as the local console, and pseudo-terminals as the caller's line."""
import os
import subprocess
import sys
import tempfile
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


def shquote(value):
    return "'" + str(value).replace("'", "'\\''") + "'"


class Runner:
    """Runs test functions and prints the closing count line."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def run(self, tests):
        for test in tests:
            try:
                test()
                self.passed += 1
                print("PASS", test.__name__)
            except Exception as error:  # a failed check or a broken step alike
                self.failed += 1
                print("FAIL", test.__name__, "\n", error)
        print("%d passed, %d failed" % (self.passed, self.failed))
        sys.exit(1 if self.failed else 0)


class Caller:
    """The caller's end of the serial line: the master of a pseudo-terminal whose
    slave the program opens as its serial device (COMDEVICE)."""

    def __init__(self):
        import pty
        import threading
        import tty
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        # Keep the slave open until the program has opened it, so that the line
        # does not look hung up before the call starts.
        self.slave = slave
        self.received = bytearray()
        self.lock = threading.Lock()
        self.open = True
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        import select
        while self.open:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.05)
                if ready:
                    data = os.read(self.master, 65536)
                    if not data:
                        return
                    with self.lock:
                        self.received += data
            except OSError:
                return

    def release_slave(self):
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def text(self):
        with self.lock:
            return bytes(self.received)

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.write(self.master, data)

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
        self.open = False
        self.reader.join(1)
        self.release_slave()
        os.close(self.master)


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
