#!/bin/sh
# asan.sh: kovra under AddressSanitizer and UndefinedBehaviorSanitizer (gcc).
#
#  1. installs kovra, compiled with -fsanitize=address,undefined, into the
#     private library _work/asan/lib (never R's site library);
#  2. builds the C++ core tests (tests/core) with the same sanitizers and
#     runs them;
#  3. runs the whole testthat suite in an R whose process has the sanitizer
#     runtime preloaded. Debian's R is not sanitized, so only the R binary
#     itself gets LD_PRELOAD, not the shell scripts that start it; child R
#     processes started by the tests inherit it and load the same library.
#
# Any sanitizer report stops the process that made it (halt_on_error), so it
# fails the suite it happened in. Leaks are looked for in the R process that
# runs the suite (R keeps reachable everything of its own at exit; lsan.supp
# names the one library that does not): child processes the tests start get
# detect_leaks=0 from run-testthat.R, because the shell tools in R's start-up
# script never free their memory before exiting.
# Records "ASan+UBSan C++ core" and "ASan+UBSan testthat".
set -u
. tools/hardening/lib.sh
out=_work/asan
mkdir -p "$out"
start=$(now)
status=0

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$(pwd)/tools/hardening/lsan.supp:print_suppressions=0"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

echo "== ASan+UBSan: installing kovra into $out/lib"
stage_sources "$out"
if ! install_private "$(pwd)/tools/hardening/Makevars.asan" "$out" \
       "$out/install.log"; then
  tail -n 40 "$out/install.log"
  record "ASan+UBSan install" 0 1
  exit 1
fi

echo "== ASan+UBSan: C++ core tests"
if [ -f tests/core/CMakeLists.txt ]; then
  armadillo=$(Rscript -e 'cat(system.file("include", package = "RcppArmadillo"))')
  if cmake -S tests/core -B "$out/core" -DARMADILLO_INCLUDE_DIR="$armadillo" \
       -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
       -DCMAKE_CXX_FLAGS="-O1 $san" \
       -DCMAKE_EXE_LINKER_FLAGS="$san" >"$out/core-configure.log" 2>&1 &&
     cmake --build "$out/core" -j 2 >"$out/core-build.log" 2>&1; then
    "$out/core/kovra_core_tests" --gtest_output="xml:$out/core-report.xml" \
      >"$out/core.log" 2>&1
    rc=$?
    tail -n 5 "$out/core.log"
    tests=$(sed -n 's/.*<testsuites tests="\([0-9]*\)".*/\1/p' \
      "$out/core-report.xml" 2>/dev/null | head -n 1)
    failures=$(sed -n 's/.*<testsuites tests="[0-9]*" failures="\([0-9]*\)".*/\1/p' \
      "$out/core-report.xml" 2>/dev/null | head -n 1)
    if [ -z "$tests" ] || [ "$rc" -ne 0 ]; then
      # A sanitizer report ends the run before the report is written.
      grep -B2 -A30 -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' \
        "$out/core.log" | head -n 60
      # Without a report, the tests that finished before the stop passed.
      if [ -z "$tests" ]; then
        tests=$(grep -c '^\[       OK \]' "$out/core.log")
        failures=0
      fi
      [ -z "$failures" ] && failures=0
      passed=$((tests - failures))
      [ "$failures" -eq 0 ] && failures=1
      status=1
    else
      passed=$((tests - failures))
    fi
    record "ASan+UBSan C++ core" "$passed" "$failures"
  else
    tail -n 40 "$out/core-configure.log" "$out/core-build.log" 2>/dev/null
    record "ASan+UBSan C++ core (build)" 0 1
    status=1
  fi
else
  echo "no C++ core tests (tests/core/CMakeLists.txt) to run"
fi

echo "== ASan+UBSan: testthat suite"
rm -f "$out/testthat.counts"
R_LIBS="$(pwd)/$out/lib${R_LIBS:+:$R_LIBS}" KOVRA_HARDENING=asan \
  R CMD env LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
  "$(R RHOME)/bin/exec/R" --vanilla --no-echo \
  -f tools/hardening/run-testthat.R --args "$out/testthat.counts" \
  >"$out/testthat.log" 2>&1
rc=$?
tail -n 30 "$out/testthat.log"
if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$out/testthat.log"; then
  echo "-- sanitizer report:"
  grep -B2 -A40 -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' \
    "$out/testthat.log" | head -n 80
  rc=1
fi
if [ -s "$out/testthat.counts" ]; then
  set -- $(cat "$out/testthat.counts")
  passed=$1 failed=$2
else
  passed=0 failed=0
fi
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
record "ASan+UBSan testthat" "$passed" "$failed"
[ "$rc" -ne 0 ] && status=1

echo "== ASan+UBSan: $(($(now) - start)) s"
exit "$status"
