#!/usr/bin/env bash
# lzhcat against lhasa, the independent extractor: the same bytes, then the median
# wall time of alternating runs on each file and the ratio lhasa / lzhcat (the
# target is at least 2.5), and lzhcat's peak resident memory for members small
# and large, which must not grow with the member's size.
# usage: bench/compare_lzhcat.sh BUILD_DIR
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lzhcat=$build/lzhcat
runs=${RUNS:-7}
target=2.5
[ -x "$lzhcat" ] || { echo "no $lzhcat: build first"; exit 1; }

files=("$root/tests/fixtures/big-lh1.lzh")
long=$root/../shared/corpus/lharc113_long.lzh
[ -f "$long" ] && files+=("$long")

# Microseconds from the shell's own clock: starting a `date` for each reading
# would count its start-up into both programs' times.
now() { now_us=${EPOCHREALTIME/[.,]/}; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
if command -v lhasa >/dev/null 2>&1; then
  for file in "${files[@]}"; do
    name=$(basename "$file")
    ours=$("$lzhcat" "$file" | md5sum | cut -d' ' -f1)
    theirs=$(lhasa pq "$file" | md5sum | cut -d' ' -f1)
    if [ "$ours" != "$theirs" ]; then
      echo "$name: lzhcat and lhasa differ ($ours, $theirs)"
      status=1
      continue
    fi
    ours_times=()
    theirs_times=()
    for ((i = 0; i < runs; i++)); do
      now; t0=$now_us
      "$lzhcat" "$file" >/dev/null
      now; t1=$now_us
      lhasa pq "$file" >/dev/null
      now; t2=$now_us
      ours_times+=($((t1 - t0)))
      theirs_times+=($((t2 - t1)))
    done
    ours_median=$(printf '%s\n' "${ours_times[@]}" | median)
    theirs_median=$(printf '%s\n' "${theirs_times[@]}" | median)
    verdict=$(awk -v a="$theirs_median" -v b="$ours_median" -v t="$target" \
      'BEGIN { r = a / b; printf "%.2f %s", r, (r >= t ? "ok" : "BELOW TARGET") }')
    printf '%-22s lzhcat %7.2f ms  lhasa %7.2f ms  ratio %s (median of %d alternating runs)\n' "$name" \
      "$(awk -v u="$ours_median" 'BEGIN { print u / 1000 }')" "$(awk -v u="$theirs_median" 'BEGIN { print u / 1000 }')" \
      "$verdict" "$runs"
    case "$verdict" in *BELOW*) status=1 ;; esac
  done
else
  echo "lhasa not found: speed comparison skipped"
fi

# Peak resident memory of the finished child, as the kernel counts it.
peak_kb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
  else
    # The forked interpreter's pages count too, so this figure is higher.
    python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
  fi
}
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
