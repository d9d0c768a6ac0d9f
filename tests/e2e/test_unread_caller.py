"""A caller who stops reading: the pseudo-terminal of the line fills and the
program's output to it cannot leave. The call still ends: at the time limit
(-T1, so the first test takes up to a minute), or at once on a Ctrl-C typed at
the console; a Ctrl-K typed there cancels the blocked view."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import Runner, wait_until  # noqa: E402
from test_hostile_line import CTRL_C, CTRL_K, Call  # noqa: E402


def local_shows(call, text, start=0):
    return text in call.local.bytes()[start:]


def block_the_view(limit):
    """Starts a long view, answered at the console, with a caller who reads nothing;
    returns once the local output has stopped: the line is full."""
    call = Call([limit, "-M30000", "big-lh1.lzh"], caller_reads=False)
    for question, answer in ((b"(Enter)=yes? ", b"\r"), (b"(Enter)=*.*? ", b"\r"),
                             (b"Action? ", b"v\r"), (b"(NS)non-stop? ", b"ns\r")):
        wait_until(lambda: local_shows(call, question), 10, "the question %r" % question)
        call.local.send(answer)
    shown, still_since = -1, time.time()
    end = time.time() + 30
    while time.time() < end:
        now = len(call.local.bytes())
        if now != shown:
            shown, still_since = now, time.time()
        elif time.time() - still_since > 1.0:
            return call
        time.sleep(0.05)
    call.close()
    raise AssertionError("the output never stopped: the caller's line did not fill")


def check_terminals(call):
    assert call.ended(15) == 0
    time.sleep(0.1)
    assert call.local.restored(), "the local terminal's settings were not put back"
    assert call.caller.restored(), "the serial device's settings were not put back"
    assert call.program.stderr.read() == b""


def the_time_limit_ends_output_nobody_reads():
    started = time.time()
    call = block_the_view("-T1")
    try:
        wait_until(lambda: local_shows(call, b"Time limit exceeded!"), 75, "the time limit")
        check_terminals(call)
        assert time.time() - started < 80
    finally:
        call.close()


def a_local_ctrl_k_cancels_the_blocked_view_and_ctrl_c_ends_the_call():
    call = block_the_view("-T10")
    try:
        mark = len(call.local.bytes())
        call.local.send(CTRL_K)
        # The view is over: the walk lists the member again (and waits once more).
        wait_until(lambda: local_shows(call, b" File Name", mark), 5, "the listing after the cancel")
        stopped_at = time.time()
        call.local.send(CTRL_C)
        check_terminals(call)
        assert time.time() - stopped_at < 10
        assert not local_shows(call, b"Time limit exceeded!")
    finally:
        call.close()


def a_local_ctrl_c_ends_the_call_during_the_blocked_view():
    call = block_the_view("-T10")
    try:
        stopped_at = time.time()
        call.local.send(CTRL_C)
        check_terminals(call)
        assert time.time() - stopped_at < 10
        assert not local_shows(call, b"Time limit exceeded!")
    finally:
        call.close()


if __name__ == "__main__":
    Runner().run([a_local_ctrl_c_ends_the_call_during_the_blocked_view,
                  a_local_ctrl_k_cancels_the_blocked_view_and_ctrl_c_ends_the_call,
                  the_time_limit_ends_output_nobody_reads])
