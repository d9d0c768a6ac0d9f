#!/usr/bin/env python3
"""The corpus folders are the build's to choose: configured with
PELTO_CORPUS_NEWER_DIR, the corpus tests read that folder, and without it the one
beside the source. Each configuration goes to a temporary folder, removed again.
usage: corpus_folders.py CMAKE CTEST SOURCE"""
import os
import subprocess
import sys
import tempfile


def corpus_commands(cmake, ctest, source, build, options):
    subprocess.run([cmake, "-S", source, "-B", build, "-DPELTO_BENCH=OFF", *options], check=True,
                   capture_output=True, timeout=120)
    listing = subprocess.run([ctest, "-N", "-V", "-R", "^lzhcat_corpus_newer"], cwd=build, check=True,
                             capture_output=True, text=True, timeout=60).stdout
    return [line for line in listing.splitlines() if "Test command:" in line]


def main():
    cmake, ctest, source = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory(prefix="pelto-corpus-") as folder:
        chosen = os.path.join(folder, "elsewhere")
        commands = corpus_commands(cmake, ctest, source, os.path.join(folder, "chosen"),
                                   [f"-DPELTO_CORPUS_NEWER_DIR={chosen}"])
        if len(commands) != 2 or not all(f'"{chosen}"' in c for c in commands):
            failures.append(f"the chosen folder is not the one read: {commands}")
        beside = os.path.join(source, "..", "shared", "corpus-newer")
        commands = corpus_commands(cmake, ctest, source, os.path.join(folder, "default"), [])
        if len(commands) != 2 or not all(f'"{beside}"' in c for c in commands):
            failures.append(f"the default is not the folder beside the source: {commands}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
