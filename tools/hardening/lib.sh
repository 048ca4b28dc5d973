#!/bin/sh
# lib.sh: helpers shared by the hardening scripts (sourced, not run).
#
# Every hardening build installs kovra from a copy of the sources into a
# private library under _work/, so sanitized or unoptimised objects never
# land in src/ (where `make install` and other builds would pick them up)
# and never in R's site library.

# stage_sources DEST: copies the package sources (no objects) to DEST/kovra.
stage_sources() {
  rm -rf "$1/kovra"
  mkdir -p "$1/kovra"
  tar -cf - --exclude='*.o' --exclude='*.so' --exclude='*.dll' \
    DESCRIPTION NAMESPACE LICENSE cleanup R src inst man 2>/dev/null |
    tar -xf - -C "$1/kovra"
}

# install_private MAKEVARS DEST LOG: installs the staged copy in DEST/kovra
# into DEST/lib, compiled with the flags in MAKEVARS. The library is not
# test-loaded: a sanitized library only loads into an R that has the
# sanitizer runtime preloaded.
install_private() {
  rm -rf "$2/lib"
  mkdir -p "$2/lib"
  R_MAKEVARS_USER="$1" R CMD INSTALL --no-test-load --no-multiarch \
    --library="$2/lib" "$2/kovra" >"$3" 2>&1
}

# record SUITE PASSED FAILED: notes a result in _work/results.tsv.
record() {
  sh tools/record-result.sh "${RESULTS:-_work/results.tsv}" "$1" "$2" "$3"
}

# now: seconds since the epoch, for the run times each script prints.
now() { date +%s; }
