#!/bin/sh
# test-check.sh BUILD RESULTS: builds the tarball and runs R CMD check on it
# with every compiler warning switched on. The testthat suite runs inside
# the check; its counts and the check's own verdict are both recorded.
build=$1
results=$2
mkdir -p "$build"
here=$(pwd)
(cd "$build" && R CMD build --no-manual "$here" >build.log 2>&1) || {
  cat "$build/build.log"
  sh tools/record-result.sh "$results" "R CMD build" 0 1
  exit 1
}
tarball=$(ls -t "$build"/kovra_*.tar.gz | head -n 1)
printf 'CXXFLAGS = -g -O2 -Wall -Wextra -pedantic\nCXX14FLAGS = -g -O2 -Wall -Wextra -pedantic\n' \
  >"$build/Makevars.check"
(cd "$build" && R_MAKEVARS_USER="$here/$build/Makevars.check" \
  NOT_CRAN=true _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false \
  R CMD check --no-manual "$(basename "$tarball")" >check.log 2>&1)
cat "$build/check.log" | sed -n '/^\* checking tests/,$p'
rout=$(ls "$build"/kovra.Rcheck/tests/testthat.Rout* 2>/dev/null | head -n 1)
line=$(grep -h '\[ FAIL [0-9]* | WARN [0-9]* | SKIP [0-9]* | PASS [0-9]* \]' "$rout" 2>/dev/null | tail -n 1)
if [ -n "$line" ]; then
  fail=$(echo "$line" | sed 's/.*FAIL \([0-9]*\).*/\1/')
  pass=$(echo "$line" | sed 's/.*PASS \([0-9]*\).*/\1/')
else
  [ -n "$rout" ] && tail -n 40 "$rout"
  fail=1; pass=0
fi
sh tools/record-result.sh "$results" "R testthat" "$pass" "$fail"
log="$build/kovra.Rcheck/00check.log"
if [ -f "$log" ] && ! grep -Eq '^Status: .*(ERROR|WARNING)' "$log" && grep -q '^Status:' "$log"; then
  grep '^Status:' "$log"
  grep -B1 -A12 '\.\.\. NOTE' "$log" || true
  sh tools/record-result.sh "$results" "R CMD check" 1 0
else
  grep -A20 -E '\.\.\. (ERROR|WARNING)' "$build/check.log" || tail -n 40 "$build/check.log"
  sh tools/record-result.sh "$results" "R CMD check" 0 1
  exit 1
fi
[ "$fail" -eq 0 ]
