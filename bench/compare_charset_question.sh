#!/usr/bin/env bash
# COMCHARSET=auto's question: the time to a caller's first text against unset,
# across a delay (root and Debian's vde2; skipped with a line otherwise).
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/caller_charset_question.py" "$build" ${CHARSET_QUESTION_RUNS:+--runs "$CHARSET_QUESTION_RUNS"}
