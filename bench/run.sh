#!/bin/sh
# run.sh BLAS OUTDIR [run.R options]: runs the benchmark with R's default BLAS
# (BLAS = default) or with OpenBLAS (BLAS = openblas) for this run only.
# BENCH_SCRIPT names another script of bench/ to run the same way (e.g.
# paths.R); its printout goes to OUTDIR/BLAS/BENCH_REPORT.txt (default:
# report.txt).
#
# R's start-up script puts its own library directories in front of
# LD_LIBRARY_PATH, and on Debian those hold the system-wide libblas.so.3, so
# the OpenBLAS directory has to go into R_LD_LIBRARY_PATH, which R reads
# instead; LD_LIBRARY_PATH alone would not change the BLAS R loads.
set -e
blas=${1:-default}
out=${2:-_work/bench}
shift 2 || true
here=$(cd "$(dirname "$0")" && pwd)
case "$blas" in
  default | "") ;;
  openblas)
    dir=$(sh "$here/openblas.sh")
    rlib=$(Rscript -e 'cat(R.home("lib"))')
    arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
    R_LD_LIBRARY_PATH="$dir:$rlib:/usr/lib/$arch"
    LD_LIBRARY_PATH="$dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export R_LD_LIBRARY_PATH LD_LIBRARY_PATH
    ;;
  *)
    echo "unknown BLAS '$blas': use default or openblas" >&2
    exit 2
    ;;
esac
mkdir -p "$out/$blas"
# Another `make install` may be replacing the package right now: wait for
# its lock (run.R then loads the package at once and keeps it loaded).
if command -v flock >/dev/null 2>&1; then
  flock /tmp/kovra-install.lock true
fi
# keep Rscript's exit status through the pipe into tee
set +e
script=${BENCH_SCRIPT:-run.R}
report=${BENCH_REPORT:-report}
status="$out/$blas/${BENCH_REPORT:+$BENCH_REPORT.}status"
{ Rscript "$here/$script" --blas="$blas" --out="$out/$blas" "$@" 2>&1
  echo $? >"$status"; } | tee "$out/$blas/$report.txt"
exit "$(cat "$status")"
