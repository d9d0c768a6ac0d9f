#!/usr/bin/env python3
"""lzhcat over the corpus of real archives of every header level and method: each
member that the manifest gives an MD5 for unpacks to it, the members the
independent extractor found damaged are reported instead, and directory and link
entries give nothing. Members are picked by their place in the archive (-m N),
which is the manifest's order.
usage: lzhcat_corpus.py LZHCAT CORPUS [--huge]
  --huge: the member over 4 GiB alone (its own CTest label; it takes a while)."""
import collections
import hashlib
import os
import subprocess
import sys

HUGE = "morphos_lha_2717_h2_huge.lzh"
SKIPPED = 77  # the test's SKIP_RETURN_CODE


def rows(corpus):
    archives = collections.OrderedDict()
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="latin-1") as manifest:
        for line in manifest:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            archives.setdefault(fields[0], []).append(fields)
    return archives


def run(lzhcat, archive, number, timeout=60):
    return subprocess.run([lzhcat, "-m", str(number), archive], capture_output=True, timeout=timeout)


def huge(lzhcat, corpus, row):
    # The independent extractor stops at the 32-bit size; the 64-bit one is the member's.
    first_part = int(row[7].split("field32=")[1].split(")")[0])
    digest = hashlib.md5()
    total = 0
    with subprocess.Popen([lzhcat, "-m", "1", os.path.join(corpus, HUGE)], stdout=subprocess.PIPE) as child:
        while True:
            chunk = child.stdout.read(1 << 20)
            if not chunk:
                break
            if total < first_part:
                digest.update(chunk[: first_part - total])
            total += len(chunk)
        status = child.wait(timeout=600)
    failures = []
    if total != int(row[4]):
        failures.append(f"{total} bytes, not {row[4]}")
    if digest.hexdigest() != row[6]:
        failures.append("the first bytes differ from the independent extractor's")
    if status != 0:
        failures.append(f"exit status {status}")
    return failures


def main():
    lzhcat, corpus = sys.argv[1], sys.argv[2]
    if not os.path.isdir(corpus):
        print("no corpus beside the project: skipped")
        return SKIPPED
    failures = []
    matched = reported = entries = 0
    for archive, members in rows(corpus).items():
        for number, row in enumerate(members, 1):
            name, method, md5, note = row[1], row[2], row[6], row[7]
            where = f"{archive} #{number} {name!r}"
            if archive == HUGE:
                if "--huge" in sys.argv:
                    failures += [f"{where}: {f}" for f in huge(lzhcat, corpus, row)]
                    matched += 1
                continue
            if "--huge" in sys.argv:
                continue
            result = run(lzhcat, os.path.join(corpus, archive), number)
            if result.returncode >= 2:
                failures.append(f"{where}: exit status {result.returncode}")
                continue
            if "crc-mismatch" in note:
                if result.returncode == 0 or archive.encode() not in result.stderr:
                    failures.append(f"{where}: damaged but not reported")
                reported += 1
            elif md5 != "-":
                if hashlib.md5(result.stdout).hexdigest() != md5:
                    failures.append(f"{where}: {len(result.stdout)} bytes, MD5 differs ({result.stderr!r})")
                matched += 1
            elif method == "-lhd-":
                if result.stdout:
                    failures.append(f"{where}: a {note} gave bytes")
                entries += 1
    for failure in failures:
        print(failure)
    print(f"{matched} matched, {reported} damaged ones reported, {entries} entries without data")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
