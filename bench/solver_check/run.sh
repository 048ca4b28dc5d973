#!/bin/sh
# run.sh OUTDIR: builds count_shim and fit_driver against the installed kovra
# library and R's BLAS, then runs the driver with the shim preloaded.
set -e
status=0
out=${1:-/tmp/kovra-solver-check}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
# another `make install` may be replacing the package: wait for it
command -v flock >/dev/null 2>&1 && flock /tmp/kovra-install.lock true
lib=
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  lib=$(Rscript -e 'cat(system.file("libs", package = "kovra"))')
  [ -n "$lib" ] && [ -e "$lib/kovra.so" ] && break
  sleep 10
done
if [ -z "$lib" ]; then
  echo "kovra is not installed" >&2
  exit 1
fi
cflags="-g -O2"   # R's own optimisation level, no -march: no FMA contraction
gcc $cflags -shared -fPIC -o "$out/libcount_shim.so" "$here/count_shim.c" -ldl
gcc $cflags -o "$out/fit_driver" "$here/fit_driver.c" \
  -I"$here" -I"$here/../../src/core" \
  -L"$out" -lcount_shim "$lib/kovra.so" -lblas -lm \
  -Wl,-rpath,"$out" -Wl,-rpath,"$lib"
LD_PRELOAD="$out/libcount_shim.so" "$out/fit_driver" || status=$?

# Cross-checks with tools that do not rely on the shim, where installed:
# valgrind's heap profiler counts every block of a whole run, and gdb counts
# the calls of dgemv_; both must match the figures above.
gcc $cflags -o "$out/one_fit" "$here/one_fit.c" -I"$here/../../src/core" \
  "$lib/kovra.so" -lblas -Wl,-rpath,"$lib"
if command -v valgrind >/dev/null 2>&1; then
  echo "valgrind --tool=dhat, whole run of one fit (n = 300, p = 100):"
  for k in 10 1000; do
    printf '  max_iter %4s: ' "$k"
    valgrind --tool=dhat --dhat-out-file=/dev/null "$out/one_fit" 300 100 "$k" \
      2>&1 | sed -n 's/.*Total: *\(.*\)/\1/p; s/^\(iterations.*\)/\1, /p' |
      tr -d '\n'
    echo
  done
fi
if command -v gdb >/dev/null 2>&1; then
  echo "gdb, calls of dgemv_ in one fit (expected 200 + 2 x iterations + 1):"
  for k in 10 1000; do
    printf '  max_iter %4s: ' "$k"
    gdb -batch -ex 'set breakpoint pending on' -ex 'break dgemv_' -ex run \
      -ex 'ignore 1 100000000' -ex continue -ex 'info breakpoints' \
      --args "$out/one_fit" 300 100 "$k" 2>&1 |
      sed -n 's/^\(iterations.*\)/\1, /p; s/.*already hit \([0-9]*\) time.*/dgemv_ calls \1/p' |
      tr -d '\n'
    echo
  done
fi
exit "$status"
