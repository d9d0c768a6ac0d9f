# Sourced by the compare_*.sh scripts: lzhcat against lhasa on the same files.
#   compare_with_lhasa LZHCAT PAIRS TARGET NAME_WIDTH FILE...
# checks that both give the same bytes, then runs the two in turn PAIRS times
# (bench/paired_ratio.py; REPEAT runs in a row make one sample, 3 by default) and
# prints each one's time and the ratio lhasa / lzhcat as min / median / max, the
# median of the per-pair ratios against TARGET. Returns 1 when the bytes differ or
# a median ratio is below TARGET; says so and returns 0 when lhasa is missing.
#   peak_kb COMMAND...   the command's peak resident memory in KB.
#   memory_stays_flat LZHCAT SMALL FILE...   lzhcat's peak resident memory for
# SMALL and each FILE; returns 1 when one of the FILEs takes 512 KB more.

lhasa_timing_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

compare_with_lhasa() {
  local lzhcat=$1 pairs=$2 target=$3 width=$4
  shift 4
  if ! command -v lhasa >/dev/null 2>&1; then
    echo "lhasa not found: speed comparison skipped"
    return 0
  fi
  local result=0 file name ours theirs
  for file in "$@"; do
    name=$(basename "$file")
    ours=$("$lzhcat" "$file" | md5sum | cut -d' ' -f1)
    theirs=$(lhasa pq "$file" | md5sum | cut -d' ' -f1)
    if [ "$ours" != "$theirs" ]; then
      echo "$name: lzhcat and lhasa differ ($ours, $theirs)"
      result=1
      continue
    fi
    python3 "$lhasa_timing_here/paired_ratio.py" --label "$(printf "%-${width}s" "$name")" --names lzhcat,lhasa \
      --pairs "$pairs" --repeat "${REPEAT:-3}" --target "$target" \
      --a "$(printf '%q %q' "$lzhcat" "$file")" --b "$(printf 'lhasa pq %q' "$file")" || result=1
  done
  return $result
}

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

memory_stays_flat() {
  local lzhcat=$1 small_file=$2 small large file result=0
  shift 2
  small=$(peak_kb "$lzhcat" "$small_file")
  echo "lzhcat peak resident memory: ${small} KB for $(basename "$small_file")"
  for file in "$@"; do
    large=$(peak_kb "$lzhcat" "$file")
    echo "lzhcat peak resident memory: ${large} KB for $(basename "$file") ($(stat -c %s "$file") bytes)"
    if [ $((large - small)) -gt 512 ]; then
      echo "peak memory grows with the member's size"
      result=1
    fi
  done
  return $result
}
