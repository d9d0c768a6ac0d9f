#!/usr/bin/env bash
# The real binary idle at a question for 61 s (each session's wake-ups, and many
# sessions' CPU) and in a non-stop view of 5.5 MB against cat of the same bytes,
# the two in turn; every figure with its min and max. IDLE_SECONDS shortens the
# idle wait for a quick look (under 61 it cannot see a once-a-minute wake).
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/caller_idle_view.py" "$build"
