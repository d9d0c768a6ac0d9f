#!/usr/bin/env bash
# Pelto as a machine without GoogleTest and Google Benchmark builds it: a fresh
# build directory configured with both libraries hidden must say so in one line
# each, build `pelto`, and the program must start (no arguments: the usage line,
# exit code 0) on a terminal of its own.
# Usage: tools/check_fresh_build.sh [BUILD_DIR]    (default build-fresh)
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$source_dir/build-fresh}"
rm -rf "$build"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$log" 2>&1; then
  cat "$log"
  echo "FAIL: configuring without the test libraries failed"
  exit 1
fi
for said in "GoogleTest not found" "Google Benchmark not found"; do
  if [ "$(grep -c "$said" "$log")" != 1 ]; then
    cat "$log"
    echo "FAIL: configuring should say \"$said\" once"
    exit 1
  fi
done
cmake --build "$build" -j "$(nproc)" --target pelto >/dev/null

# The program wants a terminal; a pseudo-terminal stands in, read until it ends
# (bounded by 20 seconds).
python3 - "$build/pelto" <<'EOF'
import os, pty, select, subprocess, sys, time
master, slave = pty.openpty()
program = subprocess.Popen([sys.argv[1]], stdin=slave, stdout=slave, stderr=slave, close_fds=True,
                           start_new_session=True, env=dict(os.environ, TERM="xterm"))
os.close(slave)
shown = b""
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    elif program.poll() is not None:
        break
try:
    status = program.wait(timeout=max(0.1, deadline - time.monotonic()))
except subprocess.TimeoutExpired:
    program.kill()
    program.wait()
    sys.exit("FAIL: pelto did not end within 20 seconds")
if status != 0 or b"Usage:  pelto" not in shown:
    sys.exit("FAIL: pelto without arguments gave exit code %d and showed %r" % (status, shown[-300:]))
print("pelto built without the test libraries and started: usage shown, exit code 0")
EOF
