#!/usr/bin/env bash
# What `make test` and .ci/run need beyond building Pelto: the test and benchmark
# libraries and the programs the end-to-end tests drive. As root the missing
# Debian packages are installed (one apt-get update, then one install); otherwise
# the one command line to run is printed (with sudo, or su where there is no sudo)
# and the script fails.
set -euo pipefail

# Headers and library of a -dev package, wherever a build may have put them.
have_library() {
  local header=$1 library=$2 prefix
  for prefix in /usr /usr/local; do
    [ -f "$prefix/include/$header" ] || continue
    if compgen -G "$prefix/lib/$library.*" >/dev/null || compgen -G "$prefix/lib/*/$library.*" >/dev/null; then
      return 0
    fi
  done
  return 1
}

missing=()
# Program, then the package that provides it.
for pair in cmake:cmake g++:g++ python3:python3 tmux:tmux lhasa:lhasa socat:socat strace:strace telnet:telnet luit:x11-utils; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
done
# The googletest package alone holds only sources; libgtest-dev has the library.
have_library gtest/gtest.h libgtest || missing+=(libgtest-dev)
have_library benchmark/benchmark.h libbenchmark || missing+=(libbenchmark-dev)

[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "The tests need: ${missing[*]} (Debian package names); no apt-get here to install them." >&2
  exit 1
fi
# A fresh machine may have no package lists yet (then install finds nothing) and
# no sudo: the command given works there.
if [ "$(id -u)" != 0 ]; then
  echo "The tests need packages that are not installed. Run:" >&2
  if command -v sudo >/dev/null 2>&1; then
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  else
    echo "  su -c 'apt-get update && apt-get install -y ${missing[*]}'" >&2
    echo "(su asks for root's password; there is no sudo here)" >&2
  fi
  exit 1
fi
echo "Installing what the tests need: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
