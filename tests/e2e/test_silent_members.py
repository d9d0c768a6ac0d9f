"""Members that show nothing for long, on the real binary with LZHMETHODS=all: a
-lh5- member of 1.3 MB that decodes to 3.3 TB of carriage returns (over an hour
of decoding, none of it shown), and 514 packed bytes that make one line of
1.3 GB. The caller's Ctrl-K, Ctrl-C, a hang-up, a local Ctrl-K and the time
limit (-T1: up to a minute) end the first within moments; the second is refused
at its 201st character. The archives are written at the start."""
import atexit
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from crafted_members import level0, level2, run_of, write_archive  # noqa: E402
from pelto_e2e import Runner, clear_of_a_minute_change, wait_until  # noqa: E402
from test_hostile_line import BANNER, CTRL_C, CTRL_K, VIEW_QUESTION, Call  # noqa: E402

os.environ["LZHMETHODS"] = "all"
WORK = tempfile.mkdtemp(prefix="pelto-silent-")
atexit.register(shutil.rmtree, WORK, True)
CARRIAGE_RETURNS = os.path.join(WORK, "cr.lzh")
LONG_LINE = os.path.join(WORK, "line.lzh")
data, size = run_of(0x0D, 200000)
write_archive(CARRIAGE_RETURNS, level2(b"CR.TXT", data, size))
data, size = run_of(ord("x"), 78)
assert len(data) == 514
write_archive(LONG_LINE, level0(b"LINE.TXT", data, size))
NOT_TEXT = b"This is not a text file!\r\n"


def start_view(archive, *options):
    """Yes, all members, View: returns the call and where the member's text starts."""
    call = Call(list(options) + [archive])
    call.wait_caller(VIEW_QUESTION)
    call.caller.send(b"\r")
    call.wait_caller(b"(Enter)=*.*? ")
    call.caller.send(b"\r")
    at = call.wait_caller(b"Action? ")
    call.caller.send(b"v\r")
    return call, call.wait_caller(b"v [View]\r\n", start=at)


def check_still_silent(call, viewed):
    time.sleep(0.5)
    assert call.program.poll() is None
    assert call.received()[viewed:] == b"\r\n", call.received()[viewed:][:200]


def quit_cleanly(call, start):
    call.wait_caller(b"Action? ", start=start)
    call.caller.send(b"q\r")
    call.wait_caller(b"(Enter)=none? ", start=start)
    call.caller.send(b"\r")
    call.check_ends_clean()


def cancel_ends_the_member(send_cancel):
    call, viewed = start_view(CARRIAGE_RETURNS)
    try:
        check_still_silent(call, viewed)
        send_cancel(call)
        cancelled = time.time()
        # The member is over: the walk lists it again and asks once more.
        again = call.wait_caller(b"CR.TXT", start=viewed, timeout=5)
        call.wait_caller(b"Action? ", start=again, timeout=5)
        assert time.time() - cancelled < 3, "took %.1f s" % (time.time() - cancelled)
        assert call.received()[viewed:viewed + 2] == b"\r\n"
        quit_cleanly(call, again)
    finally:
        call.close()


def the_callers_ctrl_k_ends_a_member_of_carriage_returns():
    cancel_ends_the_member(lambda call: call.caller.send(CTRL_K))


def a_local_ctrl_k_ends_a_member_of_carriage_returns():
    cancel_ends_the_member(lambda call: call.local.send(CTRL_K))


def the_callers_ctrl_c_ends_the_call_during_a_member_of_carriage_returns():
    call, viewed = start_view(CARRIAGE_RETURNS)
    try:
        check_still_silent(call, viewed)
        call.caller.send(CTRL_C)
        stopped = time.time()
        call.check_ends_clean(timeout=5)
        assert time.time() - stopped < 3
        assert b"Carrier lost!" not in call.received() and b"Time limit" not in call.received()
    finally:
        call.close()


def a_hang_up_ends_the_call_during_a_member_of_carriage_returns():
    call, viewed = start_view(CARRIAGE_RETURNS)
    try:
        check_still_silent(call, viewed)
        call.caller.hang_up()
        hung_up = time.time()
        assert call.ended(5) == 0
        assert time.time() - hung_up < 3
        wait_until(lambda: b"Carrier lost!" in call.local.bytes(), 2, "Carrier lost! on the local screen")
        assert call.local.restored()
    finally:
        call.close()


def the_time_limit_ends_the_call_during_a_member_of_carriage_returns():
    # The call must still run once the view is silent, half a second in.
    clear_of_a_minute_change(10)
    started = time.time()
    call, viewed = start_view(CARRIAGE_RETURNS, "-T1")
    try:
        check_still_silent(call, viewed)
        # The limit counts whole clock minutes: the first look after the minute changes.
        assert call.ended(75) == 0
        took = time.time() - started
        assert took < 63, "took %.0f s" % took
        text = call.received()[viewed:]
        assert text.startswith(b"\r\n\r\nTime limit exceeded!\r\n"), text[:200]
        assert text.endswith(BANNER + b"\r\n"), text[-200:]
        call.check_ends_clean(timeout=1)
    finally:
        call.close()


def a_line_without_line_feeds_is_refused_at_the_end_of_the_packed_data():
    # All 514 packed bytes come with the first fetch of 512 and the next.
    call, viewed = start_view(LONG_LINE)
    try:
        refused = call.wait_caller(NOT_TEXT, start=viewed, timeout=5)
        assert call.received()[viewed:refused] == b"\r\n" + b"x" * 200 + b"\r\n" + NOT_TEXT
        again = call.wait_caller(b"LINE.TXT", start=refused, timeout=5)
        quit_cleanly(call, again)
        assert len(call.received()) < 10000
    finally:
        call.close()


if __name__ == "__main__":
    Runner().run([
        the_callers_ctrl_k_ends_a_member_of_carriage_returns,
        a_local_ctrl_k_ends_a_member_of_carriage_returns,
        the_callers_ctrl_c_ends_the_call_during_a_member_of_carriage_returns,
        a_hang_up_ends_the_call_during_a_member_of_carriage_returns,
        a_line_without_line_feeds_is_refused_at_the_end_of_the_packed_data,
        the_time_limit_ends_the_call_during_a_member_of_carriage_returns,
    ])
