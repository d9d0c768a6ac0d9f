#!/usr/bin/env bash
# CI: every fuzz target for 60 s under the address and undefined-behaviour
# sanitizers, in a build directory of its own. Needs clang and libFuzzer
# (Debian: clang, libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi
FUZZ_BUILD=build-fuzz-ci exec tests/fuzz/run_fuzzers.sh 60
