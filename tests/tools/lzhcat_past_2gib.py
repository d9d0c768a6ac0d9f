#!/usr/bin/env python3
"""lzhcat over an archive of more than 2 GiB: a sparse file whose first stored
member's data runs past 2 GiB, with a second member after it, made in a
temporary folder and removed again. The second member must come out whole.
usage: lzhcat_past_2gib.py LZHCAT"""
import os
import struct
import subprocess
import sys
import tempfile


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def level2_header(name, packed, original, crc):
    extended = bytes([0x01]) + name + struct.pack("<H", 0)
    total = 26 + len(extended)
    fixed = struct.pack("<H5sIIIBBHBH", total, b"-lh0-", packed, original, 0x5F000000, 0x20, 2, crc,
                        ord("U"), len(extended))
    return fixed + extended


def main():
    lzhcat = sys.argv[1]
    second_at = (1 << 31) + 4096
    first = level2_header(b"big.bin", 0, 0, 0)
    packed = second_at - len(first)
    first = level2_header(b"big.bin", packed, packed, 0)
    text = b"hello past two gibibytes\n"
    second = level2_header(b"after.txt", len(text), len(text), crc16(text)) + text + b"\0"
    with tempfile.TemporaryDirectory(prefix="pelto-big-") as folder:
        path = os.path.join(folder, "BIG.LZH")
        with open(path, "wb") as out:
            out.write(first)
            out.truncate(second_at)  # a hole: nothing written between
            out.seek(second_at)
            out.write(second)
        result = subprocess.run([lzhcat, "-m", "2", path], capture_output=True, timeout=60)
        named = subprocess.run([lzhcat, path, "AFTER.TXT"], capture_output=True, timeout=60)
    failures = []
    for label, run in (("-m 2", result), ("by name", named)):
        if run.returncode != 0 or run.stdout != text:
            failures.append(f"{label}: status {run.returncode}, {run.stdout[:60]!r}, {run.stderr[:200]!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
