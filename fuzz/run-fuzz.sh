#!/usr/bin/env bash
# Builds the fuzz targets and runs each on its corpus for SECONDS (default
# 60) with JOBS parallel workers (default 1), then prints libFuzzer's totals.
# Fails when a target finds a crash, a leak, a timeout or an input that
# needs more host calls than its size allows.
# Usage: fuzz/run-fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
jobs="${2:-1}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
bin="$root/build-fuzz/bin"
work="$root/build-fuzz/corpus"
status=0
for target in fuzz_open_stream fuzz_host_faults fuzz_salvage; do
  corpus="$work/$target"
  mkdir -p "$corpus" "$work/artifacts"
  if [ "$target" = fuzz_host_faults ]; then
    "$bin/fcd_make_seeds" "$corpus" --faults
    prefix=host-faults
  elif [ "$target" = fuzz_salvage ]; then
    "$bin/fcd_make_seeds" "$corpus"
    prefix=salvage
  else
    "$bin/fcd_make_seeds" "$corpus"
    prefix=open-stream
  fi
  # Inputs that once found a fault stay in the corpus.
  cp "$root"/fuzz/regressions/"$prefix"-* "$corpus"/ 2>/dev/null || true
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
  echo "== $target for ${seconds}s"
  log="$work/$target.log"
  if "$bin/$target" "$corpus" -dict="$root/fuzz/fcd.dict" -max_total_time="$seconds" \
      -max_len=16384 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$target-" "${parallel[@]}" >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::average_exec_per_sec)|DONE' "$log" || true
  else
    echo "$target failed:"
    tail -n 40 "$log"
    status=1
  fi
  echo "corpus files: $(ls "$corpus" | wc -l)"
done
exit $status
