#!/usr/bin/env python3
"""The caller's line at the link's speed: a non-stop view of a big member, one
build or two side by side (runs alternate), each figure min / median / max.

1. On every kind of line this machine has (pseudo-terminal, Unix socket, TCP raw
   and TCP telnet over the loopback): the caller's MB/s, the program's CPU ms and
   write calls per MB, against `cat` and `lhasa pq` into the same kind of line.
2. Across a delay (as root, with Debian's vde2): two network namespaces joined by
   `vde_switch --hub`es and `wirefilter -d MS`, so that a round trip is 2 x MS
   plus what vde2 itself adds. Throughput against `cat` over the same path, with
   and without TCP_NODELAY set by the host; then the time from a caller's Ctrl-K
   and XOFF to the question (or the end of the text), and the bytes after a
   Ctrl-K that reach a slow reader with a small receive window.

Usage: caller_link.py PELTO [OTHER_PELTO] [--runs N] [--delays 0,25,75,150]
       [--kinds pty,unix,tcp-raw,tcp-telnet] [--no-local] [--no-delay]"""
import argparse
import ctypes
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caller_idle_view  # noqa: E402
from caller_idle_view import ACTION, MORE, FastConsole, view_archive  # noqa: E402
from caller_question import VIEW_QUESTION, Line, cpu_nanoseconds  # noqa: E402

FILESPEC = b": View member filespec: (Enter)=*.*? "
IAC = 255


