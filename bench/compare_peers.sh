#!/usr/bin/env bash
# lzhcat against the independent extractors on texts of 10 MB and 100 MB made at
# bench time: lhasa (`lhasa pq`) for -lh1-, -lh5-, -lh6- and -lh7-, and 7-Zip
# (`7zz x -so`) and libarchive (`bsdtar -xOf`) for the newer methods, which are
# all they read. Every extractor's bytes are checked against the text first.
# Each figure is the median of the per-pair ratios (the other's time over
# lzhcat's) over alternating runs, with its min and max (bench/paired_ratio.py);
# then lzhcat's peak resident memory, which must not grow with the size.
# usage: bench/compare_peers.sh BUILD_DIR
#   PAIRS (default 11), SIZES in MB (default "10 100"), METHODS (default
#   "lh1 lh5 lh6 lh7"); BEFORE=PATH: another lzhcat measured beside it, each
#   pair of lines from the same runs' time.
# Packing needs java, javac and the LHA library for Java (Debian:
# default-jdk-headless, jlha-utils); a peer that is missing is skipped with a line.
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lzhcat=$(cd "$build" && pwd)/lzhcat
pairs=${PAIRS:-11}
sizes=${SIZES:-10 100}
methods=${METHODS:-lh1 lh5 lh6 lh7}
[ -x "$lzhcat" ] || { echo "no $lzhcat: build first"; exit 1; }
mklzh=$root/../shared/tools/MkLzh.java
jlha=/usr/share/java/jlha.jar
if ! [ -f "$mklzh" ] || ! [ -f "$jlha" ] || ! command -v javac >/dev/null 2>&1; then
  echo "MkLzh, the LHA library for Java or javac not found: peer comparison skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/pelto-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -f "$mklzh" "$work/" && javac -cp "$jlha" -d "$work" "$work/MkLzh.java" || exit 1
. "$root/bench/lhasa_timing.sh"

# Lines of words and numbers as a bulletin board's texts have them, the same every time.
make_text() {
  python3 - "$1" "$2" <<'PY'
import random, sys
words = ("archive member header level window match literal position table block caller line page "
         "sysop bulletin board modem carrier serial text viewer decoder huffman length distance the of and "
         "to in is for on that with new files upload download message area door game node time").split()
rng = random.Random(1991)
target = int(sys.argv[2]) * 1000 * 1000
lines, size = [], 0
while size < target:
    line = " ".join(rng.choice(words) + (" %d" % rng.randint(0, 99999) if rng.random() < 0.3 else "")
                    for _ in range(rng.randint(4, 14)))
    lines.append(line)
    size += len(line) + 2
open(sys.argv[1], "wb").write(("\r\n".join(lines) + "\r\n").encode()[:target])
PY
}

peer_command() {  # peer archive
  case $1 in
    lhasa) printf 'lhasa pq %q' "$2" ;;
    7zz) printf '7zz x -so %q' "$2" ;;
    bsdtar) printf 'bsdtar -xOf %q' "$2" ;;
  esac
}
peer_target() {  # peer method
  case $1 in
    lhasa) [ "$2" = lh1 ] && echo 3.5 || echo 2 ;;
    7zz) echo 2.5 ;;
    bsdtar) echo 2 ;;
  esac
}

status=0
memory=()
for size in $sizes; do
  text=$work/text$size.txt
  make_text "$text" "$size"
  digest=$(md5sum <"$text" | cut -d' ' -f1)
  for method in $methods; do
    archive=$work/$method-${size}mb.lzh
    java -cp "$jlha:$work" MkLzh "$archive" "-$method-=$text=TEXT.TXT" || { status=1; continue; }
    peers=(lhasa)
    [ "$method" != lh1 ] && peers+=(7zz bsdtar)
    label=$(printf -- '-%s- %3d MB' "$method" "$size")
    if [ "$("$lzhcat" "$archive" | md5sum | cut -d" " -f1)" != "$digest" ]; then
      echo "$label: lzhcat's bytes differ from the text"
      status=1
      continue
    fi
    for peer in "${peers[@]}"; do
      if ! command -v "$peer" >/dev/null 2>&1; then
        echo "$label: $peer not found: skipped"
        continue
      fi
      command=$(peer_command "$peer" "$archive")
      if [ "$($command 2>/dev/null | md5sum | cut -d' ' -f1)" != "$digest" ]; then
        echo "$label: $peer's bytes differ from the text"
        status=1
        continue
      fi
      repeat=1
      [ "$size" -le 20 ] && repeat=3
      for which in ${BEFORE:+before} now; do
        ours=$lzhcat
        [ "$which" = before ] && ours=$BEFORE
        python3 "$root/bench/paired_ratio.py" --label "$label ($which)" --names "lzhcat,$peer" --pairs "$pairs" \
          --repeat "$repeat" --target "$(peer_target "$peer" "$method")" \
          --a "$(printf '%q %q' "$ours" "$archive")" --b "$command" || { [ "$which" = now ] && status=1; }
      done
    done
    memory+=("$(peak_kb "$lzhcat" "$archive") KB for -$method- of $size MB")
  done
done
small=$(peak_kb "$lzhcat" "$root/tests/fixtures/newer.lzh")
echo "lzhcat peak resident memory: $small KB for newer.lzh; ${memory[*]/%/;}"
for line in "${memory[@]}"; do
  if [ $((${line%% *} - small)) -gt 512 ]; then
    echo "peak memory grows with the member's size: $line"
    status=1
  fi
done
exit $status
