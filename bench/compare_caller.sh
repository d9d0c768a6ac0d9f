#!/usr/bin/env bash
# The real binary at a question, a caller on a pseudo-terminal: CPU while it waits
# and the caller's key-to-echo time.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/caller_question.py" "$build"
