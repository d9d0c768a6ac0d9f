#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the test fixtures:
  session/  each fixture's first 16 KB, and each member alone (its first 8 KB);
  lh1/      each -lh1- and -lh0- member's packed bytes, behind its originalSize
            and the choice byte that fuzz_lh1 reads;
  receive/  a few scripts of what a caller types (fuzz_receive's format).
Usage: make_seeds.py FIXTURES OUTPUT"""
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
            if method not in (b"-lh0-", b"-lh1-"):
                continue
            choice = 1 if method == b"-lh0-" else 0
            seed = struct.pack("<IB", original, choice) + packed[:65536]
            write(os.path.join(output, "lh1"), "%s.%d" % (name, index), seed)
    # Caller scripts: a choice byte, then the bytes as they arrive.
    scripts = {
        "answers": b"\x00\r\r" + b"v\r" * 4 + b"ns\r",
        "xoff": b"\x01\r\r\x13\x13v\r",
        "ctrl-k": b"\x02\r\rv\r\x0b\x0b\x0b\r",
        "end-marker": b"\x03\xe3\xe3\r\xe3\rv\r",
        "line-errors": b"\x04\r\r\xffv\xff\r",
        "ctrl-c": b"\x05\r\x03",
    }
    for name, script in scripts.items():
        write(os.path.join(output, "receive"), name, script)


if __name__ == "__main__":
    main()
