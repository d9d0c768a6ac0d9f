"""A local terminal that takes nothing (a pseudo-terminal whose reader has
stopped, or tmux with its server stopped) holds neither the call nor its end:
the caller's hang-up, the caller's Ctrl-C and the time limit end the call as
they would with the terminal reading, and the terminal is put back. Once it
reads again the screen is drawn anew. And a terminal closed during the
3-second pause after a file error leaves the program asleep, not spinning."""
import os
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, PtyEnd, Runner, Tmux, shquote, wait_until  # noqa: E402
from test_hostile_line import BANNER, CTRL_C, VIEW_QUESTION, Call  # noqa: E402
from test_signals import Line, program_pid  # noqa: E402

MORE = b"(NS)non-stop? "


def fill(local):
    """What the terminal's reader would take, until it takes no more: from here
    on every write of the program's to it blocks."""
    writer = os.open(local.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    # Output processing keeps some room back that the program's raw writes would take.
    cooked = termios.tcgetattr(writer)
    plain = list(cooked)
    plain[1] &= ~termios.OPOST
    termios.tcsetattr(writer, termios.TCSANOW, plain)
    try:
        # To the last byte of room, and again while the kernel moves what was
        # written between its buffers and so makes room anew.
        quiet = 0
        while quiet < 3:
            written = 0
            for piece in (512, 16, 1):
                try:
                    while True:
                        written += os.write(writer, b"x" * piece)
                except BlockingIOError:
                    pass
            quiet = 0 if written else quiet + 1
            time.sleep(0.1)
    finally:
        termios.tcsetattr(writer, termios.TCSANOW, cooked)
        os.close(writer)


def hang_up(call):
    call.caller.hang_up()


def ctrl_c(call):
    call.caller.send(CTRL_C)


def start_view_then_hang_up(call):
    # Yes, all members, View, non-stop: the big text streams to the caller while
    # every draw of it waits for a terminal that takes nothing.
    call.caller.send(b"\r\rv\rns\r")
    call.wait_caller(b"Action? v [View]\r\n")
    start = len(call.received())
    wait_until(lambda: len(call.received()) > start + 30000, 20, "the member's text")
    call.caller.hang_up()


# (what the caller does at the view question, -T, seconds the end may take, the
# banner reaches the caller)
END_CASES = [
    ("hang_up", hang_up, "-T10", 10, False),
    ("ctrl_c", ctrl_c, "-T10", 10, True),
    ("hang_up_in_a_long_view", start_view_then_hang_up, "-T10", 20, False),
    ("time_limit", lambda call: None, "-T1", 75, True),
]


def stalled_terminal_does_not_hold_the_call(name, act, limit, seconds, banner):
    call = Call([limit, "-M32767", "big-lh1.lzh"], local_reads=False, before_start=fill)
    try:
        call.wait_caller(VIEW_QUESTION, timeout=15)
        started = time.time()
        act(call)
        code = call.ended(seconds + 5)
        took = time.time() - started
        assert code == 0, "%s: ended with %d" % (name, code)
        assert took < seconds, "%s: took %.1f s" % (name, took)
        if banner:
            wait_until(lambda: b"\r\n" + BANNER + b"\r\n" in call.received(), 5, "the banner")
        assert call.local.restored(), "%s: the local terminal's settings were not put back" % name
        assert call.caller.restored(), "%s: the serial device's settings were not put back" % name
        assert call.program.stderr.read() == b""
    finally:
        call.close()


def stalled_tmux_pane_is_drawn_again_once_it_reads():
    """tmux's server stopped mid-view: the pages go on for the caller (far more
    text than the pane's terminal holds); once the server goes on, the pane shows
    the screen as it stands, the page pause on the window's last row."""
    line = Line()
    command = " ".join(shquote(w) for w in [PELTO, "-P1", "-M32767", "big-lh1.lzh"])
    screen = Tmux(command, env={"COMDEVICE": line.path}, cwd=FIXTURES)
    server = int(screen.tmux("display-message", "-p", "#{pid}").strip())
    stopped = False
    try:
        program_pid(screen)
        wait_until(lambda: line.text().endswith(VIEW_QUESTION), 10, "the view question")
        os.kill(server, signal.SIGSTOP)
        stopped = True
        # What was there before each key is noted before it is sent: the page it
        # brings may all have come by the time the key's write returns.
        answered = len(line.text())
        line.send(b"\r\rv\r")
        for page in range(100):
            wait_until(lambda: line.text().endswith(MORE) and len(line.text()) > answered, 10,
                       "page %d at the caller" % page)
            pauses = line.text()[answered:].count(MORE)
            assert pauses == 1, "page %d: %d pauses for one key" % (page, pauses)
            if page < 99:
                answered = len(line.text())
                line.send(b"\r")
        os.kill(server, signal.SIGCONT)
        stopped = False

        def shows_the_pause():
            rows = screen.rows()
            return "More:" in rows[22] and rows[22].rstrip().endswith("non-stop?") and \
                rows[23].strip() == "Pelto"
        try:
            wait_until(shows_the_pause, 10, "the pane drawn again")
        except AssertionError:
            raise AssertionError("the pane was not drawn again:\n" + "\n".join(screen.rows()))
        line.send(b"n\r")
        wait_until(lambda: line.text().endswith(b"Action? "), 10, "the member's question")
        line.send(b"q\r")
        wait_until(lambda: line.text().endswith(b"(Enter)=none? "), 10, "the filespec question")
        line.send(b"\r")
        assert screen.exit_code(timeout=10) == 0
        assert screen.terminal_restored(), "the local terminal's settings were not put back"
    finally:
        if stopped:
            os.kill(server, signal.SIGCONT)
        screen.close()
        line.close()


def stalled_terminal_does_not_hold_the_end_note():
    """The end's line for LZHMETHODS=all goes to a terminal that takes nothing:
    the program ends all the same."""
    local = PtyEnd()
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    env.pop("LZHMETHODS", None)
    program = subprocess.Popen([PELTO, "mixed.lzh"], stdin=local.slave, stdout=local.slave, stderr=local.slave,
                               env=env, cwd=FIXTURES, start_new_session=True)
    try:
        wait_until(lambda: b"(Enter)=yes? " in local.bytes(), 10, "the view question")
        local.reading = False
        time.sleep(0.1)
        fill(local)
        local.send(b"n\r")
        answered = time.time()
        try:
            code = program.wait(10)
        except subprocess.TimeoutExpired:
            raise AssertionError("still running 10 s after the answer")
        assert time.time() - answered < 5, "ended only after %.1f s" % (time.time() - answered)
        assert code == 0, code
    finally:
        if program.returncode is None:
            program.kill()
            program.wait()
        local.close()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def terminal_closed_in_the_error_pause_costs_no_cpu():
    # A read that fails (the process's page 0 is not mapped): one report line, then
    # three seconds of pause; the terminal closes at the start of it.
    local = PtyEnd()
    env = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8")
    program = subprocess.Popen([PELTO, "/proc/self/./mem"], stdin=local.slave, stdout=local.slave,
                               stderr=subprocess.PIPE, env=env, cwd=FIXTURES, start_new_session=True)
    local.release_slave()
    try:
        wait_until(lambda: b" DOS error [30] on file [/proc/self/./mem] during [READ]" in local.bytes(), 10,
                   "the error report")
        before = cpu_seconds(program.pid)
        closed = time.time()
        local.hang_up()
        _, status, usage = os.wait4(program.pid, 0)
        program.returncode = os.waitstatus_to_exitcode(status)
        used = usage.ru_utime + usage.ru_stime - before
        assert time.time() - closed < 5, "ended only after %.1f s" % (time.time() - closed)
        assert program.returncode == 1, program.returncode
        assert b"terminal" in program.stderr.read()
        assert used < 0.3, "%.2f s of CPU in the pause's %.1f s" % (used, time.time() - closed)
    finally:
        if program.returncode is None:
            program.kill()
            program.wait()
        program.stderr.close()
        local.close()


if __name__ == "__main__":
    def case(name, *arguments):
        def run():
            stalled_terminal_does_not_hold_the_call(name, *arguments)
        run.__name__ = "stalled_terminal_" + name + "_ends_the_call"
        return run

    only = sys.argv[1:]
    tests = [terminal_closed_in_the_error_pause_costs_no_cpu, stalled_tmux_pane_is_drawn_again_once_it_reads,
             stalled_terminal_does_not_hold_the_end_note] + \
             [case(*c) for c in END_CASES]
    Runner().run([t for t in tests if not only or t.__name__ in only])
