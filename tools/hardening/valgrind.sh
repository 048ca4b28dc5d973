#!/bin/sh
# valgrind.sh: kovra, built with -g -O0 into the private library
# build/valgrind/lib, run under valgrind's memcheck. Any memory error, and any
# block definitely lost, fails the run (valgrind's exit code and its ERROR
# SUMMARY are both checked); suppressions are limited to R and the BLAS
# (valgrind.supp).
#
# What runs: tools/hardening/workload.R (every .Call routine and every path
# of a session handle, twice) and the testthat files, except
#  - test-hostile.R: its cases run in child R processes, which valgrind does
#    not follow; the ASan target runs them under a sanitizer instead;
#  - test-memory.R: it skips itself under memory checkers (resident size
#    means nothing there) and would take many minutes;
#  - any file named in KOVRA_VALGRIND_SKIP (space-separated), for files too
#    slow under valgrind's ~30x slowdown.
# Records "valgrind".
set -u
. tools/hardening/lib.sh
out=build/valgrind
mkdir -p "$out"
start=$(now)

echo "== valgrind: installing kovra (-g -O0) into $out/lib"
stage_sources "$out"
if ! install_private "$(pwd)/tools/hardening/Makevars.valgrind" "$out" \
       "$out/install.log"; then
  tail -n 40 "$out/install.log"
  record "valgrind (install)" 0 1
  exit 1
fi

skip="test-hostile.R test-memory.R ${KOVRA_VALGRIND_SKIP:-}"
files=""
for f in tests/testthat/test-*.R; do
  [ -f "$f" ] || continue
  case " $skip " in *" $(basename "$f") "*) continue ;; esac
  files="$files $(basename "$f")"
done
echo "testthat files under valgrind:$files"

rm -f "$out/counts" "$out/memcheck.log"
vg="valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite"
vg="$vg --track-origins=yes --suppressions=$(pwd)/tools/hardening/valgrind.supp"
vg="$vg --log-file=$(pwd)/$out/memcheck.log"
# shellcheck disable=SC2086
R_LIBS="$(pwd)/$out/lib${R_LIBS:+:$R_LIBS}" KOVRA_HARDENING=valgrind \
  R -d "$vg" --vanilla --no-echo -f tools/hardening/valgrind-run.R \
  --args "$out/counts" $files >"$out/R.log" 2>&1
rc=$?
tail -n 25 "$out/R.log"
summary=$(grep 'ERROR SUMMARY' "$out/memcheck.log" | tail -n 1)
echo "memcheck: ${summary:-no summary (valgrind did not finish)}"
grep -E 'definitely lost:|indirectly lost:' "$out/memcheck.log" | tail -n 2
errors=$(echo "$summary" | sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p')
if [ -z "$errors" ] || [ "$errors" -ne 0 ]; then
  echo "-- memcheck reports (first 80 lines):"
  grep -v -E '^==[0-9]+== *$' "$out/memcheck.log" |
    sed -n '/Invalid\|uninitialised\|definitely lost in\|Mismatched\|Source and destination\|Syscall param/,+25p' |
    head -n 80
  rc=1
fi
if [ -s "$out/counts" ]; then set -- $(cat "$out/counts"); else set -- 0 0; fi
passed=$1 failed=$2
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
record "valgrind" "$passed" "$failed"
echo "== valgrind: $(($(now) - start)) s"
[ "$rc" -eq 0 ]
