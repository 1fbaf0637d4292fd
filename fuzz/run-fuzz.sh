#!/usr/bin/env bash
# Builds the fuzz targets and runs each on its corpus for SECONDS (default
# 60), then prints the totals. Usage: fuzz/run-fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
jobs="${2:-1}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
bin="$root/build-fuzz/bin"
work="$root/build-fuzz/corpus"
for target in fuzz_open_stream fuzz_host_faults; do
  mkdir -p "$work/$target"
  if [ "$target" = fuzz_host_faults ]; then
    "$bin/fcd_make_seeds" "$work/$target" --faults
  else
    "$bin/fcd_make_seeds" "$work/$target"
  fi
  echo "== $target for ${seconds}s"
  "$bin/$target" "$work/$target" -dict="$root/fuzz/fcd.dict" -max_total_time="$seconds" \
    -max_len=16384 -timeout=20 -rss_limit_mb=2048 -jobs="$jobs" -workers="$jobs" \
    -print_final_stats=1 2>&1 | grep -E '^(stat::|#[0-9]+.*DONE|==[0-9]+==|SUMMARY|Done)' || true
  ls "$work/$target" | wc -l | xargs echo "corpus files:"
done
