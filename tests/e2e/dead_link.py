"""A caller whose link dies without a word (no FIN, no reset) is "Carrier lost!"
within about 90 s. Two network namespaces joined by a veth pair stand for the
host and the caller's side; Pelto serves under systemd-socket-activate, as
inetd or systemd's Accept=yes would start it, and the caller's side of the link
is set down: one caller waits at a question, the other has stopped reading in
the middle of a view (its window closed, output unacknowledged). Both calls
must end by themselves. Takes about 90 s and root (label "huge": make test-huge)."""
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, Runner, Skipped, children, connect, receive_until, stop_activator  # noqa: E402

HOST_NS, CALLER_NS = "pelto-host-%d" % os.getpid(), "pelto-caller-%d" % os.getpid()
HOST, CALLER, PORT = "10.213.0.1", "10.213.0.2", 2323
VIEW_QUESTION = b"View text files in this .LZH file: (Enter)=yes? "
# Long enough for keepalive (30 s + 5 x 10 s) and the 80 s user timeout, with
# room for a loaded machine; far below the -T15 that would end the call otherwise.
BOUND = 120


def ip(*words):
    subprocess.run(["ip"] + list(words), check=True)


def enter(namespace):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + namespace, os.O_RDONLY)
    try:
        if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


def a_vanished_caller_is_carrier_lost():
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("systemd-socket-activate") is None:
        raise Skipped("needs root, ip and systemd-socket-activate")
    ip("netns", "add", HOST_NS)
    ip("netns", "add", CALLER_NS)
    activator = None
    home = os.open("/proc/self/ns/net", os.O_RDONLY)
    try:
        ip("link", "add", "vhost", "netns", HOST_NS, "type", "veth", "peer", "name", "vcaller", "netns", CALLER_NS)
        for ns, device, address in ((HOST_NS, "vhost", HOST), (CALLER_NS, "vcaller", CALLER)):
            ip("-n", ns, "addr", "add", address + "/30", "dev", device)
            ip("-n", ns, "link", "set", device, "up")
            ip("-n", ns, "link", "set", "lo", "up")
        activator = subprocess.Popen(
            ["ip", "netns", "exec", HOST_NS, "systemd-socket-activate", "--accept", "--inetd", "-l",
             "%s:%d" % (HOST, PORT), "env", "COMDEVICE=fd:0", "COMPROTOCOL=raw", PELTO, "-P1", "-T15", "-L999",
             "-M30000", "big-lh1.lzh"], cwd=FIXTURES, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        enter(CALLER_NS)
        try:
            callers = []
            for _ in range(2):
                callers.append(connect((HOST, PORT), timeout=10))
                receive_until(callers[-1], VIEW_QUESTION)
        finally:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.setns(home, 0x40000000)
        waiting, viewing = callers
        viewing.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        viewing.sendall(b"\n")
        receive_until(viewing, b"(Enter)=*.*? ")
        viewing.sendall(b"\n")
        receive_until(viewing, b"  Action? ")
        viewing.sendall(b"v\n")
        viewing.recv(4096)
        time.sleep(2)  # the viewer stops reading: its window closes
        programs = all_programs(activator.pid)
        assert len(programs) == 2, programs
        ip("-n", CALLER_NS, "link", "set", "vcaller", "down")
        down = time.time()
        ended = {}
        while len(ended) < 2 and time.time() < down + BOUND:
            for pid in programs:
                if pid not in ended and not os.path.exists("/proc/%d" % pid):
                    ended[pid] = time.time() - down
            time.sleep(0.2)
        for pid, what in zip(programs, ("waiting at a question", "stopped reading in a view")):
            print("  caller %s: %s" % (what, "ended %.1f s after the link went down" % ended[pid] if pid in ended
                                       else "still served %d s after the link went down" % BOUND))
        assert len(ended) == 2, ended
        waiting.close()
        viewing.close()
    finally:
        os.close(home)
        if activator is not None:
            stop_activator(activator, all_programs(activator.pid))
        subprocess.run(["ip", "netns", "del", HOST_NS])
        subprocess.run(["ip", "netns", "del", CALLER_NS])


def all_programs(pid):
    """The programs started for connections: grandchildren of ip netns exec
    (which becomes systemd-socket-activate), found by their executable."""
    found = []
    stack = [pid]
    while stack:
        for child in children(stack.pop()):
            stack.append(child)
            try:
                if os.readlink("/proc/%d/exe" % child) == os.path.realpath(PELTO):
                    found.append(child)
            except OSError:
                pass
    return sorted(found)


Runner().run([a_vanished_caller_is_carrier_lost])
