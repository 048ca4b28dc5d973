#!/bin/sh
# valgrind.sh: kovra, built with -g -O0 into the private library
# _work/valgrind/lib, run under valgrind's memcheck. Any memory error, and any
# block definitely lost, fails the run (valgrind's exit code and its ERROR
# SUMMARY are both checked); suppressions are limited to R and the BLAS
# (valgrind.supp).
#
# What runs, sized to a few minutes under valgrind's 30-50x slowdown:
#  - tools/hardening/workload.R, twice: every .Call routine and every path of
#    a session handle (create, load, fit cold and warm, refusals, tampered
#    attribute, serialize and restore, destroy, drop and collect);
#  - the testthat files listed in KOVRA_VALGRIND_FILES (default:
#    test-registration.R, the routine table and the argument conversions).
#    The other files stay with the ASan target, which runs the whole suite:
#    under valgrind test-session.R alone takes about 8 minutes of CPU and
#    test-lasso-fista.R and test-kovra.R (glmnet comparisons and paths at
#    tight tolerances) more than 10 each; test-checks.R, test-cv.R and
#    test-kovra-methods.R are R code over the same routines; test-c-api.R
#    builds a client package in a child process, test-hostile.R runs its
#    cases in child R processes (valgrind follows neither), and
#    test-memory.R skips itself under memory checkers.
# Records "valgrind".
set -u
. tools/hardening/lib.sh
out=_work/valgrind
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

wanted=${KOVRA_VALGRIND_FILES:-test-registration.R}
files=""
for f in $wanted; do
  if [ -f "tests/testthat/$f" ]; then
    files="$files $f"
  else
    echo "note: tests/testthat/$f does not exist"
  fi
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
