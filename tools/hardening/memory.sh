#!/bin/sh
# memory.sh: runs tests/testthat/test-memory.R against the installed kovra
# with NOT_CRAN=true, so that it runs even where the testthat suite skips
# it (R CMD check leaves NOT_CRAN unset). Records "memory (10^5 sessions)".
set -u
. tools/hardening/lib.sh
out=build/memory
mkdir -p "$out"
start=$(now)
rm -f "$out/counts"
NOT_CRAN=true Rscript --vanilla tools/hardening/run-testthat.R "$out/counts" \
  test-memory.R >"$out/log" 2>&1
rc=$?
tail -n 15 "$out/log"
if [ -s "$out/counts" ]; then set -- $(cat "$out/counts"); else set -- 0 1; fi
passed=$1 failed=$2
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
if [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ]; then
  echo "the memory test was skipped"
  failed=1
fi
record "memory (10^5 sessions)" "$passed" "$failed"
echo "== memory: $(($(now) - start)) s"
[ "$failed" -eq 0 ]
