"""A caller who never answers, on the real clock: with -T1 the time limit ends the
call at the view question within about a minute, and the run winds down. This
test waits for the clock's minute to change, so it takes up to 61 seconds."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import Runner, clear_of_a_minute_change  # noqa: E402
from test_hostile_line import BANNER, VIEW_QUESTION, Call  # noqa: E402


def silent_caller_meets_the_time_limit():
    # The question must come before the limit does.
    clear_of_a_minute_change(5)
    started = time.time()
    call = Call(["-T1", "mixed.lzh", "many.lzh"])
    try:
        call.wait_caller(VIEW_QUESTION)
        # The limit counts whole clock minutes: the first check after the minute changes.
        assert call.ended(75) == 0
        took = time.time() - started
        assert took < 62, "took %.0f s" % took
        text = call.received()
        assert text.count(b"Time limit exceeded!") == 1, text[-400:]
        # The run winds down: no more questions, each archive's name after blank
        # lines (the interactive pass of this one, both passes of the next), the banner.
        at = text.index(VIEW_QUESTION)
        assert text[at:] == (VIEW_QUESTION + b"\r\nTime limit exceeded!\r\n\r\n\r\nmixed.lzh\r\n"
                             b"\r\n\r\n\r\nmany.lzh\r\n\r\n" + BANNER + b"\r\n"), text[at:]
        call.check_ends_clean(timeout=1)
    finally:
        call.close()


if __name__ == "__main__":
    Runner().run([silent_caller_meets_the_time_limit])
