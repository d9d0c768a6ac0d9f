"""A caller over TCP, served as the README says: socat turns the connection into
a pseudo-terminal and Pelto serves it; hanging up ends the call."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from pelto_e2e import FIXTURES, PELTO, Runner  # noqa: E402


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


def serve(port, link, arguments):
    script = (
        "socat TCP-LISTEN:{p},bind=127.0.0.1,reuseaddr PTY,link={l},raw,echo=0 &\n"
        "while [ ! -e {l} ]; do sleep 0.05; done\n"
        "COMDEVICE={l} {pelto} -P1 {args} </dev/null >/dev/null\n"
        "echo $?\nwait\n").format(p=port, l=link, pelto=PELTO, args=" ".join(arguments))
    return subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE, cwd=FIXTURES)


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
    port, link = free_port(), os.path.join(tempfile.mkdtemp(), "caller")
    host = serve(port, link, ["mixed.lzh"])
    with connect(port) as connection:
        read_until(connection, b"View text files in this .LZH file: (Enter)=yes? ")
        connection.sendall(b"n\r")
        read_until(connection, b"Pelto:  Pelto v1.2 of 04-22-90\r\n")
    out, _ = host.communicate(timeout=10)
    assert out.strip() == b"0", out


def hanging_up_ends_the_call():
    port, link = free_port(), os.path.join(tempfile.mkdtemp(), "caller")
    host = serve(port, link, ["mixed.lzh"])
    connection = connect(port)
    read_until(connection, b"(Enter)=yes? ")
    connection.close()
    out, _ = host.communicate(timeout=15)
    assert out.strip() == b"0", out


if shutil.which("socat") is None:
    print("socat is not installed: skipped")
    print("0 passed, 0 failed")
    sys.exit(0)
Runner().run([a_whole_call_over_tcp, hanging_up_ends_the_call])
