#!/usr/bin/env python3
"""What tools/install_test_deps.sh tells a user who is not root, on a machine
where a package is missing: one command line that works there, with sudo or, where
there is none, su; run as printed it updates the package lists before it installs
(a fresh machine has none, and the install alone finds nothing). The machine is
a folder of stand-ins on PATH: id says 1000, apt-get fails to find a package
until the lists were updated, sudo and su run what they are given.
usage: install_hint.py SCRIPT"""
import os
import shutil
import subprocess
import sys
import tempfile

APT_GET = """#!/bin/sh
lists="$(dirname "$0")/lists"
case "$1" in
  update) touch "$lists"; echo update >>"$(dirname "$0")/log" ;;
  install) [ -f "$lists" ] || { echo "E: Unable to locate package lhasa" >&2; exit 100; }
           echo "install $*" >>"$(dirname "$0")/log" ;;
esac
"""
SUDO = '#!/bin/sh\nexec "$@"\n'
SU = '#!/bin/sh\n[ "$1" = -c ] || exit 2\nexec /bin/sh -c "$2"\n'


def machine(folder, with_sudo):
    for program in ("cmake", "g++", "python3", "tmux", "socat", "strace", "dirname", "touch"):
        found = shutil.which(program)
        if found:
            os.symlink(found, os.path.join(folder, program))
    scripts = {"id": "#!/bin/sh\necho 1000\n", "apt-get": APT_GET, "su": SU}
    if with_sudo:
        scripts["sudo"] = SUDO
    for name, text in scripts.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)


def main():
    script = sys.argv[1]
    failures = []
    for with_sudo, word in ((False, "su -c '"), (True, "sudo ")):
        with tempfile.TemporaryDirectory(prefix="pelto-hint-") as folder:
            machine(folder, with_sudo)
            env = {"PATH": folder, "HOME": folder}
            result = subprocess.run(["/bin/bash", script], env=env, capture_output=True, text=True, timeout=60)
            said = result.stderr.splitlines()
            commands = [line.strip() for line in said if line.startswith("  ")]
            where = "with sudo" if with_sudo else "without sudo"
            if result.returncode != 1 or len(commands) != 1 or not commands[0].startswith(word):
                failures.append("%s: exit %d, said %r" % (where, result.returncode, said))
                continue
            if "lhasa" not in commands[0].split("install -y", 1)[-1]:
                failures.append("%s: lhasa is not in %r" % (where, commands[0]))
            ran = subprocess.run(["/bin/sh", "-c", commands[0]], env=env, capture_output=True, text=True, timeout=60)
            log_path = os.path.join(folder, "log")
            log = open(log_path).read().splitlines() if os.path.exists(log_path) else []
            if ran.returncode != 0 or len(log) != 2 or log[0] != "update" or not log[1].startswith("install"):
                failures.append("%s: %r as printed: exit %d, %r, apt-get ran %r"
                                % (where, commands[0], ran.returncode, ran.stderr, log))
    for failure in failures:
        print(failure)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
