#!/bin/sh
# run.sh OUTDIR: builds count_shim and fit_driver against the installed kovra
# library and R's BLAS, then runs the driver with the shim preloaded.
set -e
out=${1:-/tmp/kovra-solver-check}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
lib=$(Rscript -e 'cat(system.file("libs", package = "kovra"))')
cflags="-g -O2"   # R's own optimisation level, no -march: no FMA contraction
gcc $cflags -shared -fPIC -o "$out/libcount_shim.so" "$here/count_shim.c" -ldl
gcc $cflags -o "$out/fit_driver" "$here/fit_driver.c" \
  -I"$here" -I"$here/../../src/core" \
  -L"$out" -lcount_shim "$lib/kovra.so" -lblas -lm \
  -Wl,-rpath,"$out" -Wl,-rpath,"$lib"
LD_PRELOAD="$out/libcount_shim.so" "$out/fit_driver"
