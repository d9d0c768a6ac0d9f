#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the test fixtures:
  session/  each fixture's first 16 KB, and each member alone (its first 8 KB);
  lh1/      each -lh1- and -lh0- member's packed bytes, behind its originalSize
            and the choice byte that fuzz_lh1 reads;
  receive/  a few scripts of what a caller does (fuzz_receive's format);
  telnet/   what telnet clients send (fuzz_telnet's format);
  headers/  each fixture and each archive of the newer corpus (its first 16 KB);
  lhx/      each -lh4- to -lh7- member's packed bytes, behind its originalSize
            and the choice byte that fuzz_lhx reads;
  lzhcat/   each -lh1- and -lh4- to -lh7- member's packed bytes, behind its
            originalSize and the choice byte that fuzz_lzhcat reads;
  larc/     each -lzs- and -lz5- member's packed bytes, behind its originalSize
            and the choice byte that fuzz_larc reads.
Usage: make_seeds.py FIXTURES OUTPUT [NEWER_CORPUS]"""
import os
import struct
import sys


def members(data):
    at = 0
    while at + 22 <= len(data) and data[at] >= 22:
        size = data[at]
        method = data[at + 2:at + 7]
        packed, original = struct.unpack_from("<iI", data, at + 7)
        name_length = data[at + 21]
        start = at + 2 + max(size, 22 + name_length)
        if packed < 0:
            return
        yield method, original, data[start:start + packed], data[at:start + packed]
        at = start + packed


def any_level_members(data):
    """(method, originalSize, packed bytes) of members of every header level."""
    at = 0
    while at + 22 <= len(data) and data[at] != 0 and data[at + 20] <= 3:
        level = data[at + 20]
        method = data[at + 2:at + 7]
        packed, original = struct.unpack_from("<II", data, at + 7)
        if level <= 1:
            size = data[at]
            start = at + 2 + size
            if level == 1:
                next_size = struct.unpack_from("<H", data, at + size)[0] if at + size + 2 <= len(data) else 0
                while next_size and start + next_size <= len(data):
                    start += next_size
                    packed -= next_size
                    next_size = struct.unpack_from("<H", data, start - 2)[0]
        elif level == 2:
            start = at + struct.unpack_from("<H", data, at)[0] + (2 if data[at + 23] == ord("K") else 0)
        else:
            start = at + struct.unpack_from("<I", data, at + 24)[0]
        if packed < 0 or start <= at:
            return
        yield method, original, data[start:start + packed]
        at = start + packed


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    fixtures, output = sys.argv[1], sys.argv[2]
    for name in sorted(os.listdir(fixtures)):
        if not name.endswith(".lzh"):
            continue
        with open(os.path.join(fixtures, name), "rb") as f:
            data = f.read()
        if data:
            write(os.path.join(output, "session"), name, data[:16384])
        for index, (method, original, packed, whole) in enumerate(members(data)):
            write(os.path.join(output, "session"), "%s.%d" % (name, index), whole[:8192])
            if method in (b"-lzs-", b"-lz5-") and original < 1 << 20:
                seed = struct.pack("<IB", original, 0 if method == b"-lzs-" else 1) + packed[:65536]
                write(os.path.join(output, "larc"), "%s.%d" % (name, index), seed)
            if method not in (b"-lh0-", b"-lh1-"):
                continue
            choice = 1 if method == b"-lh0-" else 0
            seed = struct.pack("<IB", original, choice) + packed[:65536]
            write(os.path.join(output, "lh1"), "%s.%d" % (name, index), seed)
            if method == b"-lh1-" and original < 1 << 20:
                seed = struct.pack("<IB", original, 0) + packed[:65536]
                write(os.path.join(output, "lzhcat"), "%s.%d" % (name, index), seed)
    # Caller scripts in fuzz_receive's form: a choice byte, then (op, value) events.
    def typed(text, wait=1):
        return b"".join(bytes([wait << 3, c]) for c in text)
    scripts = {
        "answers": b"\x00" + typed(b"\r\rv\rns\r\r\r", 2),
        "slow-line-xoff": b"\x04" + typed(b"\r\r\x13") + typed(b"v\r\x13x", 4),
        "ctrl-k": b"\x03" + typed(b"\r\rv\r") + typed(b"\x0b" * 8, 0) + typed(b"\r\r"),
        "end-marker": b"\x00" + typed(b"\xe3\xe3\r\xe3\rv\r"),
        "line-errors": b"\x01" + bytes([4, 0x01, 4, 0x0e, 5, 0, 7, 0]) + typed(b"\r\r"),
        "carrier-drop": b"\x02" + typed(b"\r\r") + bytes([6 | 8, 0x02]),
        "cts-off": b"\x04" + typed(b"\r\rv\r") + bytes([6, 0x01]) + typed(b"x", 31),
        "ctrl-c": b"\x00" + typed(b"\r\x03"),
    }
    for name, script in scripts.items():
        write(os.path.join(output, "receive"), name, script)
    # Telnet clients: a choice byte (largest piece, its seed), then the bytes.
    IAC, WILL, WONT, DO, DONT, SB, SE = 255, 251, 252, 253, 254, 250, 240
    def neg(*pairs):
        return bytes(b for verb, option in pairs for b in (IAC, verb, option))
    clients = {
        "debian-telnet": b"\x00" + neg((DO, 1), (DO, 3)) + b"v\r\x00n\r\x00",
        "putty": b"\x13" + neg((WILL, 31), (WILL, 32), (WILL, 24), (WILL, 39), (DO, 1), (WILL, 3), (DO, 3))
        + bytes([IAC, SB, 31, 0, 80, 0, 24, IAC, SE]) + b"y\r\n",
        "ttype-with-iac-iac": b"\x21" + bytes([IAC, SB, 24, 0]) + b"XTERM" + bytes([IAC, IAC, IAC, SE]) + b"v\r\n",
        "do-inside-answer": b"\x32" + b"a*" + neg((DO, 6)) + b".txt\r\n",
        "iac-iac-and-keys": b"\x04" + bytes([IAC, IAC]) + b"\x13\x0b" + bytes([IAC, 241]) + b"\x03",
        "refusals": b"\x00" + neg((DONT, 1), (DO, 1), (WONT, 3), (WILL, 3), (DONT, 3), (WILL, 1)),
        "cut-short": b"\x05" + bytes([IAC, SB, 31, 0, IAC, DO, 5]) + b"k" + bytes([IAC, SB, 24]),
        "utf8": b"\x03" + "é╔═π€".encode() + b"\n\xc3",
    }
    for name, client in clients.items():
        write(os.path.join(output, "telnet"), name, client)
    methods = [b"-lh4-", b"-lh5-", b"-lh6-", b"-lh7-"]
    folders = [fixtures] + ([sys.argv[3]] if len(sys.argv) > 3 and os.path.isdir(sys.argv[3]) else [])
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".lzh"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            write(os.path.join(output, "headers"), name, data[:16384])
            for index, (method, original, packed) in enumerate(any_level_members(data)):
                if method in methods and original < 1 << 20:
                    seed = struct.pack("<IB", original, methods.index(method)) + packed[:65536]
                    write(os.path.join(output, "lhx"), "%s.%d" % (name, index), seed)
                    seed = struct.pack("<IB", original, 1 + methods.index(method)) + packed[:65536]
                    write(os.path.join(output, "lzhcat"), "%s.%d" % (name, index), seed)


if __name__ == "__main__":
    main()
