#!/usr/bin/env bash
# Builds the fuzz targets, replays the kept regressions, then runs each
# target on its corpus for SECONDS (default 60) with JOBS parallel workers
# (default 1) and prints its totals: executions, seconds, executions per
# second, new units and corpus size.
# Fails when a target finds a crash, a leak, a timeout, an input that needs
# more host calls than its size allows, or an open that reads more than any
# database of its size needs.
# Usage: fuzz/run-fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
jobs="${2:-1}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
bin="$root/build-fuzz/bin"
work="$root/build-fuzz/corpus"
# Slow inputs are mutated less often than fast ones, never left out: the
# few that loop through a value for a long time otherwise take most of the
# run.
options=(-dict="$root/fuzz/fcd.dict" -max_len=16384 -timeout=30
  -entropic_scale_per_exec_time=1 -print_final_stats=1)
status=0
for target in fuzz_open_stream fuzz_host_faults fuzz_salvage; do
  corpus="$work/$target"
  mkdir -p "$corpus" "$work/artifacts"
  # Salvage must stay within a small bound of its input whatever it holds.
  rss=2048
  [ "$target" = fuzz_salvage ] && rss=512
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
  log="$work/$target.log"
  echo "== $target for ${seconds}s"

  # Inputs that once found a fault are run on their own first (a forked run
  # would only skip one that fails again), and stay in the corpus.
  regressions=("$root"/fuzz/regressions/"$prefix"-*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$bin/$target" -timeout=30 -rss_limit_mb="$rss" "${regressions[@]}" >"$log" 2>&1; then
      echo "$target fails on a kept regression:"
      tail -n 40 "$log"
      status=1
      continue
    fi
    cp "${regressions[@]}" "$corpus"/
  fi

  parallel=()
  # A forked run ignores timeouts and running out of memory unless told not to.
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -ignore_timeouts=0 -ignore_ooms=0)
  before=$(find "$corpus" -type f | wc -l)
  start=$(date +%s)
  if "$bin/$target" "$corpus" "${options[@]}" -rss_limit_mb="$rss" -max_total_time="$seconds" \
      -artifact_prefix="$work/artifacts/$target-" "${parallel[@]}" >"$log" 2>&1; then
    elapsed=$(($(date +%s) - start))
    files=$(find "$corpus" -type f | wc -l)
    # One process prints its final statistics; a forked run, its last status line.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
    [ -n "$added" ] || added=$((files - before))
    runs=${runs:-0}
    grep -E 'DONE|^#[0-9]+: cov:' "$log" | tail -n 1 || true
    echo "$target: $runs executions in ${elapsed}s, $((runs / (elapsed > 0 ? elapsed : 1))) exec/s," \
      "$added new units, corpus $files files"
  else
    echo "$target failed:"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
