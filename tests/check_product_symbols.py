#!/usr/bin/env python3
"""Fails when the product binary defines a symbol that the in-memory platform's
library defines: test controls and the scripted line belong to tests and lzhcat.

Usage: check_product_symbols.py NM PRODUCT MEMORY_LIBRARY
"""
import subprocess
import sys


def defined(nm, path):
    out = subprocess.run([nm, "--defined-only", "--extern-only", path], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # "address type name"; archive member headers ("file.o:") and blanks skipped.
        if len(parts) == 3 and parts[1] in ("T", "D", "B", "R"):
            names.add(parts[2])
    return names


def main():
    nm, product, memory = sys.argv[1:4]
    memory_names = defined(nm, memory)
    if len(memory_names) < 10:
        print(f"too few symbols found in {memory}: {sorted(memory_names)}")
        return 1
    found = sorted(memory_names & defined(nm, product))
    if found:
        print("the product holds the in-memory platform's functions:")
        for name in found:
            print("  " + name)
        return 1
    print(f"none of the {len(memory_names)} symbols of the in-memory platform is in the product")
    return 0


if __name__ == "__main__":
    sys.exit(main())
