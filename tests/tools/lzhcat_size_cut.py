#!/usr/bin/env python3
"""lzhcat over an -lh1- member whose header gives fewer bytes than its data holds:
the member ends at the size the header gives, wherever that falls (inside a
match, at the output's 64 KB flushes), and with that part's CRC in the header it
is whole. The member's bytes come from the independent extractor, lhasa.
usage: lzhcat_size_cut.py LZHCAT FIXTURES"""
import os
import subprocess
import sys
import tempfile


def crc_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


def prefix_crcs(data, sizes):
    """The CRC-16 of data[:size] for each size, in one pass."""
    table, crc, done, crcs = crc_table(), 0, 0, {}
    for size in sorted(set(sizes)):
        for byte in data[done:size]:
            crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]
        done = size
        crcs[size] = crc
    return crcs


def cut(archive, size, crc):
    """The level-0 archive with its member's original size and CRC changed, and
    the header's checksum made good again."""
    data = bytearray(archive)
    header = data[0]
    name_length = data[21]
    data[11:15] = size.to_bytes(4, "little")
    data[22 + name_length:24 + name_length] = crc.to_bytes(2, "little")
    data[1] = sum(data[2:2 + header]) & 0xFF
    return bytes(data)


def main():
    lzhcat, fixtures = sys.argv[1], sys.argv[2]
    source = os.path.join(fixtures, "big-lh1.lzh")
    archive = open(source, "rb").read()
    assert archive[2:7] == b"-lh1-" and archive[20] == 0, "the fixture is a level-0 -lh1- archive"
    whole = subprocess.run(["lhasa", "pq", source], capture_output=True, timeout=60).stdout
    assert len(whole) == int.from_bytes(archive[11:15], "little"), "lhasa gives the whole member"
    flush = 1 << 16
    sizes = [1, 2, 3, 59, 60, 61, 4095, 4096, 4097, flush - 61, flush - 60, flush - 1, flush, flush + 1,
             flush + 59, 2 * flush + 30, 1000003, len(whole) - 1]
    # Every size over a stretch of matches and literals, so that many end inside a match.
    sizes += list(range(200000, 200300))
    crcs = prefix_crcs(whole, sizes)
    failures = []
    with tempfile.TemporaryDirectory(prefix="pelto-cut-") as folder:
        path = os.path.join(folder, "CUT.LZH")
        for size in sizes:
            with open(path, "wb") as out:
                out.write(cut(archive, size, crcs[size]))
            result = subprocess.run([lzhcat, path], capture_output=True, timeout=60)
            if result.returncode != 0 or result.stderr or result.stdout != whole[:size]:
                failures.append("size %d: exit %d, %d bytes out (%s), %r" % (
                    size, result.returncode, len(result.stdout),
                    "the member's first bytes" if result.stdout == whole[:len(result.stdout)] else "other bytes",
                    result.stderr[:120]))
    for line in failures[:20]:
        print(line)
    print("%d of %d sizes came out as the member's first bytes" % (len(sizes) - len(failures), len(sizes)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
