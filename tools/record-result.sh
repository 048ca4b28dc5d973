#!/bin/sh
# record-result.sh RESULTS SUITE PASSED FAILED: note one suite's counts.
printf '%s\t%s\t%s\n' "$2" "$3" "$4" >>"$1"
