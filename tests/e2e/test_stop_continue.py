"""Stopping the program (SIGTSTP) gives both lines back as they were found, the
local terminal and the caller's; going on (SIGCONT, or the shell's fg) takes
them again and draws the screen anew, so a local Ctrl-C is a key again, not a
kill. Once on pseudo-terminals with no shell in between, once in tmux under an
interactive bash with job control, where bg stops it again until fg."""
import os
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, PtyEnd, Runner, Tmux, pelto_process, wait_until  # noqa: E402
from test_signals import VIEW_QUESTION, Line  # noqa: E402

CTRL_C = b"\x03"


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def raw(path):
    """The line's settings as the call has them: no line editing, no signals."""
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        flags = termios.tcgetattr(fd)[3]
    finally:
        os.close(fd)
    return not flags & (termios.ICANON | termios.ISIG | termios.ECHO)


def stop_and_go_on_without_a_shell():
    local = PtyEnd(cooked=True)
    line = Line()
    env = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMDEVICE=line.path)
    # A process group of its own under this one, in this session: the stop is
    # not discarded as it would be for an orphaned group.
    program = subprocess.Popen([PELTO, "-P1", "mixed.lzh"], stdin=local.slave, stdout=local.slave,
                               stderr=subprocess.PIPE, env=env, cwd=FIXTURES, process_group=0)
    try:
        wait_until(lambda: line.text().endswith(VIEW_QUESTION), 10, "the view question")
        wait_until(lambda: VIEW_QUESTION.strip() in local.bytes(), 10, "the view question on the local screen")
        assert raw(local.path) and raw(line.path), "the lines were never raw"
        os.kill(program.pid, signal.SIGTSTP)
        wait_until(lambda: state(program.pid) == "T", 5, "the stop")
        time.sleep(0.1)
        assert line.settings_restored(), "the caller's line stays raw while stopped"
        assert local.restored(), "the local terminal stays raw while stopped"
        assert local.bytes().endswith(b"\x1b[?7h\x1b[25;1H"), "not given back below the text: %r" % \
            local.bytes()[-40:]

        mark = len(local.bytes())
        os.kill(program.pid, signal.SIGCONT)
        wait_until(lambda: state(program.pid) != "T", 5, "going on")
        wait_until(lambda: raw(local.path) and raw(line.path), 5, "both lines raw again")
        wait_until(lambda: b"\x1b[2J" in local.bytes()[mark:] and
                   VIEW_QUESTION.strip() in local.bytes()[mark:].split(b"\x1b[2J")[-1], 5,
                   "the screen drawn again")

        os.write(local.master, CTRL_C)  # at the view question: the end of the call
        assert program.wait(10) == 0, "ended with %d: a Ctrl-C that was no key" % program.returncode
        wait_until(local.restored, 5, "the local terminal put back")
        assert line.settings_restored(), "the caller's line was not put back"
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        program.stderr.close()
        local.close()
        line.close()


def gone(pid):
    try:
        return state(pid) == "Z"
    except OSError:
        return True


def program_with_line(line):
    """The program's process: the one whose COMDEVICE is this line."""
    def serves(pid):
        with open("/proc/%d/environ" % pid, "rb") as f:
            return b"COMDEVICE=" + line.path.encode() in f.read().split(b"\0")

    return pelto_process(serves)


def stop_and_fg_under_bash_in_tmux():
    line = Line()
    screen = Tmux("bash --norc --noprofile -i", env={"COMDEVICE": line.path, "PS1": "$ "}, cwd=FIXTURES)
    try:
        pane = screen.tmux("display-message", "-p", "#{pane_tty}").strip()
        screen.wait_for("$")
        screen.send("%s -P1 mixed.lzh" % PELTO, "Enter")
        wait_until(lambda: line.text().endswith(VIEW_QUESTION), 10, "the view question")
        screen.wait_for(VIEW_QUESTION.decode().strip())
        pid = program_with_line(line)
        assert raw(pane) and raw(line.path), "the lines were never raw"

        os.kill(pid, signal.SIGTSTP)
        wait_until(lambda: state(pid) == "T", 5, "the stop")
        screen.wait_for("Stopped")
        assert line.settings_restored(), "the caller's line stays raw while stopped"

        # Continued in the background: stopped again at its first try to take the
        # terminal, which stays the shell's, the caller's line as found once more.
        screen.send("bg", "Enter")
        wait_until(lambda: state(pid) == "T", 5, "the stop in the background")
        screen.send("Enter")  # the shell tells of it before its next prompt
        wait_until(lambda: sum("Stopped" in r for r in screen.rows()) == 2, 5, "the shell's word of the stop")
        assert line.settings_restored(), "the caller's line stays raw while stopped in the background"
        assert not raw(pane), "the terminal taken from the shell in the background"
        assert not any(VIEW_QUESTION.decode().strip() in r for r in screen.rows()[22:]), \
            "drawn in the background:\n" + "\n".join(screen.rows())

        screen.send("fg", "Enter")
        wait_until(lambda: state(pid) != "T", 5, "going on")
        wait_until(lambda: raw(pane) and raw(line.path), 5, "both lines raw again after fg")

        def drawn_again():
            rows = screen.rows()
            return (VIEW_QUESTION.decode().strip() in rows[22] and rows[23].strip() == "Pelto" and
                    not any("Stopped" in r or "fg" == r.strip() for r in rows))
        try:
            wait_until(drawn_again, 5, "the screen drawn again")
        except AssertionError:
            raise AssertionError("the screen was not drawn again:\n" + "\n".join(screen.rows()))

        screen.send("C-c")  # a key at the view question: the call ends, no signal
        wait_until(lambda: gone(pid), 10, "the program's end")
        screen.send("echo rc=$?", "Enter")  # what fg answers: the program's exit status
        wait_until(lambda: any(r.startswith("rc=") for r in screen.rows()), 5, "the exit status")
        assert any(r.strip() == "rc=0" for r in screen.rows()), "\n".join(screen.rows())
        assert line.settings_restored(), "the caller's line was not put back"
    finally:
        screen.close()
        line.close()


if __name__ == "__main__":
    Runner().run([stop_and_go_on_without_a_shell, stop_and_fg_under_bash_in_tmux])
