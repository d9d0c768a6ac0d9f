#!/usr/bin/env bash
# Packs samples/DEMO.LZH from samples/src with an independent encoder, the LHA
# library for Java (Debian: default-jdk-headless jlha-utils), through MkLzh.java
# from the workplace's shared tools. The archive is committed; this is how it was
# made: bash samples/make_demo.sh /path/to/MkLzh.java
# (DEMO.COM is written first by make_demo_com.py, the same bytes every time.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?path to MkLzh.java}
work=$(mktemp -d)
cp "$tool" "$work/"
python3 "$here/make_demo_com.py" "$here/src/DEMO.COM"
javac -cp /usr/share/java/jlha.jar -d "$work" "$work/MkLzh.java"
cd "$here/src"
java -cp "/usr/share/java/jlha.jar:$work" MkLzh "$here/DEMO.LZH" \
  -lh0-=README.TXT=README.TXT=19900422123456 \
  -lh1-=HISTORY.TXT=HISTORY.TXT=19900422124000 \
  -lh0-=BOXART.TXT=BOXART.TXT=19900501090000 \
  -lh1-=DEMO.COM=DEMO.COM=19900101000000
rm -rf "$work"
