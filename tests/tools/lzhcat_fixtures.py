#!/usr/bin/env python3
"""lzhcat over every member of the fixtures that the manifest gives an MD5 for
(the independent extractor's bytes): the same bytes, and no complaint about the
member. Among them, members whose matches fill lzhcat's 64 KiB output exactly
before a literal comes: fill64k.lzh (-lh5-, written by make_fill64k.py) and
lh1fill.lzh (-lh1-, packed by MkLzh from 16 digits and letters 0x30-0x4E,
65,505 'A', then "BCD...Z" 20 times and CR LF; it fills the buffer at the
same place).
Members are picked by their place in the archive (-m N), the manifest's order.
usage: lzhcat_fixtures.py LZHCAT FIXTURES"""
import collections
import hashlib
import os
import subprocess
import sys


def main():
    lzhcat, fixtures = sys.argv[1], sys.argv[2]
    archives = collections.OrderedDict()
    with open(os.path.join(fixtures, "MANIFEST.tsv"), encoding="latin-1") as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            archives.setdefault(fields[0], []).append(fields)
    failures = []
    compared = 0
    for archive, members in archives.items():
        for number, (_, name, method, size, _, md5) in enumerate(members, 1):
            if md5 == "-":
                continue
            result = subprocess.run([lzhcat, "-m", str(number), os.path.join(fixtures, archive)],
                                    capture_output=True, timeout=60)
            where = f"{archive} #{number} {name} ({method})"
            complaint = [line for line in result.stderr.decode("latin-1").splitlines() if name in line]
            if hashlib.md5(result.stdout).hexdigest() != md5 or complaint or result.returncode >= 2:
                failures.append(f"{where}: {len(result.stdout)} of {size} bytes, exit {result.returncode}, "
                                f"{result.stderr[:200]!r}")
            compared += 1
    for failure in failures:
        print(failure)
    print(f"{compared - len(failures)} of {compared} members gave the independent extractor's bytes")
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
