# Sourced by the compare_*.sh scripts: lzhcat against lhasa on the same files.
#   compare_with_lhasa LZHCAT RUNS TARGET NAME_WIDTH FILE...
# checks that both give the same bytes, then prints the median wall time of RUNS
# alternating runs of each and the ratio lhasa / lzhcat against TARGET. Returns 1
# when the bytes differ or a ratio is below TARGET; says so and returns 0 when
# lhasa is missing.
#   peak_kb COMMAND...   the command's peak resident memory in KB.

# Microseconds from the shell's own clock: starting a `date` for each reading
# would count its start-up into both programs' times.
lhasa_timing_now() { now_us=${EPOCHREALTIME/[.,]/}; }
lhasa_timing_median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

compare_with_lhasa() {
  local lzhcat=$1 runs=$2 target=$3 width=$4
  shift 4
  if ! command -v lhasa >/dev/null 2>&1; then
    echo "lhasa not found: speed comparison skipped"
    return 0
  fi
  local result=0 file name ours theirs i t0 t1 t2 ours_median theirs_median verdict
  for file in "$@"; do
    name=$(basename "$file")
    ours=$("$lzhcat" "$file" | md5sum | cut -d' ' -f1)
    theirs=$(lhasa pq "$file" | md5sum | cut -d' ' -f1)
    if [ "$ours" != "$theirs" ]; then
      echo "$name: lzhcat and lhasa differ ($ours, $theirs)"
      result=1
      continue
    fi
    local ours_times=() theirs_times=()
    for ((i = 0; i < runs; i++)); do
      lhasa_timing_now; t0=$now_us
      "$lzhcat" "$file" >/dev/null
      lhasa_timing_now; t1=$now_us
      lhasa pq "$file" >/dev/null
      lhasa_timing_now; t2=$now_us
      ours_times+=($((t1 - t0)))
      theirs_times+=($((t2 - t1)))
    done
    ours_median=$(printf '%s\n' "${ours_times[@]}" | lhasa_timing_median)
    theirs_median=$(printf '%s\n' "${theirs_times[@]}" | lhasa_timing_median)
    verdict=$(awk -v a="$theirs_median" -v b="$ours_median" -v t="$target" \
      'BEGIN { r = a / b; printf "%.2f %s", r, (r >= t ? "ok" : "BELOW TARGET") }')
    printf "%-${width}s lzhcat %7.2f ms  lhasa %7.2f ms  ratio %s (median of %d alternating runs)\n" "$name" \
      "$(awk -v u="$ours_median" 'BEGIN { print u / 1000 }')" "$(awk -v u="$theirs_median" 'BEGIN { print u / 1000 }')" \
      "$verdict" "$runs"
    case "$verdict" in *BELOW*) result=1 ;; esac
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
