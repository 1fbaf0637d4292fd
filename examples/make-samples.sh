#!/bin/sh
# Rebuilds the sample databases in this folder with the project's database
# writer. The output is the same on every run, byte for byte.
#
#   examples/make-samples.sh [BUILD_DIR]     (default: build-samples)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-samples}

cmake -S "$root" -B "$build" -G Ninja -DFCD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fcd_make_samples fcd >/dev/null
"$build/bin/fcd_make_samples" "$here"
"$build/bin/fcd" info "$here/addresses.fcd" "$here/books.fcd"
