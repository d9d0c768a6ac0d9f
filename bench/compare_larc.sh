#!/usr/bin/env bash
# lzhcat against lhasa on LArc's methods: ten megabytes of text with numbers,
# the same every time, packed -lzs- and -lz5- at bench time by the test
# encoder (build/tests/larc_pack). The same bytes first, then the two run in
# turn pair after pair and the median of the per-pair ratios lhasa / lzhcat with
# its min and max (the target is at least 3), and lzhcat's peak resident memory,
# which must not grow with the member's size.
# usage: bench/compare_larc.sh BUILD_DIR
#   PAIRS (15) and REPEAT (3) set the timing
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lzhcat=$build/lzhcat
larc_pack=$build/tests/larc_pack
pairs=${PAIRS:-15}
target=3
[ -x "$lzhcat" ] && [ -x "$larc_pack" ] || { echo "no $lzhcat or $larc_pack: build first"; exit 1; }
work=$build/bench-larc
mkdir -p "$work"

text=$work/big.txt
if [ ! -f "$text" ]; then
  python3 - "$text" <<'PY'
import random, sys
words = ("archive member header level window match literal position table block caller line page "
         "sysop bulletin board modem carrier serial text viewer decoder huffman length distance the of and "
         "to in is for on that with new files upload download message area door game node time").split()
rng = random.Random(1991)
lines, size = [], 0
while size < 10 * 1000 * 1000:
    line = " ".join(rng.choice(words) + (" %d" % rng.randint(0, 99999) if rng.random() < 0.3 else "")
                    for _ in range(rng.randint(4, 14)))
    lines.append(line)
    size += len(line) + 2
open(sys.argv[1], "wb").write(("\r\n".join(lines) + "\r\n").encode()[:10 * 1000 * 1000])
PY
fi
files=()
for method in lzs lz5; do
  archive=$work/big-$method.lzh
  [ -f "$archive" ] || "$larc_pack" "$archive" "-$method-=file:$text=BIG.TXT" || exit 1
  files+=("$archive")
done

. "$root/bench/lhasa_timing.sh"

status=0
compare_with_lhasa "$lzhcat" "$pairs" "$target" 14 "${files[@]}" || status=1

memory_stays_flat "$lzhcat" "$root/tests/fixtures/larc.lzh" "${files[@]}" || status=1
exit $status
