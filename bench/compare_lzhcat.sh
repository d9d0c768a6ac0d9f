#!/usr/bin/env bash
# lzhcat against lhasa, the independent extractor: the same bytes, then the two
# run in turn pair after pair on each file, and the median of the per-pair ratios
# lhasa / lzhcat (the target is at least 2.5) with its min and max, and lzhcat's
# peak resident memory for members small and large, which must not grow with the
# member's size.
# usage: bench/compare_lzhcat.sh BUILD_DIR
#   PELTO_CORPUS_DIR: the corpus of real archives (default ../shared/corpus beside
#   the source); PAIRS (21) and REPEAT (3, runs in a row to a sample) set the timing
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lzhcat=$build/lzhcat
pairs=${PAIRS:-21}
target=2.5
[ -x "$lzhcat" ] || { echo "no $lzhcat: build first"; exit 1; }

files=("$root/tests/fixtures/big-lh1.lzh")
corpus=${PELTO_CORPUS_DIR:-$root/../shared/corpus}
long=$corpus/lharc113_long.lzh
[ -f "$long" ] && files+=("$long")

. "$root/bench/lhasa_timing.sh"

status=0
compare_with_lhasa "$lzhcat" "$pairs" "$target" 22 "${files[@]}" || status=1

small=$(peak_kb "$lzhcat" "$root/tests/fixtures/edge200.lzh")
large=$(peak_kb "$lzhcat" "$root/tests/fixtures/big-lh1.lzh")
echo "lzhcat peak resident memory: ${small} KB for a 410-byte member, ${large} KB for the 2.3 MB member"
if [ -f "$long" ]; then
  echo "lzhcat peak resident memory: $(peak_kb "$lzhcat" "$long") KB for the 1.2 MB corpus member"
fi
if [ $((large - small)) -gt 512 ]; then
  echo "peak memory grows with the member's size"
  status=1
fi
exit $status
