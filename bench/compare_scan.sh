#!/usr/bin/env bash
# What looking for the next whole header costs. lzhcat walks the headers of an
# archive of 1,000,000 stored members (a filespec that matches none, so the walk
# alone is timed) against `lhasa l` of the same archive; the same archive behind a
# program of 1 MiB (a self-extracting archive) and with its first header damaged
# against the archive alone, which must cost about the same; and 100 MB that hold
# no archive at all, scanned to the end, against `cat` of them.
# usage: bench/compare_scan.sh BUILD_DIR   (PAIRS, 5 by default)
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lzhcat=$(cd "$build" && pwd)/lzhcat
pairs=${PAIRS:-5}
[ -x "$lzhcat" ] || { echo "no $lzhcat: build first"; exit 1; }
work=$build/bench-scan
mkdir -p "$work"
cd "$work" || exit 1

if [ ! -f million.lzh ]; then
  python3 - <<PY
import sys
sys.path.insert(0, "$root/tests/fixtures")
from lzh_build import crc16, level0_header
data = b"x\r\n"
crc = crc16(data)
with open("million.lzh", "wb") as f:
    f.write(b"".join(level0_header(b"-lh0-", b"F%07d.TXT" % i, 3, 3, crc) + data for i in range(1000000)) + b"\0")
PY
  head -c $((1 << 20)) /dev/urandom > stub
  cat stub million.lzh > million-sfx.exe
  python3 -c "
b = bytearray(open('million.lzh', 'rb').read()); b[1] ^= 0x55
open('million-damaged.lzh', 'wb').write(bytes(b))"
  head -c 100000000 /dev/urandom > none.lzh
fi

ratio() { python3 "$root/bench/paired_ratio.py" --pairs "$pairs" "$@"; }
status=0
if command -v lhasa >/dev/null 2>&1; then
  ratio --a "$lzhcat million.lzh NOMATCH" --b "lhasa l million.lzh" \
    --label "1,000,000 headers: lzhcat's walk against lhasa l" --names lzhcat,lhasa || status=1
else
  echo "lhasa missing: the walk against it left out"
fi
ratio --a "$lzhcat million-sfx.exe NOMATCH" --b "$lzhcat million.lzh NOMATCH" \
  --label "behind a program of 1 MiB, against the archive alone" --names sfx,plain || status=1
# Exit status 1: the damaged place is reported.
ratio --a "sh -c '$lzhcat million-damaged.lzh NOMATCH 2>/dev/null; true'" --b "$lzhcat million.lzh NOMATCH" \
  --label "the first header damaged, against the archive whole" --names damaged,whole || status=1
ratio --a "sh -c '$lzhcat none.lzh 2>/dev/null; true'" --b "cat none.lzh" --names lzhcat,cat \
  --label "100 MB without a header, scanned to the end, against cat of them" || status=1
exit $status
