#!/usr/bin/env bash
# Builds the fuzz targets with clang under the address and undefined-behaviour
# sanitizers and runs each for SECONDS (default 60), seeded from the fixtures.
# A crash leaves its input in $FUZZ_BUILD/crashes and ends the script with 1;
# such an input belongs in tests/fuzz/regressions/TARGET/ once its fault is fixed.
# Usage: tests/fuzz/run_fuzzers.sh [SECONDS]    (FUZZ_BUILD defaults to build-fuzz;
# PELTO_CORPUS_NEWER_DIR, the real archives that seed the header and decoder
# targets too, to ../shared/corpus-newer beside the source)
set -euo pipefail
seconds="${1:-60}"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="${FUZZ_BUILD:-$source_dir/build-fuzz}"
case "$build" in /*) ;; *) build="$source_dir/$build" ;; esac

cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELTO_FUZZ=ON -DPELTO_SANITIZE=address,undefined -DPELTO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >/dev/null

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
python3 "$source_dir/tests/fuzz/make_seeds.py" "$source_dir/tests/fixtures" "$seeds" "${PELTO_CORPUS_NEWER_DIR:-$source_dir/../shared/corpus-newer}"
# Inputs that once found a fault are run first, every time.
for found in "$source_dir"/tests/fuzz/regressions/*/; do
  [ -d "$found" ] && mkdir -p "$seeds/$(basename "$found")" && cp "$found"* "$seeds/$(basename "$found")/"
done
mkdir -p "$build/crashes"

status=0
for target in session lh1 receive telnet headers lhx lzhcat larc charset_question; do
  binary="$build/tests/fuzz/fuzz_$target"
  [ -x "$binary" ] || continue
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus" "$seeds/$target"
  case "$target" in
    session | headers) extra=(-max_len=16384 "-dict=$source_dir/tests/fuzz/lzh.dict") ;;
    lh1 | lhx | lzhcat | larc) extra=(-max_len=65536) ;;
    telnet) extra=(-max_len=4096 "-dict=$source_dir/tests/fuzz/telnet.dict") ;;
    charset_question) extra=(-max_len=256 "-dict=$source_dir/tests/fuzz/charset_question.dict") ;;
    *) extra=(-max_len=4096) ;;
  esac
  log="$build/fuzz-$target.log"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$target-" "${extra[@]}" "$corpus" "$seeds/$target" >"$log" 2>&1; then
    status=1
    echo "fuzz_$target FOUND A FAULT; input in $build/crashes, log in $log"
    grep -E "fuzz check failed|ERROR|SUMMARY|runtime error|#[0-9]+ " "$log" | head -30 || true
  fi
  modules=$(grep -m1 -oE '[0-9]+ inline 8-bit counters' "$log" | grep -oE '^[0-9]+' || echo "?")
  grep -E "^#[0-9]+[[:space:]]+DONE" "$log" | tail -1 | sed "s/^/  /"
  grep -E "stat::(number_of_executed_units|average_exec_per_sec|new_units_added)" "$log" | sed "s/^/  /"
  echo "  edges instrumented: $modules"
done
exit $status
