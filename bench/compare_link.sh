#!/usr/bin/env bash
# The caller's line at the link's speed: every line kind on this machine, then a
# TCP path across delays of 0, 50, 150 and 300 ms round trip (vde2, as root), as
# bench/caller_link.py says. BEFORE=path/to/an/older/pelto puts it side by side.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/caller_link.py" ${BEFORE:+"$BEFORE"} "$build/pelto" --runs "${LINK_RUNS:-3}"
