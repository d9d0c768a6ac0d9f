#!/usr/bin/env bash
# A non-stop view to a caller that keeps up, on a pseudo-terminal and on a socket:
# throughput and CPU per MB shown, against cat and lhasa into the same line.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/caller_view.py" "$build/pelto" --runs 5
