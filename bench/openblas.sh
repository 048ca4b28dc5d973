#!/bin/sh
# openblas.sh: prints the directory that holds OpenBLAS's libblas.so.3 (from
# Debian's libopenblas0-pthread), installing the package first if missing.
#
# Installing it would normally make OpenBLAS the machine's BLAS for every
# program, since its alternatives outrank the reference BLAS. Before the
# install, the two alternatives are pinned (manual mode) to whatever they
# point to now, so the machine's default does not change; the benchmark then
# picks OpenBLAS for its own run only, through the library search path.
set -e
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
dir=/usr/lib/$arch/openblas-pthread
if [ ! -e "$dir/libblas.so.3" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "libopenblas0-pthread is missing; install it as root" >&2
    exit 1
  fi
  for name in libblas.so.3-$arch liblapack.so.3-$arch; do
    current=$(update-alternatives --query "$name" 2>/dev/null |
              sed -n 's/^Value: //p')
    if [ -n "$current" ]; then
      update-alternatives --set "$name" "$current" >&2
    fi
  done
  { apt-get install -y --no-install-recommends libopenblas0-pthread ||
    { apt-get update && apt-get install -y --no-install-recommends \
        libopenblas0-pthread; }; } >&2
fi
echo "$dir"
