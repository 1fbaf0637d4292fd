#!/usr/bin/env bash
# The Python package's figures (see python_bench.py): iteration, to_pandas
# against pandas.read_csv, and fcd.dask batches against fcd export --jobs.
# Usage: bench/python/python_bench.sh [REPEATS]   (default 3)
# Measures the build in FCD_BENCH_BUILD_DIR (default: build/), its fcd,
# fcd_make_samples and the package in its python/ folder; FCD_PYTHONPATH
# names another folder holding the package fcd. Runs Debian's interpreter,
# the one that sees Debian's pandas and Dask.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${FCD_BENCH_BUILD_DIR:-$root/build}"
python="${FCD_PYTHON:-/usr/bin/python3}"
export PYTHONPATH="${FCD_PYTHONPATH:-$build/python}${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1
for tool in fcd fcd_make_samples; do
  if [[ ! -x "$build/bin/$tool" ]]; then
    echo "python_bench: no $build/bin/$tool; build first (cmake --build --preset default)" >&2
    exit 1
  fi
done
exec "$python" "$root/bench/python/python_bench.py" \
  --fcd "$build/bin/fcd" --make-samples "$build/bin/fcd_make_samples" --repeats "${1:-3}"