def write_calls(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("syscw:"):
                return int(line.split()[1])
    return 0


class SocketEnd:
    """The caller's end of a socket, read as it comes, as Line reads a pty."""

    def __init__(self, ours):
        self.ours = ours
        self.heard = bytearray()

    def read_some(self, timeout):
        self.ours.settimeout(timeout)
        try:
            data = self.ours.recv(1 << 20)
        except socket.timeout:
            return
        if not data:
            raise RuntimeError("the caller's socket closed")
        self.heard += data

    expect = Line.expect

    def send(self, data):
        self.ours.sendall(data)

    def close(self):
        self.ours.close()


def loopback_pair():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    caller = socket.create_connection(listener.getsockname())
    served, _ = listener.accept()
    listener.close()
    return caller, served


def line_of(kind):
    """(the caller's end, the descriptor the program serves, COMDEVICE, closer)."""
    if kind == "pty":
        line = Line()
        return line, line.slave, line.path, lambda: (os.close(line.master), os.close(line.slave))
    if kind == "unix":
        caller, served = socket.socketpair()
    else:
        caller, served = loopback_pair()
    return SocketEnd(caller), served.fileno(), "fd:", lambda: (caller.close(), served.close())


def protocol(kind):
    return "telnet" if kind == "tcp-telnet" else "raw"


def start_pelto(pelto, archive, console, device, served, proto, arguments=("-P1", "-M32767"), environment=None):
    """Pelto on the local console, serving the line: a device path, or "fd:" for
    the descriptor served, handed over under its own number (a fixed one could be
    a descriptor of ours, a pipe to vde2's tools, that dup2 would close). The
    environment's variables are added to ours; one set to None is taken out."""
    fds = ()
    if device.startswith("fd:"):
        device, fds = "fd:%d" % served, (served,)
    env = dict(os.environ, COMDEVICE=device, OVCRT="1", TERM="xterm", LANG="C.UTF-8", COMPROTOCOL=proto)
    for name, value in (environment or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    with open(os.environ.get("PELTO_STDERR", os.devnull), "ab") as stderr:
        return subprocess.Popen([pelto, *arguments, archive], stdin=console.slave, stdout=console.slave,
                                stderr=stderr, env=env, cwd=os.path.dirname(archive), pass_fds=fds,
                                start_new_session=True)


def stop(process, console, *ends):
    process.kill()
    process.wait()
    console.close()
    for end in ends:
        end.close()


def view(pelto, archive, end, served, device, proto, key=None, most_seconds=300, partial=True, counter=write_calls):
    """A non-stop view to the caller; answers (seconds, CPU s, bytes, the counter's
    count: write calls by default) or, with a key, (seconds from the key to what
    it brings, bytes after it). A view still going after most_seconds is measured
    as far as it came, unless not partial."""
    console = FastConsole()
    process = start_pelto(pelto, archive, console, device, served, proto)
    try:
        at = end.expect(VIEW_QUESTION, 0, 20)
        end.send(b"\r")
        at = end.expect(FILESPEC, at, 10)
        end.send(b"\r")
        at = end.expect(ACTION, at, 10)
        end.send(b"v\r")
        at = end.expect(MORE, at, 10)
        began, cpu, counted = time.monotonic(), cpu_nanoseconds(process.pid), counter(process.pid)
        end.send(b"ns\r")
        if key is None:
            try:
                done = end.expect(ACTION, at, most_seconds)
            except RuntimeError:
                # Only the cap: a line that closed, or a program that ended, failed.
                if not partial or time.monotonic() - began < most_seconds or process.poll() is not None:
                    raise
                done = len(end.heard)
            return (time.monotonic() - began, (cpu_nanoseconds(process.pid) - cpu) / 1e9, done - at,
                    counter(process.pid) - counted)
        # Mid-view: once the text streams at the link's speed.
        while len(end.heard) - at < 256 * 1024:
            end.read_some(10)
        sent, at = time.monotonic(), len(end.heard)
        end.send(key)
        if key == b"\x0b":
            end.expect(ACTION, at, 60)
        else:
            # Held: the time until the text stops (the last byte before 0.5 s of quiet).
            last = time.monotonic()
            while time.monotonic() - last < 0.5:
                before = len(end.heard)
                end.read_some(0.05)
                if len(end.heard) > before:
                    last = time.monotonic()
            return last - sent, len(end.heard) - at
        return time.monotonic() - sent, len(end.heard) - at
    finally:
        stop(process, console)


def into_line(argv, kind):
    """Seconds, CPU seconds and bytes of a command writing into the caller's line."""
    if kind == "pty":
        line = Line()
        writer, reader = line.slave, line.master
    else:
        ours, theirs = socket.socketpair() if kind == "unix" else loopback_pair()
        writer, reader = theirs.fileno(), ours.fileno()
    got = 0
    began = time.monotonic()
    process = subprocess.Popen(argv, stdout=writer, stderr=subprocess.DEVNULL)
    if kind == "pty":
        os.close(line.slave)
    else:
        theirs.close()
    while True:
        try:
            data = os.read(reader, 1 << 20)
        except OSError:  # a pty whose writer has gone
            data = b""
        if not data:
            break
        got += len(data)
    seconds = time.monotonic() - began
    _, _, usage = os.wait4(process.pid, 0)
    os.close(reader) if kind == "pty" else ours.close()
    return seconds, usage.ru_utime + usage.ru_stime, got


def spread(values, form):
    if not values:
        return "-"
    return "/".join(form % v for v in (min(values), statistics.median(values), max(values)))


def local_kinds(peltos, archive, member, kinds, runs):
    print("on this machine's lines: MB/s, CPU ms per MB, write calls per MB")
    lhasa = shutil.which("lhasa")
    shown = tempfile.mktemp(prefix="pelto-link-shown-")
    for kind in kinds:
        figures = {p: ([], [], []) for p in peltos}
        sticks = {"cat": ([], []), "lhasa pq": ([], [])}
        for _ in range(runs):
            count = 0
            for pelto in peltos:
                end, served, device, close = line_of(kind)
                try:
                    seconds, cpu, count, writes = view(pelto, archive, end, served, device, protocol(kind))
                finally:
                    close()
                megabytes = count / 1e6
                figures[pelto][0].append(megabytes / seconds)
                figures[pelto][1].append(cpu * 1e3 / megabytes)
                figures[pelto][2].append(writes / megabytes)
            with open(shown, "wb") as f:
                f.write(b"x" * count)
            for name, argv in (("cat", ["cat", shown]), ("lhasa pq", [lhasa, "pq", archive, member.lower()])):
                if name == "lhasa pq" and not lhasa:
                    continue
                seconds, cpu, got = into_line(argv, kind)
                sticks[name][0].append(got / 1e6 / seconds)
                sticks[name][1].append(cpu * 1e3 / (got / 1e6))
        for name, (rates, costs) in sticks.items():
            print("  %-10s %-28s MB/s %-18s CPU ms/MB %s" % (kind, name, spread(rates, "%.1f"), spread(costs, "%.1f")))
        for pelto in peltos:
            rates, costs, writes = figures[pelto]
            print("  %-10s %-28s MB/s %-18s CPU ms/MB %-16s writes/MB %s"
                  % (kind, pelto[-28:], spread(rates, "%.1f"), spread(costs, "%.1f"), spread(writes, "%.0f")))
            lhasa_costs = sticks["lhasa pq"][1]
            if lhasa_costs:
                print("  %-10s %-28s CPU / lhasa pq's: %.2f (median)"
                      % (kind, "", statistics.median(costs) / statistics.median(lhasa_costs)))
    if os.path.exists(shown):
        os.unlink(shown)


# --- Across a delay ---------------------------------------------------------

LIBC = ctypes.CDLL(None, use_errno=True)
HOST, CALLER = "10.214.0.1", "10.214.0.2"


def run(*argv, **options):
    return subprocess.run(list(argv), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)


def set_namespace(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if LIBC.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


class DelayedPath:
    """Two namespaces, each with a tap on a vde hub; a wirefilter between the hubs."""

    def __init__(self, delay_ms):
        self.folder = tempfile.mkdtemp(prefix="pelto-vde-")
        self.processes = []
        tag = os.path.basename(self.folder)[-8:]
        self.host_ns, self.caller_ns = "pelto-h-" + tag, "pelto-c-" + tag
        try:
            self.build(delay_ms)
        except BaseException:
            # No namespaces or vde2 processes left behind.
            self.close()
            raise

    def build(self, delay_ms):
        for ns in (self.host_ns, self.caller_ns):
            run("ip", "netns", "add", ns)
        for hub in ("hub1", "hub2"):
            self.processes.append(subprocess.Popen(
                ["vde_switch", "--hub", "-s", os.path.join(self.folder, hub)], stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.wait_for(os.path.join(self.folder, "hub1", "ctl"), os.path.join(self.folder, "hub2", "ctl"))
        self.processes.append(subprocess.Popen(
            ["wirefilter", "-v", "%s:%s" % (os.path.join(self.folder, "hub1"), os.path.join(self.folder, "hub2")),
             "-d", str(delay_ms)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for ns, hub, address in ((self.host_ns, "hub1", HOST), (self.caller_ns, "hub2", CALLER)):
            run("ip", "-n", ns, "tuntap", "add", "dev", "tap0", "mode", "tap")
            run("ip", "-n", ns, "addr", "add", address + "/24", "dev", "tap0")
            run("ip", "-n", ns, "link", "set", "tap0", "up")
            run("ip", "-n", ns, "link", "set", "lo", "up")
            self.processes.append(subprocess.Popen(
                ["ip", "netns", "exec", ns, "vde_plug2tap", "-s", os.path.join(self.folder, hub), "tap0"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # The path carries once a connection crosses it; a connection's set-up is a round trip.
        deadline = time.time() + 10
        while True:
            try:
                caller, served = self.pair(timeout=2)
                break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("the delayed path never carried a connection")
                time.sleep(0.05)
        caller.close()
        served.close()
        times = []
        for _ in range(5):
            caller, served = self.pair()
            times.append(self.connect_ms)
            caller.close()
            served.close()
        self.rtt_ms = statistics.median(times)

    @staticmethod
    def wait_for(*paths):
        deadline = time.time() + 5
        while not all(os.path.exists(p) for p in paths):
            if time.time() > deadline:
                raise RuntimeError("vde_switch never started")
            time.sleep(0.05)

    def pair(self, receive_buffer=None, timeout=None):
        """(the caller's socket, the served socket) across the path."""
        home = os.open("/proc/self/ns/net", os.O_RDONLY)
        opened = []
        try:
            set_namespace("/run/netns/" + self.host_ns)
            listener = socket.socket()
            opened.append(listener)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((HOST, 0))
            listener.listen()
            set_namespace("/run/netns/" + self.caller_ns)
            caller = socket.socket()
            opened.append(caller)
            caller.settimeout(timeout)
            if receive_buffer:
                caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            began = time.monotonic()
            caller.connect(listener.getsockname())
            self.connect_ms = (time.monotonic() - began) * 1e3
            caller.settimeout(None)
            served, _ = listener.accept()
        except BaseException:
            for sock in opened:
                sock.close()
            raise
        finally:
            LIBC.setns(home, 0x40000000)
            os.close(home)
        listener.close()
        return caller, served

    def close(self):
        for process in self.processes:
            process.kill()
            process.wait()
        for ns in (self.host_ns, self.caller_ns):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)


def cat_over(path, shown):
    caller, served = path.pair()
    began = time.monotonic()
    process = subprocess.Popen(["cat", shown], stdout=served.fileno())
    served.close()
    got = 0
    while True:
        data = caller.recv(1 << 20)
        if not data:
            break
        got += len(data)
    process.wait()
    caller.close()
    return got / 1e6 / (time.monotonic() - began)


def view_across(path, pelto, archive, receive_buffer=None, nodelay=False, **options):
    """view over a fresh connection across the path, served as telnet."""
    caller, served = path.pair(receive_buffer)
    try:
        if nodelay:
            served.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return view(pelto, archive, SocketEnd(caller), served.fileno(), "fd:", "telnet", **options)
    finally:
        caller.close()
        served.close()


def delayed(peltos, archive, delays, runs):
    if os.geteuid() != 0 or not all(shutil.which(c) for c in ("vde_switch", "wirefilter", "vde_plug2tap", "ip")):
        print("across a delay: skipped (needs root and Debian's vde2)")
        return
    shown = tempfile.mktemp(prefix="pelto-link-shown-")
    print("across a delay (vde2 hubs, wirefilter -d MS each way), TCP telnet as socket activation serves it;"
          " %s, at most 60 s a view" % os.path.basename(archive))
    for delay in delays:
        path = DelayedPath(delay)
        try:
            print("  round trip %.1f ms (wirefilter -d %d):" % (path.rtt_ms, delay))
            rates = {(p, nodelay): [] for p in peltos for nodelay in (False, True)}
            cats = []
            keys = {(p, k): ([], []) for p in peltos for k in ("ctrl-k", "xoff", "slow ctrl-k")}
            for _ in range(runs):
                count = 0
                for pelto in peltos:
                    for nodelay in (False, True):
                        seconds, _, count, _ = view_across(path, pelto, archive, nodelay=nodelay, most_seconds=60)
                        rates[(pelto, nodelay)].append(count / 1e6 / seconds)
                    for name, key, buffer in (("ctrl-k", b"\x0b", None), ("xoff", b"\x13", None)):
                        took, after = view_across(path, pelto, archive, buffer, key=key)
                        keys[(pelto, name)][0].append(took * 1e3)
                        keys[(pelto, name)][1].append(after)
                    took, after = slow_reader_ctrl_k(path, pelto, archive)
                    keys[(pelto, "slow ctrl-k")][0].append(took * 1e3)
                    keys[(pelto, "slow ctrl-k")][1].append(after)
                with open(shown, "wb") as f:
                    f.write(b"x" * count)
                cats.append(cat_over(path, shown))
            cat = statistics.median(cats)
            print("    %-36s MB/s %s" % ("cat", spread(cats, "%.3f")))
            for (pelto, nodelay), values in rates.items():
                print("    %-36s MB/s %-22s / cat %.2f" % ("%s%s" % (pelto[-24:], " host NODELAY" if nodelay else ""),
                                                         spread(values, "%.3f"), statistics.median(values) / cat))
            limit = 2 * path.rtt_ms + 100
            for (pelto, name), (times, afters) in keys.items():
                print("    %-36s ms %-22s (bound %.0f)  bytes after %s"
                      % ("%s %s" % (pelto[-24:], name), spread(times, "%.0f"), limit, spread(afters, "%.0f")))
        finally:
            path.close()
    if os.path.exists(shown):
        os.unlink(shown)


def slow_reader_ctrl_k(path, pelto, archive):
    """A reader of 4000 B/s with a 4 KB receive buffer: Ctrl-K once its window is
    full; the time to the question, and the bytes after the key."""
    caller, served = path.pair(4096)
    end = SocketEnd(caller)
    console = FastConsole()
    process = start_pelto(pelto, archive, console, "fd:", served.fileno(), "telnet")
    served.close()
    try:
        end.send(b"\r\rv\rns\r")
        began = time.monotonic()
        while time.monotonic() - began < 3:
            caller.settimeout(0.05)
            try:
                data = caller.recv(200)
            except socket.timeout:
                continue
            if not data:
                break
            end.heard += data
            time.sleep(0.05)
        at, sent = len(end.heard), time.monotonic()
        end.send(b"\x0b")
        end.expect(ACTION, at, 60)
        return time.monotonic() - sent, len(end.heard) - at
    finally:
        stop(process, console, caller)


def view_arguments(runs, archive_help=None):
    """The command line the view benchmarks share: builds to run, --runs, --archive, --member."""
    parser = argparse.ArgumentParser()
    parser.add_argument("pelto", nargs="+")
    parser.add_argument("--runs", type=int, default=runs)
    parser.add_argument("--archive", help=archive_help)
    parser.add_argument("--member", default="VIEW.TXT")
    return parser


def archive_to_view(given, folder):
    """(the archive, how it came): the one given as found, or one made in folder with MkLzh.java."""
    if given:
        return os.path.abspath(given), "as found"
    here = os.path.dirname(os.path.abspath(__file__))
    return view_archive(folder, os.path.join(here, "..", "..", "shared", "tools", "MkLzh.java"))


def main():
    parser = view_arguments(3)
    parser.add_argument("--delays", default="0,25,75,150")
    parser.add_argument("--kinds", default="pty,unix,tcp-raw,tcp-telnet")
    parser.add_argument("--no-local", action="store_true")
    parser.add_argument("--no-delay", action="store_true")
    options = parser.parse_args()
    peltos = [os.path.abspath(p) for p in options.pelto]
    folder = tempfile.mkdtemp(prefix="pelto-link-")
    try:
        archive, method = archive_to_view(options.archive, folder)
        print("non-stop view of %s (%s, %s), %d runs each, min/median/max"
              % (os.path.basename(archive), options.member, method, options.runs))
        if not options.no_local:
            local_kinds(peltos, archive, options.member, options.kinds.split(","), options.runs)
        if not options.no_delay:
            if not options.archive:
                # About 1 MB: a slow build at 300 ms would take minutes over the whole text.
                caller_idle_view.VIEW_LINES = 5500
                small = os.path.join(folder, "small")
                os.mkdir(small)
                archive, _ = archive_to_view(None, small)
            delayed(peltos, archive, [int(d) for d in options.delays.split(",")], options.runs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
