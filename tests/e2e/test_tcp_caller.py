"""A caller over TCP, served as the README says (contrib/pelto-node): socat hands
the connection to Pelto, which serves the socket itself; Pelto's end closes the
caller's connection, hanging up ends the call, a slow reader's Ctrl-K is felt soon
and its end arrives whole, and a node without a pelto to run says so."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import (FIXTURES, PELTO, Runner, Skipped, children, connect, free_port, free_ports,  # noqa: E402
                       host_environment, minutes_left_as_one, skip_all, wait_listening)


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
    """contrib/pelto-node as the README starts it, with this build's pelto on PATH."""

    def __init__(self, port, arguments, script=NODE_SCRIPT, env=None):
        settings = host_environment({"PATH": os.path.dirname(PELTO) + os.pathsep + os.environ["PATH"]})
        settings.pop("PELTO", None)
        settings.update(env or {})
        self.port = port
        self.process = subprocess.Popen([script, "1", "127.0.0.1", str(port)] + arguments, env=settings,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=FIXTURES,
                                        start_new_session=True)
        self.pelto = None

    def call_ended(self, timeout=15):
        """The line the script logs once Pelto has ended."""
        import select
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        assert ready, "Pelto never ended"
        return self.process.stdout.readline().strip()

    def stop(self):
        os.killpg(self.process.pid, 15)
        self.process.wait(10)

    def pelto_serving(self):
        """Whether the Pelto of the call under way still runs: looked for once
        among the script's descendants, then followed."""
        if self.pelto is None:
            stack = children(self.process.pid)
            while stack and self.pelto is None:
                pid = stack.pop()
                stack += children(pid)
                try:
                    with open("/proc/%d/comm" % pid) as comm:
                        if comm.read().strip() == "pelto":
                            self.pelto = pid
                except OSError:
                    pass
            if self.pelto is None:
                return False
        try:
            with open("/proc/%d/stat" % self.pelto) as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False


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


CTRL_K = b"\x0b"
ENOUGH = b"You've seen enough."
BANNER = b"Pelto:  Pelto v1.2 of 04-22-90\r\n"
# What may reach a caller after Ctrl-K: what its own small receive buffer holds,
# and about 4 KB of Pelto's beyond the driver's ring.
AFTER_KEY_MOST = 8192


def slow_caller(port, receive_buffer):
    """A caller whose small receive buffer does not take the whole text at once."""
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    wait_listening(port)
    connection.connect(("127.0.0.1", port))
    return connection


def read_at(connection, rate, received, until=lambda got: False, timeout=60, on_chunk=None):
    """Reads at about rate bytes a second onto received until until(received)
    holds, end of file, or the timeout; answers whether end of file came."""
    end = time.time() + timeout
    connection.settimeout(1)
    while time.time() < end and not until(received):
        try:
            chunk = connection.recv(256)
        except socket.timeout:
            continue
        if not chunk:
            return True
        received += chunk
        time.sleep(len(chunk) / rate)
        if on_chunk:
            on_chunk(received)
    return False


def ctrl_k_reaches_pelto_past_little_text():
    """A caller at 4000 B/s types Ctrl-K in the middle of a long view: the question
    comes back after at most what its own small receive buffer and Pelto's bound
    hold, not after what buffers between the connection and Pelto took."""
    port = free_port()
    node = Node(port, ["-M29000", "big-lh1.lzh"])
    try:
        connection = slow_caller(port, 4096)
        received = bytearray(read_until(connection, b"(Enter)=yes? "))
        connection.sendall(b"\r\rv\rns\r")
        read_at(connection, 10 ** 6, received, until=lambda got: got.count(b"\r\n") > 100)
        # Slowly for a while, so that whatever can fill on the way fills.
        read_at(connection, 4000, received, timeout=4)
        at = len(received)
        connection.sendall(CTRL_K)
        read_at(connection, 4000, received, until=lambda got: b"Action? " in got[at:], timeout=60)
        after = len(received) - at
        print("  %d bytes reached the caller after Ctrl-K (at most %d)" % (after, AFTER_KEY_MOST))
        assert b"Action? " in received[at:], "no question in the %d bytes after Ctrl-K" % after
        assert after <= AFTER_KEY_MOST, "%d bytes reached the caller after Ctrl-K" % after
        connection.sendall(b"\x03")
        connection.close()
        assert node.call_ended() == b"node 1: call ended (exit 0)"
    finally:
        node.stop()


