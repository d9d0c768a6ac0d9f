"""A program that waits sleeps: at a question and at the page pause, with a caller
on the line and the local console open, all its threads together wake only a few
times a second (context switches counted from /proc), and a key still gets its
echo at once afterwards."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, PtyEnd, Runner, context_switches as switches, wait_until  # noqa: E402

SECONDS = 3.0
MOST_PER_SECOND = 5.0
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
MORE = b"(NS)non-stop? "


def heard(caller, text, after=0, timeout=10):
    wait_until(lambda: caller.bytes().find(text, after) >= 0, timeout, repr(text))
    return caller.bytes().find(text, after) + len(text)


def wakeups_while_waiting(pid):
    time.sleep(0.3)  # what came before the wait settles
    before, began = switches(pid), time.monotonic()
    time.sleep(SECONDS)
    return (switches(pid) - before) / (time.monotonic() - began)


def at_the_view_question(caller):
    return heard(caller, VIEW_QUESTION)


def at_the_page_pause(caller):
    return heard(caller, MORE)


def sleeps(reach, options):
    def case():
        caller, local = PtyEnd(), PtyEnd()
        env = dict(os.environ, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMDEVICE=caller.path)
        program = subprocess.Popen([PELTO, "-P1"] + options + ["mixed.lzh"], stdin=local.slave, stdout=local.slave,
                                   stderr=subprocess.DEVNULL, env=env, cwd=FIXTURES, start_new_session=True)
        try:
            at = reach(caller)
            rate = wakeups_while_waiting(program.pid)
            assert rate <= MOST_PER_SECOND, "%.1f wake-ups a second while waiting" % rate
            assert len(caller.bytes()) == at, "sent while waiting: %r" % caller.bytes()[at:]
            sent = time.monotonic()
            caller.send(b"x")
            heard(caller, b"x", at, 2)
            assert time.monotonic() - sent < 1.0, "the echo came late"
        finally:
            program.kill()
            program.wait()
            caller.close()
            local.close()
    case.__name__ = "sleeps_" + reach.__name__
    return case


if __name__ == "__main__":
    Runner().run([sleeps(at_the_view_question, []), sleeps(at_the_page_pause, ["-L3"])])
