#!/usr/bin/env bash
# lzhcat against lhasa on the newer methods: the largest -lh5- and -lh7- members
# of the corpus of real archives and a multi-megabyte -lh5- archive packed at
# bench time by the LHA library for Java (through MkLzh). The same bytes first,
# then the two run in turn pair after pair and the median of the per-pair ratios
# lhasa / lzhcat with its min and max (the target is at least 2), and lzhcat's
# peak resident memory for members small and large, which must not grow with the
# member's size.
# usage: bench/compare_newer.sh BUILD_DIR
#   PELTO_CORPUS_NEWER_DIR: the corpus of archives of every level (default
#   ../shared/corpus-newer beside the source); PAIRS (15) and REPEAT (3) set the timing
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lzhcat=$build/lzhcat
pairs=${PAIRS:-15}
target=2
[ -x "$lzhcat" ] || { echo "no $lzhcat: build first"; exit 1; }
corpus=${PELTO_CORPUS_NEWER_DIR:-$root/../shared/corpus-newer}
work=$build/bench-newer
mkdir -p "$work"

files=()
for name in lha213_lh5_long.lzh lha_unix114i_lh7_long.lzh; do
  [ -f "$corpus/$name" ] && files+=("$corpus/$name")
done

# Ten megabytes of text with numbers, the same every time, packed -lh5-: an
# archive of some 3 MB.
big=$work/big-lh5.lzh
mklzh=$root/../shared/tools/MkLzh.java
jlha=/usr/share/java/jlha.jar
if [ ! -f "$big" ] && [ -f "$mklzh" ] && [ -f "$jlha" ] && command -v javac >/dev/null 2>&1; then
  python3 - "$work/big.txt" <<'PY'
import random, sys
words = ("archive member header level window match literal position table block caller line page "
         "sysop bulletin board modem carrier serial text viewer decoder huffman length distance").split()
rng = random.Random(1991)
lines = []
size = 0
while size < 10 * 1024 * 1024:
    line = " ".join(rng.choice(words) + (" %d" % rng.randint(0, 99999) if rng.random() < 0.3 else "")
                    for _ in range(rng.randint(4, 14)))
    lines.append(line)
    size += len(line) + 2
open(sys.argv[1], "wb").write(("\r\n".join(lines) + "\r\n").encode())
PY
  cp -f "$mklzh" "$work/" && javac -cp "$jlha" -d "$work" "$work/MkLzh.java" &&
    java -cp "$jlha:$work" MkLzh "$big" "-lh5-=$work/big.txt=BIG.TXT"
fi
[ -f "$big" ] && files+=("$big")

. "$root/bench/lhasa_timing.sh"

status=0
compare_with_lhasa "$lzhcat" "$pairs" "$target" 28 "${files[@]}" || status=1

if [ -x /usr/bin/time ]; then
  small_file=$corpus/explzh_723_h2_lh5.lzh
  [ -f "$small_file" ] || small_file=$root/tests/fixtures/newer.lzh
  memory_stays_flat "$lzhcat" "$small_file" "${files[@]}" || status=1
fi
exit $status
