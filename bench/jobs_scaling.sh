#!/usr/bin/env bash
# How `fcd export -f csv -o DIR/ --jobs N` scales with N over a batch of
# files (copies of one writer-made run-layout database), on a disk and on
# tmpfs: for N = 1, 2, 4, 8 and every core, the median wall time of three
# runs, the speed-up against --jobs 1 and the speed-up divided by N.
# Usage: bench/jobs_scaling.sh [BUILD_DIR]   (default: build, the default preset)
# FILES (1000), BYTES (262144: one export takes a few ms), DISK_DIR
# (/var/tmp; must not be tmpfs) and TMPFS_DIR (/dev/shm) change the set-up.
# Each row gives the load average when it was measured: the machine may be
# shared. CEILING=1 adds, for the same N, what `cp` of the same inputs into
# one folder by N processes (xargs -P N) takes, synced on the disk as fcd
# syncs its outputs: what the machine and the file system allow without fcd.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bin="$build/bin"
files="${FILES:-1000}"
bytes="${BYTES:-262144}"
disk_dir="${DISK_DIR:-/var/tmp}"
tmpfs_dir="${TMPFS_DIR:-/dev/shm}"
cores="$(nproc)"

if [[ "$(stat -f -c %T "$disk_dir")" == tmpfs ]]; then
  echo "$disk_dir is on tmpfs; set DISK_DIR to a folder on a disk" >&2
  exit 2
fi

work_dirs=()
trap 'rm -rf "${work_dirs[@]}"' EXIT

# The inputs: one database and FILES copies of it.
make_inputs() {
  local dir="$1"
  mkdir -p "$dir/in"
  "$bin/fcd_make_samples" --large "$bytes" "$dir/in/db0.fol" >/dev/null
  for ((i = 1; i < files; ++i)); do cp "$dir/in/db0.fol" "$dir/in/db$i.fol"; done
}

# Seconds of one run, its outputs removed after it.
one_run() {
  local dir="$1" jobs="$2" start end
  rm -rf "$dir/out"
  sync
  start=$(date +%s.%N)
  "$bin/fcd" export -q -f csv -o "$dir/out/" --jobs "$jobs" "$dir"/in/*.fol
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median_of_three() {
  local dir="$1" jobs="$2"
  for _ in 1 2 3; do one_run "$dir" "$jobs"; done | sort -g | sed -n 2p
}

# Seconds of copying the inputs into one folder with N processes.
one_copy() {
  local dir="$1" jobs="$2" start end
  rm -rf "$dir/copy"
  mkdir "$dir/copy"
  sync
  start=$(date +%s.%N)
  printf '%s\0' "$dir"/in/*.fol |
    xargs -0 -P "$jobs" -n $(((files + jobs - 1) / jobs)) cp -t "$dir/copy"
  sync -f "$dir/copy"
  end=$(date +%s.%N)
  rm -rf "$dir/copy"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

copy_median_of_three() {
  local dir="$1" jobs="$2"
  for _ in 1 2 3; do one_copy "$dir" "$jobs"; done | sort -g | sed -n 2p
}

load_now() { cut -d' ' -f1 /proc/loadavg; }

measure() {
  local place="$1" parent="$2" dir
  dir="$(mktemp -d "$parent/fcd-jobs-scaling.XXXXXX")"
  work_dirs+=("$dir")
  make_inputs "$dir"
  echo "$place: $files files of $(stat -c %s "$dir/in/db0.fol") bytes in $parent" \
    "($(stat -f -c %T "$parent"))"
  printf "%-8s %10s %9s %11s %6s" "--jobs" "seconds" "speed-up" "speed-up/N" "load"
  [[ -n "${CEILING:-}" ]] && printf " %10s %9s %6s" "cp -P N" "speed-up" "load"
  printf "\n"
  local base="" copy_base=""
  for jobs in 1 2 4 8 "$cores"; do
    local t load
    t=$(median_of_three "$dir" "$jobs")
    load=$(load_now)
    [[ -z "$base" ]] && base="$t"
    awk -v n="$jobs" -v t="$t" -v b="$base" -v l="$load" \
      'BEGIN { printf "%-8d %10.3f %9.2f %11.2f %6.2f", n, t, b / t, b / t / n, l }'
    if [[ -n "${CEILING:-}" ]]; then
      local c
      c=$(copy_median_of_three "$dir" "$jobs")
      load=$(load_now)
      [[ -z "$copy_base" ]] && copy_base="$c"
      awk -v c="$c" -v b="$copy_base" -v l="$load" \
        'BEGIN { printf " %10.3f %9.2f %6.2f", c, b / c, l }'
    fi
    printf "\n"
  done
  rm -rf "$dir"
}

echo "fcd: $bin/fcd, $cores cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
measure disk "$disk_dir"
measure tmpfs "$tmpfs_dir"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
