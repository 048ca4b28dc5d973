#!/bin/sh
# build.sh OUT: builds the libFuzzer targets into OUT (default _work/fuzz)
# with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer, from the
# same core, session and path-engine sources as the package (src/core/*.cpp,
# src/session/*.cpp, src/path/*.cpp), Armadillo from RcppArmadillo and the
# system BLAS.
# Needs clang-14 and libclang-rt-14-dev (the fuzzer and sanitizer runtimes).
set -eu
out=${1:-_work/fuzz}
cxx=${CXX_FUZZ:-clang++-14}
armadillo=$(Rscript -e 'cat(system.file("include", package = "RcppArmadillo"))')
san="-fsanitize=address,undefined -fno-sanitize-recover=all"
flags="-std=c++14 -g -O1 -fno-omit-frame-pointer -Isrc/core -Isrc/session -Isrc/path -isystem $armadillo"
rm -rf "$out/obj"
mkdir -p "$out/obj"
rm -f "$out/fuzz_kernels" "$out/fuzz_lasso" "$out/fuzz_session" "$out/fuzz_path"
objects=""
for src in src/core/*.cpp src/session/*.cpp src/path/*.cpp; do
  obj="$out/obj/$(echo "$src" | sed 's|/|_|g; s|\.cpp$|.o|')"
  # shellcheck disable=SC2086
  $cxx $flags $san -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
  objects="$objects $obj"
done
wait
for obj in $objects; do [ -f "$obj" ] || { echo "compile failed: $obj"; exit 1; }; done
for target in fuzz_kernels fuzz_lasso fuzz_session fuzz_path; do
  # shellcheck disable=SC2086
  $cxx $flags $san -fsanitize=fuzzer -Itests/fuzz "tests/fuzz/$target.cpp" \
    $objects -lblas -llapack -o "$out/$target" &
done
wait
for target in fuzz_kernels fuzz_lasso fuzz_session fuzz_path; do
  [ -x "$out/$target" ] || { echo "link failed: $target"; exit 1; }
done
