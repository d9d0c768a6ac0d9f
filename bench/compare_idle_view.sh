#!/usr/bin/env bash
# The real binary idle at a question (its wake-ups, and many sessions' CPU) and in
# a non-stop view against cat of the same bytes.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/caller_idle_view.py" "$build"