def slow_readers_who_type_at_the_end_get_everything():
    """Twenty callers at once read at 4000 B/s, so that much of the output is on its
    way when Pelto ends, and type at the end: from "You've seen enough." (or the
    banner) or Pelto's end, whichever comes first, a key every quarter of a second
    until end of file. Nothing may close the connection under those keys, which
    makes the kernel throw the rest away with a reset: each caller gets the whole
    call, the banner last, then end of file, and its close ends its node's call."""
    arguments = ["-M300", "big-lh1.lzh"]

    def call(port, rate, late, results):
        node = Node(port, arguments)
        try:
            connection = slow_caller(port, 2048)
            received = bytearray(read_until(connection, b"(Enter)=yes? "))
            connection.sendall(b"\r\rv\rns\r")
            typed = []

            def type_at_the_end(got):
                # From the last text on, or from Pelto's end, a key every quarter of a
                # second until end of file.
                if typed:
                    due = time.time() - typed[-1] > 0.25
                else:
                    due = (BANNER if late else ENOUGH) in got[-400:] or not node.pelto_serving()
                if due:
                    connection.sendall(b"x")
                    typed.append(time.time())
            try:
                ended = read_at(connection, rate, received, timeout=120, on_chunk=type_at_the_end)
            except ConnectionResetError:
                results[port] = "reset after %d bytes; the last %r" % (len(received), bytes(received[-80:]))
                return
            connection.close()
            results[port] = (bytes(received), ended, bool(typed), node.call_ended(timeout=10))
        except Exception as failure:  # noqa: BLE001 (said in the results)
            results[port] = "failed: %r" % failure
        finally:
            node.stop()

    results = {}
    call(free_port(), 10 ** 7, False, results)
    (quick, ended, _, _), = results.values()
    assert ended and ENOUGH in quick[-300:] and quick.endswith(BANNER), quick[-200:]
    results = {}
    threads = [threading.Thread(target=call, args=(port, 4000, n % 2 == 1, results))
               for n, port in enumerate(free_ports(20))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(180)
    whole = 0
    for port, result in sorted(results.items()):
        if isinstance(result, str):
            print("  caller on %d: %s" % (port, result))
            continue
        received, ended, typed, logged = result
        # The minutes left at "More:" follow the clock: a call that starts a second
        # later (the charset question's wait) may cross a minute the other did not.
        received, quick_shown = minutes_left_as_one(received), minutes_left_as_one(quick)
        problems = [why for why, bad in (("no end of file", not ended), ("no key typed", not typed),
                                         ("%d of %d bytes" % (len(received), len(quick_shown)), received != quick_shown),
                                         ("logged %r" % logged, logged != b"node 1: call ended (exit 0)")) if bad]
        if problems:
            print("  caller on %d: %s" % (port, "; ".join(problems)))
            if received != quick_shown:
                at = next((i for i in range(min(len(received), len(quick_shown))) if received[i] != quick_shown[i]),
                          min(len(received), len(quick_shown)))
                print("    first difference at %d: %r / quick %r" % (at, bytes(received[max(0, at - 40):at + 20]),
                                                                     bytes(quick_shown[max(0, at - 40):at + 20])))
        else:
            whole += 1
    print("  %d of 20 slow callers got the whole call and an orderly end" % whole)
    assert whole == 20, whole


def a_node_without_pelto_says_so():
    """No PELTO, no pelto on PATH and none built next to the script's checkout: one
    line at once, before anyone connects, and the same for a PELTO that names
    nothing to run and for a script where socat cannot start it. With a build in
    the checkout (build/pelto beside contrib/) the node serves."""
    plain = "/usr/bin:/bin"
    if shutil.which("pelto", path=plain):
        raise Skipped("a pelto is installed on %s" % plain)
    checkout = tempfile.mkdtemp(prefix="pelto-checkout-")
    os.makedirs(os.path.join(checkout, "contrib"))
    script = os.path.join(checkout, "contrib", "pelto-node")
    shutil.copy(NODE_SCRIPT, script)
    built = os.path.join(checkout, "build", "pelto")
    # A path socat's EXEC would split.
    spaced = os.path.join(tempfile.mkdtemp(prefix="pelto node,"), "pelto-node")
    shutil.copy(NODE_SCRIPT, spaced)
    for where, env, line in (
            (script, {"PATH": plain}, "pelto-node: no pelto to run: not on PATH, PELTO not set, and not built at %s"
             % built),
            (script, {"PELTO": "/nonexistent/pelto"}, "pelto-node: PELTO=/nonexistent/pelto is not a program that "
             "can be run"),
            (script, {"PELTO": FIXTURES}, "pelto-node: PELTO=%s is not a program that can be run" % FIXTURES),
            (spaced, {"PELTO": PELTO}, "pelto-node: socat cannot start %s: move it to a path of letters, digits and "
             "/._-" % spaced)):
        node = Node(free_port(), ["mixed.lzh"], script=where, env=env)
        try:
            out, err = node.process.communicate(timeout=10)
        finally:
            if node.process.poll() is None:
                node.stop()
        assert (node.process.returncode, out, err) == (1, b"", (line + "\n").encode()), (node.process.returncode,
                                                                                        out, err)
    os.makedirs(os.path.dirname(built))
    os.symlink(PELTO, built)
    port = free_port()
    node = Node(port, ["mixed.lzh"], script=script, env={"PATH": plain})
    try:
        wait_listening(port)
        with connect(("127.0.0.1", port)) as connection:
            read_until(connection, b"(Enter)=yes? ")
            connection.sendall(b"n\r")
            read_until(connection, BANNER)
        assert node.call_ended() == b"node 1: call ended (exit 0)"
    finally:
        node.stop()


def nc_is_served_and_the_node_freed():
    """nc as the caller: LF as Enter, the whole call; nc stays until its user quits
    (its input is still open), but the node's call ends and it serves the next
    caller."""
    import select
    if shutil.which("nc") is None:
        raise Skipped("nc is not installed")
    port = free_port()
    node = Node(port, ["mixed.lzh"])
    wait_listening(port)
    client = subprocess.Popen(["nc", "127.0.0.1", str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    shown = b""

    def wait_shown(text, timeout=10):
        nonlocal shown
        end = time.time() + timeout
        while text not in shown:
            assert time.time() < end, (text, shown[-200:])
            if select.select([client.stdout], [], [], 0.1)[0]:
                chunk = client.stdout.read1(4096)
                assert chunk, shown[-200:]
                shown += chunk

    try:
        wait_shown(b"(Enter)=yes? ")
        client.stdin.write(b"n\n")
        client.stdin.flush()
        wait_shown(BANNER)
        assert node.call_ended(timeout=10) == b"node 1: call ended (exit 0)"
        with connect(("127.0.0.1", port)) as connection:
            read_until(connection, b"(Enter)=yes? ")
    finally:
        client.kill()
        client.wait()
        node.stop()


if __name__ == "__main__":
    if shutil.which("socat") is None:
        skip_all("socat is not installed")
    Runner().run([a_whole_call_over_tcp, hanging_up_ends_the_call,
                  the_readme_client_echoes_once_and_ends_with_the_call,
                  ctrl_k_reaches_pelto_past_little_text, slow_readers_who_type_at_the_end_get_everything,
                  a_node_without_pelto_says_so, nc_is_served_and_the_node_freed])
