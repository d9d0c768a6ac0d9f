#!/usr/bin/env bash
# `make run` as a newcomer meets it, in a fresh build directory on a terminal:
# short progress lines and none of make's directory chatter, only the program
# built (no test program, tool or benchmark), then the sample's listing.
# Usage: tools/check_make_run.sh [BUILD_DIR]    (default build-run)
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$source_dir/build-run}"
rm -rf "$build"

python3 - "$source_dir" "$build" <<'PY'
import os, pty, re, select, subprocess, sys, time
source, build = sys.argv[1:3]
master, slave = pty.openpty()
# As typed in the project's folder: make's own directory messages are not asked off.
make = subprocess.Popen(["make", "run", "BUILD=" + build, "JOBS=%d" % os.cpu_count()], cwd=source,
                        stdin=slave, stdout=slave, stderr=slave, close_fds=True, start_new_session=True,
                        env={k: v for k, v in dict(os.environ, TERM="xterm").items()
                             if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")})
os.close(slave)
shown = b""
answered = False
deadline = time.monotonic() + 600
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
        if not answered and b"(Enter)=yes? " in shown:
            os.write(master, b"n\r")
            answered = True
    elif make.poll() is not None:
        break
if make.poll() is None:
    make.kill()
    sys.exit("FAIL: make run did not end within 600 seconds; it showed %r" % shown[-300:])
before = shown.split(b"\x1b", 1)[0]  # what came before the program drew its screen
failures = []
if re.search(rb"(Entering|Leaving) directory", shown):
    failures.append("make's directory chatter is shown")
lines = before.replace(b"\r\n", b"\n").split(b"\n")
if len([line for line in lines if line.strip()]) > 3:
    failures.append("more than three lines before the program: %r" % before[-600:])
if b"Building pelto" not in before:
    failures.append("no progress line: %r" % before[-300:])
if b"DEMO.COM" not in shown:
    failures.append("no listing of the sample: %r" % shown[-300:])
built = [name for name in ("lzhcat", "tests/caller_tests", "tests/viewer_tests", "bench/decoder_bench")
         if os.path.exists(os.path.join(build, name))]
if built:
    failures.append("built more than the program: %s" % ", ".join(built))
if not os.access(os.path.join(build, "pelto"), os.X_OK):
    failures.append("no program in %s" % build)
for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("make run built only pelto, said so in %d line(s) and showed the sample" % len([l for l in lines if l.strip()]))
PY
rm -rf "$build"
