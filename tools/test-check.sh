#!/bin/sh
# test-check.sh BUILD RESULTS: R CMD check --as-cran of the package tarball,
# compiled with every warning of -Wall -Wextra -pedantic. The testthat
# suite runs inside the check, in full (NOT_CRAN=true); its counts and the
# check's own verdict are both recorded.
#
# The tarball is $KOVRA_TARBALL when set (`make test-check` passes the one
# `make install` built), else it is built here.
#
# The check passes only with Status OK, or with NOTEs that are all the
# CRAN-incoming one naming a new maintainer or submission; any WARNING,
# ERROR or other NOTE fails it. Compiler warnings are WARNINGs of the check.
results=$2
mkdir -p "$1"
build=$(cd "$1" && pwd)
here=$(pwd)
tarball=${KOVRA_TARBALL:-}
if [ -z "$tarball" ] || [ ! -f "$tarball" ]; then
  (cd "$build" && R CMD build --no-manual "$here" >build.log 2>&1) || {
    cat "$build/build.log"
    sh tools/record-result.sh "$results" "R CMD build" 0 1
    exit 1
  }
  tarball=$(ls -t "$build"/kovra_*.tar.gz | head -n 1)
fi
tarball=$(cd "$(dirname "$tarball")" && pwd)/$(basename "$tarball")

# -Wcast-function-type (part of -Wextra, not of -Wall) fires inside Rcpp's
# own headers, which cast R's DL_FUNC to each routine's type; it is turned
# off here rather than by a pragma in the sources, which CRAN refuses.
# No -g: debug information would push the installed library past the
# check's 5 MB size limit without telling anything.
flags="-O2 -Wall -Wextra -pedantic -Wno-cast-function-type"
{
  for v in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS; do
    printf '%s = %s\n' "$v" "$flags"
  done
  printf 'CFLAGS = -O2 -Wall -Wextra -pedantic\n'
} >"$build/Makevars.check"

# --as-cran reports compiler flags that suppress warnings; the one above is
# this script's, not the package's, so it joins the flags R's own set-up
# declares as known. The check reads this file after R's Renviron files,
# which set that list without regard to the environment.
printf '%s\n' \
  '_R_CHECK_COMPILATION_FLAGS_KNOWN_="${_R_CHECK_COMPILATION_FLAGS_KNOWN_} -Wno-cast-function-type"' \
  >"$build/check.Renviron"

# --as-cran without the network: no remote incoming checks, and file
# timestamps compared with the local clock rather than a time server's.
(cd "$build" && R_MAKEVARS_USER="$build/Makevars.check" \
  R_CHECK_ENVIRON="$build/check.Renviron" \
  NOT_CRAN=true _R_CHECK_FORCE_SUGGESTS_=false TZ=${TZ:-UTC} \
  _R_CHECK_CRAN_INCOMING_REMOTE_=false \
  _R_CHECK_SYSTEM_CLOCK_=false \
  R CMD check --as-cran --no-manual "$tarball" >check.log 2>&1)
sed -n '/^\* checking tests/,$p' "$build/check.log"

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
verdict=$(Rscript tools/check-verdict.R "$log")
status=$?
echo "$verdict"
if [ "$status" -eq 0 ]; then
  sh tools/record-result.sh "$results" "R CMD check --as-cran" 1 0
else
  sh tools/record-result.sh "$results" "R CMD check --as-cran" 0 1
  exit 1
fi
[ "$fail" -eq 0 ]
