#!/usr/bin/env python3
"""lzhcat against lhasa, the independent extractor, on LArc and PMarc members
written by the test encoder (larc_pack): -lzs- and -lz5- members of 2,000 to
3,000 random literals and copies (from every part of the window, from the write
place itself, overlapping ones, from places not yet written), members long
enough that the decoder's buffer moves many times, text packed greedily (also
behind level-2 headers), and the stored -lz4- and -pm0-. Each member's bytes
from lzhcat must be lhasa's, with no complaint and the CRC the encoder gave
(worked out from its own ring). A packed member cut short gives the bytes
before the cut and a line about it.
usage: lzhcat_larc.py LZHCAT LARC_PACK"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures"))
from lzh_build import level2_header  # noqa: E402


def text():
    lines = []
    for i in range(6000):
        lines.append("%05d the sysop's bulletin board keeps its files in LZH archives, line %d\r\n" % (i, i * 7 % 1000))
    return "".join(lines).encode()


def main():
    lzhcat, larc_pack = sys.argv[1], sys.argv[2]
    if not shutil.which("lhasa"):
        print("lhasa not found: skipped")
        return 77
    failures, compared = [], 0
    with tempfile.TemporaryDirectory(prefix="pelto-larc-") as folder:
        source = os.path.join(folder, "text.txt")
        with open(source, "wb") as out:
            out.write(text())
        archives = {}
        for method in ("-lzs-", "-lz5-"):
            tag = method.strip("-")
            members = ["%s=random:%d:%d=R%d.BIN" % (method, seed, 2000 + seed * 125, seed) for seed in range(1, 9)]
            archives[tag + "-random.lzh"] = members
            archives[tag + "-long.lzh"] = ["%s=random:99:60000=LONG.BIN" % method]
            archives[tag + "-text.lzh"] = ["%s=file:%s=TEXT.TXT" % (method, source)]
        archives["stored.lzh"] = ["-lz4-=file:%s=LZ4.TXT" % source, "-pm0-=file:%s=PM0.TXT" % source]
        for archive, members in archives.items():
            path = os.path.join(folder, archive)
            subprocess.run([larc_pack, path] + members, check=True, timeout=60)
            for number, member in enumerate(members, 1):
                name = member.rsplit("=", 1)[1]
                theirs = subprocess.run(["lhasa", "pq", path, name.lower()], capture_output=True, timeout=60)
                ours = subprocess.run([lzhcat, "-m", str(number), path], capture_output=True, timeout=60)
                compared += 1
                if not theirs.stdout:
                    failures.append("%s %s: lhasa gave nothing (%r)" % (archive, name, theirs.stderr[:200]))
                elif ours.returncode != 0 or ours.stderr or ours.stdout != theirs.stdout:
                    same = len(os.path.commonprefix([ours.stdout, theirs.stdout]))
                    failures.append("%s %s: exit %d, %d bytes, lhasa %d bytes, the first %d the same, %r" % (
                        archive, name, ours.returncode, len(ours.stdout), len(theirs.stdout), same,
                        ours.stderr[:200]))
        # The same packed data behind level-2 headers.
        for method in ("-lzs-", "-lz5-"):
            level0 = os.path.join(folder, "level0.lzh")
            subprocess.run([larc_pack, level0, "%s=file:%s=TEXT.TXT" % (method, source)], check=True, timeout=60)
            data = open(level0, "rb").read()
            packed_size, original_size = struct.unpack_from("<II", data, 7)
            crc = struct.unpack_from("<H", data, 2 + data[0] - 2)[0]
            packed = data[2 + data[0]:2 + data[0] + packed_size]
            path = os.path.join(folder, "level2.lzh")
            with open(path, "wb") as out:
                out.write(level2_header(method.encode(), packed_size, original_size, crc, [(0x01, b"text.txt")],
                                        0x5E0BE100) + packed + b"\0")
            theirs = subprocess.run(["lhasa", "pq", path], capture_output=True, timeout=60)
            ours = subprocess.run([lzhcat, path], capture_output=True, timeout=60)
            compared += 1
            if ours.returncode != 0 or ours.stderr or ours.stdout != theirs.stdout or ours.stdout != text():
                failures.append("%s at level 2: exit %d, %d bytes, lhasa %d bytes, %r" % (
                    method, ours.returncode, len(ours.stdout), len(theirs.stdout), ours.stderr[:200]))
        # Packed data cut short: a line about it, and the bytes before the cut.
        for method in ("-lzs-", "-lz5-"):
            path = os.path.join(folder, "cut.lzh")
            subprocess.run([larc_pack, path, "%s=file:%s=TEXT.TXT" % (method, source)], check=True, timeout=60)
            data = bytearray(open(path, "rb").read())
            packed = int.from_bytes(data[7:11], "little")
            data[7:11] = (packed // 2).to_bytes(4, "little")
            data[1] = sum(data[2:2 + data[0]]) & 0xFF
            with open(path, "wb") as out:
                out.write(data[:2 + data[0] + packed // 2] + b"\0")
            ours = subprocess.run([lzhcat, path], capture_output=True, timeout=60)
            compared += 1
            whole = text()
            if (ours.returncode != 1 or b"TEXT.TXT: data ends early" not in ours.stderr or not ours.stdout
                    or len(ours.stdout) >= len(whole) or not whole.startswith(ours.stdout)):
                failures.append("%s cut short: exit %d, %d bytes, %r" % (method, ours.returncode, len(ours.stdout),
                                                                          ours.stderr[:200]))
    for line in failures:
        print(line)
    print("%d of %d members as they should be: lhasa's bytes, or a line and a prefix when cut short" % (
        compared - len(failures), compared))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
