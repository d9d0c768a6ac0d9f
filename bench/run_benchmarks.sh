#!/usr/bin/env bash
# Runs every benchmark program, then every comparison script of bench/.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
# The corpus folders the build was configured with, unless the environment names others.
cache_path() { sed -n "s/^$1:PATH=//p" "$build/CMakeCache.txt" 2>/dev/null; }
export PELTO_CORPUS_DIR=${PELTO_CORPUS_DIR:-$(cache_path PELTO_CORPUS_DIR)}
export PELTO_CORPUS_NEWER_DIR=${PELTO_CORPUS_NEWER_DIR:-$(cache_path PELTO_CORPUS_NEWER_DIR)}
status=0
for program in "$build"/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_min_time=0.2 || status=1
done
for script in "$here"/compare_*.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" "$build" || status=1
done
exit $status
