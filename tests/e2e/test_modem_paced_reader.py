"""A caller at a modem's pace: the end of the call arrives whole, however slowly
the caller's window opens. A file of its own, so that it runs beside the other
slow-caller tests."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import Runner  # noqa: E402
from test_slow_caller import BANNER, ENOUGH, Call, SocketCaller, without_telnet  # noqa: E402


def a_modem_paced_reader_gets_the_end():
    """300 B/s through a 2 KB receive buffer over TCP once the program is at its
    end: that reader's window opens only every several seconds (and the kernel's
    probes of a closed window back off), and the wait at the end must go on while
    the caller takes, to the banner and the end of the connection."""
    caller = SocketCaller(tcp=True, receive_buffer=2048)
    call = Call(caller, ["-M80", "big-lh1.lzh"])
    try:
        call.type_ahead(b"\r\rv\rns\r")
        began = time.time()
        assert call.read_at(300, lambda got: False, timeout=240), "no end of the connection"
        text = without_telnet(call.received)
        assert ENOUGH in text[-300:] and text.endswith(b"\r\n" + BANNER + b"\r\n"), text[-200:]
        print("  %d bytes in %.0f s" % (len(call.received), time.time() - began))
    finally:
        call.close()


if __name__ == "__main__":
    Runner().run([a_modem_paced_reader_gets_the_end])
