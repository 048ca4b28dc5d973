#!/bin/sh
# gctorture.sh: the session-handle paths and the one-shot fit under
# gctorture(TRUE), JIT off, against the installed kovra; each round must
# return exactly what the run without torture returned. Three rounds take
# about a minute. Records "gctorture".
set -u
. tools/hardening/lib.sh
out=_work/gctorture
mkdir -p "$out"
start=$(now)
rm -f "$out/counts"
R_ENABLE_JIT=0 Rscript --vanilla tools/hardening/gctorture.R "$out/counts" 3 \
  >"$out/log" 2>&1
rc=$?
cat "$out/log"
if [ -s "$out/counts" ]; then set -- $(cat "$out/counts"); else set -- 0 1; fi
passed=$1 failed=$2
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
record "gctorture" "$passed" "$failed"
echo "== gctorture: $(($(now) - start)) s"
[ "$rc" -eq 0 ]
