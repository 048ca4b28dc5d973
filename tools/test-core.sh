#!/bin/sh
# test-core.sh BUILD RESULTS: builds and runs the C++ core tests.
build=$1/core
results=$2
armadillo=$(Rscript -e 'cat(system.file("include", package = "RcppArmadillo"))')
mkdir -p "$build"
if ! cmake -S tests/core -B "$build" -DARMADILLO_INCLUDE_DIR="$armadillo" \
       >"$build/configure.log" 2>&1 ||
   ! cmake --build "$build" -j 2 >"$build/build.log" 2>&1; then
  cat "$build/configure.log" "$build/build.log" 2>/dev/null | tail -n 60
  echo "C++ core tests: build failed"
  sh tools/record-result.sh "$results" "C++ core (build)" 0 1
  exit 1
fi
"$build/kovra_core_tests" --gtest_brief=1 --gtest_output="xml:$build/report.xml"
status=$?
tests=$(sed -n 's/.*<testsuites tests="\([0-9]*\)".*/\1/p' "$build/report.xml" | head -n 1)
failures=$(sed -n 's/.*<testsuites tests="[0-9]*" failures="\([0-9]*\)".*/\1/p' "$build/report.xml" | head -n 1)
if [ -z "$tests" ]; then tests=0; failures=1; fi
[ "$status" -ne 0 ] && [ "$failures" -eq 0 ] && failures=1
sh tools/record-result.sh "$results" "C++ core (GoogleTest)" $((tests - failures)) "$failures"
exit "$status"
