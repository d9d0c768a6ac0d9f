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
from pelto_e2e import FIXTURES, PELTO, Runner, connect, free_port, skip_all  # noqa: E402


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
        self.top = tempfile.mkdtemp(prefix="pelto-node-")
        # PELTO_RUN as on a fresh boot: not there yet, so the script makes it.
        self.run_dir = os.path.join(self.top, "run")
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


def a_whole_call_over_tcp():
    port = free_port()
    node = Node(port, ["mixed.lzh"])
    try:
        with connect(("127.0.0.1", port)) as connection:
            read_until(connection, b"View text files in this .LZH file: (Enter)=yes? ")
            connection.sendall(b"n\r")
            read_until(connection, b"Pelto:  Pelto v1.2 of 04-22-90\r\n")
            # End of file at Pelto's end; the node's call ends with the caller's close.
            assert closed_by_far_end(connection), "the caller's connection stayed open after Pelto's end"
            connection.close()
            assert node.call_ended(timeout=5) == b"node 1: call ended (exit 0)"
        # The link is in the node's own directory, which nobody else may enter,
        # and so is PELTO_RUN, which the script made.
        assert os.stat(os.path.join(node.run_dir, "node1")).st_mode & 0o777 == 0o700
        assert os.stat(node.run_dir).st_mode & 0o777 == 0o700, oct(os.stat(node.run_dir).st_mode)
        # The next caller is served on the same node.
        with connect(("127.0.0.1", port)) as connection:
            read_until(connection, b"(Enter)=yes? ")
    finally:
        node.stop()


def hanging_up_ends_the_call():
    port = free_port()
    node = Node(port, ["mixed.lzh"])
    try:
        connection = connect(("127.0.0.1", port))
        read_until(connection, b"(Enter)=yes? ")
        connection.close()
        assert node.call_ended() == b"node 1: call ended (exit 0)"
    finally:
        node.stop()


def wait_listening(port, timeout=10):
    """Without connecting, which would be a call: the kernel's table of sockets."""
    end = time.time() + timeout
    while time.time() < end:
        with open("/proc/net/tcp") as table:
            for row in table.read().split("\n")[1:]:
                fields = row.split()
                if len(fields) > 3 and fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                    return
        time.sleep(0.05)
    raise AssertionError("nothing listens on %d" % port)


def the_readme_client_echoes_once_and_ends_with_the_call():
    """The client the README gives callers, in a terminal: each key shows once
    (Pelto's echo), and the client ends when the call does, its terminal back."""
    import pty
    import select
    import termios
    port = free_port()
    node = Node(port, ["mixed.lzh"])
    wait_listening(port)
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp("socat", ["socat", "-,rawer", "TCP:127.0.0.1:%d" % port])
    shown = bytearray()

    def wait_shown(text, timeout=10):
        end = time.time() + timeout
        while text not in shown:
            assert time.time() < end, (text, bytes(shown)[-300:])
            ready, _, _ = select.select([terminal], [], [], 0.05)
            if ready:
                try:
                    shown.extend(os.read(terminal, 65536))
                except OSError:
                    break

    try:
        before = termios.tcgetattr(terminal)
        wait_shown(b"(Enter)=yes? ")
        os.write(terminal, b"no\r")
        wait_shown(b"Pelto:  Pelto v1.2 of 04-22-90\r\n")
        end = time.time() + 10
        while os.waitpid(pid, os.WNOHANG)[0] == 0:
            assert time.time() < end, "the client stayed connected after the call"
            time.sleep(0.05)
        pid = 0
        assert bytes(shown).count(b"(Enter)=yes? no\r\n") == 1, bytes(shown)[-200:]
        assert termios.tcgetattr(terminal) == before
    finally:
        if pid:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        os.close(terminal)
        node.stop()


def pelto_serving(node):
    """Whether the node's script has a Pelto running."""
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)
        except (OSError, ValueError):
            continue
        if fields[0].endswith("(pelto") and int(fields[1].split()[1]) == node.process.pid:
            return True
    return False


def a_slow_reader_who_types_at_the_end_gets_everything():
    """The caller reads slowly, so that much of the output is on its way when
    Pelto ends, and types a key then: socat must not close the connection under
    that key, which makes the kernel throw away the rest with a reset; the whole
    call arrives, the banner last, then end of file; the caller's close ends the
    node's call."""
    port = free_port()
    node = Node(port, ["-M300", "big-lh1.lzh"])
    try:
        connection = socket.socket()
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        wait_listening(port)
        connection.connect(("127.0.0.1", port))
        read_until(connection, b"(Enter)=yes? ")
        connection.sendall(b"\r\rv\rns\r")
        received = bytearray()
        typed = False
        rate = 4000
        end = time.time() + 60
        connection.settimeout(10)
        try:
            while time.time() < end:
                chunk = connection.recv(256)
                if not chunk:
                    break
                received += chunk
                time.sleep(len(chunk) / rate)
                if not typed and not pelto_serving(node):
                    time.sleep(1)  # the pseudo-terminal's end has reached socat
                    connection.sendall(b"x")
                    typed = True
        except ConnectionResetError:
            raise AssertionError("reset after %d bytes; the last %r" % (len(received), bytes(received[-100:])))
        assert typed, "Pelto was still running when the output ended"
        assert received.endswith(b"Pelto:  Pelto v1.2 of 04-22-90\r\n"), bytes(received[-200:])
        # The caller's close is what socat waited for.
        connection.close()
        assert node.call_ended(timeout=5) == b"node 1: call ended (exit 0)"
    finally:
        node.stop()


if shutil.which("socat") is None:
    skip_all("socat is not installed")
Runner().run([a_whole_call_over_tcp, hanging_up_ends_the_call, the_readme_client_echoes_once_and_ends_with_the_call,
              a_slow_reader_who_types_at_the_end_gets_everything])
