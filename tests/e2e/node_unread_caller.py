"""Callers of contrib/pelto-node who stop reading in the middle of a view, their
connections still open: Pelto's own bounds for a socket (keepalive, the user
timeout for output the caller does not take) end each call and free its node
within about 90 s, as under systemd or inetd, and the next caller is served. A
small receive buffer and the system's default one, side by side, in a view of
more text than the buffers on the way could hold. Takes about 90 s (label
"huge": make test-huge)."""
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from lzh_build import crc16, level0_header  # noqa: E402
from pelto_e2e import Runner, connect, free_port, skip_all  # noqa: E402
from test_tcp_caller import Node, read_at, read_until, wait_listening  # noqa: E402

# The 80 s user timeout and the kernel's probes after it, with room for a loaded
# machine; far below the -T15 that would end the call otherwise.
BOUND = 100


def long_text_archive():
    """A stored member of 32767 lines of 150 characters (the most -M lets a caller
    see): 5 MB, more than a sender's and a small receiver's buffers take."""
    line = b"".join(b"%c" % (65 + (i * 7) % 26) for i in range(148)) + b"\r\n"
    text = line * 33000
    crc = crc16(text)
    path = os.path.join(tempfile.mkdtemp(prefix="pelto-long-"), "long.lzh")
    with open(path, "wb") as archive:
        archive.write(level0_header(b"-lh0-", b"LONG.TXT", len(text), len(text), crc) + text + b"\0")
    return path


def stop_reading(archive, receive_buffer, results):
    port = free_port()
    node = Node(port, ["-T15", "-M32767", archive])
    try:
        connection = socket.socket()
        if receive_buffer:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        wait_listening(port)
        connection.connect(("127.0.0.1", port))
        received = bytearray(read_until(connection, b"(Enter)=yes? "))
        connection.sendall(b"\r\rv\rns\r")
        read_at(connection, 10 ** 6, received, until=lambda got: got.count(b"\r\n") > 100)
        stopped = time.time()  # and it reads no more: its window closes
        try:
            ended = node.call_ended(timeout=BOUND + 30)
        except AssertionError:
            ended = None
        results[receive_buffer] = (ended, time.time() - stopped)
        connection.close()
        if ended:
            with connect(("127.0.0.1", port)) as caller:
                read_until(caller, b"(Enter)=yes? ")
    finally:
        node.stop()


def callers_who_stop_reading_free_the_node():
    results = {}
    archive = long_text_archive()
    try:
        threads = [threading.Thread(target=stop_reading, args=(archive, size, results)) for size in (4096, None)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(BOUND + 60)
    finally:
        shutil.rmtree(os.path.dirname(archive))
    for size, (ended, took) in sorted(results.items(), key=lambda item: item[0] or 0):
        print("  receive buffer %s: %s" % (size or "default", "the node's call ended %.1f s after the caller "
                                           "stopped reading" % took if ended else "still served after %d s" % took))
    assert len(results) == 2, results
    for size, (ended, took) in results.items():
        assert ended == b"node 1: call ended (exit 0)" and took <= BOUND, (size, ended, took)


if shutil.which("socat") is None:
    skip_all("socat is not installed")
Runner().run([callers_who_stop_reading_free_the_node])
