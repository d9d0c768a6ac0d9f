"""A caller over TCP, served as the README says (contrib/pelto-node): socat turns
the connection into a pseudo-terminal and Pelto serves it; Pelto's end closes the
caller's connection, and hanging up ends the call."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, Runner, skip_all  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_until(connection, marker, timeout=10):
    data = b""
    end = time.time() + timeout
    connection.settimeout(0.2)
    while marker not in data and time.time() < end:
        try:
            chunk = connection.recv(4096)
            if not chunk:
                break
            data += chunk
        except socket.timeout:
            pass
    assert marker in data, data[-300:]
    return data


NODE_SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "contrib", "pelto-node")


class Node:
    """contrib/pelto-node as the README starts it, in a directory of its own."""

    def __init__(self, port, arguments):
        self.run_dir = tempfile.mkdtemp(prefix="pelto-node-")
        env = dict(os.environ, PELTO_RUN=self.run_dir, PATH=os.path.dirname(PELTO) + os.pathsep + os.environ["PATH"])
        self.process = subprocess.Popen([NODE_SCRIPT, "1", "127.0.0.1", str(port)] + arguments, env=env,
                                        stdout=subprocess.PIPE, cwd=FIXTURES, start_new_session=True)

    def call_ended(self, timeout=15):
        """The line the script logs once Pelto has ended."""
        import select
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        assert ready, "Pelto never ended"
        return self.process.stdout.readline().strip()

    def stop(self):
        os.killpg(self.process.pid, 15)
        self.process.wait(10)


def closed_by_far_end(connection, timeout=5):
    connection.settimeout(timeout)
    try:
        while True:
            if not connection.recv(4096):
                return True
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def connect(port):
    end = time.time() + 10
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.05)


def a_whole_call_over_tcp():
    port = free_port()
    node = Node(port, ["mixed.lzh"])
    try:
        with connect(port) as connection:
            read_until(connection, b"View text files in this .LZH file: (Enter)=yes? ")
            connection.sendall(b"n\r")
            read_until(connection, b"Pelto:  Pelto v1.2 of 04-22-90\r\n")
            assert node.call_ended() == b"node 1: call ended (exit 0)"
            assert closed_by_far_end(connection), "the caller's connection stayed open after Pelto's end"
        # The link is in the node's own directory, which nobody else may enter.
        assert os.stat(os.path.join(node.run_dir, "node1")).st_mode & 0o777 == 0o700
        # The next caller is served on the same node.
        with connect(port) as connection:
            read_until(connection, b"(Enter)=yes? ")
    finally:
        node.stop()


def hanging_up_ends_the_call():
    port = free_port()
    node = Node(port, ["mixed.lzh"])
    try:
        connection = connect(port)
        read_until(connection, b"(Enter)=yes? ")
        connection.close()
        assert node.call_ended() == b"node 1: call ended (exit 0)"
    finally:
        node.stop()


if shutil.which("socat") is None:
    skip_all("socat is not installed")
Runner().run([a_whole_call_over_tcp, hanging_up_ends_the_call])
