#!/usr/bin/env bash
# The program against the same with its C++ run-time shared: idle memory and start-up.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/startup_memory.py" "$build"
