#!/usr/bin/env bash
# The program against the same with its C++ run-time shared, the two in turn:
# idle memory and start-up, the medians of the per-pair ratios with min and max.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/startup_memory.py" "$build"
