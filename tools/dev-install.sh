#!/bin/sh
# dev-install.sh NAME: installs the working tree into a private library,
# /tmp/kovra-dev/NAME/lib, building in a copy of the tree so that several
# builds can run side by side without sharing object files. Use it with
#   R_LIBS=/tmp/kovra-dev/NAME/lib Rscript ...
set -eu
name=${1:-dev}
root=/tmp/kovra-dev/$name
mkdir -p "$root/lib"
rm -rf "$root/tree"
mkdir -p "$root/tree"
here=$(cd "$(dirname "$0")/.." && pwd)
tar -C "$here" --exclude=.git --exclude=./build --exclude=./_work \
  --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$root/tree" -xf -
R CMD INSTALL --no-multiarch --no-test-load -l "$root/lib" "$root/tree" \
  >"$root/install.log" 2>&1 || { tail -n 60 "$root/install.log"; exit 1; }
echo "installed into $root/lib"
