#!/usr/bin/env bash
# Builds one target for `make run`: one progress line (rewritten in place on a
# terminal), and the build's own output only when it fails.
# usage: tools/build_quietly.sh BUILD_DIR JOBS TARGET
set -uo pipefail
build=$1 jobs=$2 target=$3
log=$build/build-$target.log
# Under make, the build's own make would say which directory it enters and leaves.
unset MAKELEVEL MAKEFLAGS MFLAGS

if [ -t 1 ]; then
  cmake --build "$build" -j "$jobs" --target "$target" 2>&1 | tee "$log" |
    awk -v target="$target" '/^\[ *[0-9]+%\]/ { printf "\rBuilding %s: %s", target, substr($0, 2, index($0, "]") - 2); fflush() }
                             END { printf "\r%60s\r", "" }'
  status=${PIPESTATUS[0]}
else
  echo "Building $target ..."
  cmake --build "$build" -j "$jobs" --target "$target" >"$log" 2>&1
  status=$?
fi
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "Building $target failed (the output above is also in $log)."
  exit "$status"
fi
echo "Built $build/$target."
