"""Ways out: every signal that ends the program, at a question and while output
waits for the line, puts back the local terminal's settings and the serial
device's and ends the program as that signal would; SIGPIPE does not end the
call; a fatal error (the local terminal gone) puts the serial device's back as
well, also when the hang-up signal comes while it does so."""
import fcntl
import os
import pty
import resource
import select
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, PtyEnd, Runner, Tmux, pelto_process, shquote, wait_until  # noqa: E402

VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "

# The signals that dump core by default must not leave core files in the fixtures.
resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))

ENDING_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
                  signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGALRM,
                  signal.SIGTERM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGSYS, signal.SIGPWR,
                  signal.SIGRTMIN, signal.SIGRTMAX]
# While output waits: the common ways out and a crash.
OUTPUT_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGSEGV, signal.SIGUSR1]


class Line(PtyEnd):
    """The caller's end, with known non-raw settings on the side the program opens."""

    def __init__(self, reading=True):
        super().__init__(reading, cooked=True)

    text = PtyEnd.bytes
    settings_restored = PtyEnd.restored


def program_pid(screen):
    """The program's process: the child of the pane's shell running PELTO."""
    shell = int(screen.tmux("display-message", "-p", "#{pane_pid}").strip())

    def parent(pid):
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])

    return pelto_process(lambda pid: parent(pid) == shell)


def screen_stalled(screen):
    """Until the local screen stops changing for half a second."""
    last, since = None, time.time()
    end = time.time() + 15
    while time.time() < end:
        rows = screen.rows()
        if rows != last:
            last, since = rows, time.time()
        elif time.time() - since > 0.5:
            return
        time.sleep(0.05)
    raise AssertionError("the output never stopped")


def signal_case(number, waiting):
    """One signal: at the view question, or with output waiting for a caller who
    reads nothing."""
    line = Line(reading=waiting == "question")
    arguments = ["-P1", "-M32767", "mixed.lzh" if waiting == "question" else "big-lh1.lzh"]
    command = " ".join(shquote(w) for w in [PELTO] + arguments)
    screen = Tmux(command, env={"COMDEVICE": line.path}, cwd=FIXTURES)
    try:
        pid = program_pid(screen)
        if waiting == "question":
            wait_until(lambda: line.text().endswith(VIEW_QUESTION), 10, "the view question")
        else:
            # Typed once the port is open (what comes while it opens is discarded):
            # yes, all members, View, non-stop; then the long text fills the line,
            # which nobody reads, and the program waits for room.
            wait_until(lambda: any(VIEW_QUESTION.decode().strip() in row for row in screen.rows()), 10,
                       "the view question on the local screen")
            os.write(line.master, b"\r\rv\rns\r")
            screen_stalled(screen)
            waiting_bytes = struct.unpack("i", fcntl.ioctl(line.master, termios.FIONREAD, b"\0\0\0\0"))[0]
            assert waiting_bytes > 1000, "the line is not full (%d bytes unread)" % waiting_bytes
        # The line is raw while the call runs.
        assert not line.settings_restored(), "the line was never put in raw mode"
        os.kill(pid, number)
        code = screen.exit_code(timeout=5)
        assert code == 128 + number, "ended with %d, not by signal %d" % (code, number)
        assert screen.terminal_restored(), "the local terminal's settings were not put back"
        assert line.settings_restored(), "the serial device's settings were not put back"
    finally:
        screen.close()
        line.close()


def make_case(number, waiting):
    def case():
        signal_case(number, waiting)
    case.__name__ = "%s_%s_restores_both_sides" % (signal_name(number).lower(), waiting)
    return case


def signal_name(number):
    if number == signal.SIGRTMIN:
        return "SIGRTMIN"
    if number == signal.SIGRTMAX:
        return "SIGRTMAX"
    return signal.Signals(number).name


def sigpipe_does_not_end_the_call():
    line = Line()
    command = " ".join(shquote(w) for w in [PELTO, "-P1", "mixed.lzh"])
    screen = Tmux(command, env={"COMDEVICE": line.path}, cwd=FIXTURES)
    try:
        pid = program_pid(screen)
        wait_until(lambda: line.text().endswith(VIEW_QUESTION), 10, "the view question")
        os.kill(pid, signal.SIGPIPE)
        time.sleep(0.3)
        os.write(line.master, b"n\r")
        assert screen.exit_code(timeout=5) == 0
        assert screen.terminal_restored(), "the local terminal's settings were not put back"
        assert line.settings_restored(), "the serial device's settings were not put back"
    finally:
        screen.close()
        line.close()


def process_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def closing_the_local_terminal_mid_view_restores_the_line():
    """The pane goes away while the program writes a long member to it: the
    write fails and SIGHUP comes at about the same moment, in either order."""
    for run in range(10):
        line = Line()
        command = " ".join(shquote(w) for w in [PELTO, "-P1", "-M32767", "big-lh1.lzh"])
        screen = Tmux(command, env={"COMDEVICE": line.path}, cwd=FIXTURES)
        try:
            pid = program_pid(screen)
            wait_until(lambda: line.text().endswith(VIEW_QUESTION), 10, "the view question")
            os.write(line.master, b"\r\rv\rns\r")
            start = len(line.text())
            wait_until(lambda: len(line.text()) > start + 20000 + 5000 * run, 10, "the member's text")
            assert not process_gone(pid), "run %d: the member ended before the terminal closed" % run
            screen.close()
            wait_until(lambda: process_gone(pid), 10, "the program's end")
            assert line.settings_restored(), "run %d: the serial device's settings were not put back" % run
        finally:
            screen.close()
            line.close()


def fatal_error_restores_the_serial_device():
    line = Line()
    master, slave = pty.openpty()
    env = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMDEVICE=line.path)
    # Far more output than the terminal buffers, so the program is writing when
    # the local terminal goes away.
    program = subprocess.Popen([PELTO, "-P1"] + ["NOSUCH"] * 5000, stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE, env=env, cwd=FIXTURES, start_new_session=True)
    os.close(slave)
    try:
        os.read(master, 100)
        wait_until(lambda: not line.settings_restored(), 5, "the line in raw mode")
        os.close(master)
        master = None
        _, err = program.communicate(timeout=10)
        assert program.returncode == 1, program.returncode
        assert len(err.decode().strip().split("\n")) == 1, err
        assert line.settings_restored(), "the serial device's settings were not put back"
    finally:
        if program.poll() is None:
            program.kill()
        if master is not None:
            os.close(master)
        line.close()


if __name__ == "__main__":
    cases = [make_case(n, "question") for n in ENDING_SIGNALS] + [make_case(n, "output") for n in OUTPUT_SIGNALS]
    Runner().run(cases + [sigpipe_does_not_end_the_call, fatal_error_restores_the_serial_device,
                          closing_the_local_terminal_mid_view_restores_the_line])
