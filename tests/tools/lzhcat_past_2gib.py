#!/usr/bin/env python3
"""lzhcat over an archive of more than 2 GiB: a sparse file whose first stored
member's data runs past 2 GiB, with a second member after it, made in a
temporary folder and removed again. The second member must come out whole.
usage: lzhcat_past_2gib.py LZHCAT"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures"))
from lzh_build import crc16, level2_header  # noqa: E402


def level2(name, packed, original, crc):
    return level2_header(b"-lh0-", packed, original, crc, [(0x01, name)], 0x5F000000)


def main():
    lzhcat = sys.argv[1]
    second_at = (1 << 31) + 4096
    first = level2(b"big.bin", 0, 0, 0)
    packed = second_at - len(first)
    first = level2(b"big.bin", packed, packed, 0)
    text = b"hello past two gibibytes\n"
    second = level2(b"after.txt", len(text), len(text), crc16(text)) + text + b"\0"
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
