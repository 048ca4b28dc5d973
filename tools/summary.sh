#!/bin/sh
# summary.sh RESULTS: prints each suite's counts, then the one closing line
# "N passed, N failed" over all suites; exits non-zero on any failure.
results=$1
if [ ! -s "$results" ]; then
  echo "no test suite recorded a result"
  echo "0 passed, 1 failed"
  exit 1
fi
awk -F '\t' '
  { printf "  %-28s %6d passed, %d failed\n", $1, $2, $3; p += $2; f += $3 }
  END { printf "%d passed, %d failed\n", p, f; exit (f > 0) }
' "$results"
