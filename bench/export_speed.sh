#!/usr/bin/env bash
# Whole-process figures of fcd on a generated ~4 MB run-layout database of
# 30,000 records of eight short fields:
#  - instructions per input byte of `fcd export` to csv, json and sqlite,
#    under callgrind (every instruction of the process: fcd, the module,
#    SQLite, the C library, the dynamic loader), and how many of them each
#    of those objects runs itself;
#  - wall time of `fcd export -f csv` against `cat` of the same file, in
#    paired runs (each pair back to back), the median of the ratios;
#  - a batch of 150 such files with --jobs N (N = cores) against --jobs 1,
#    the median of three runs of each.
# Usage: bench/export_speed.sh [PAIRS]   (default 21; builds the bench preset)
# FCD_BENCH_BUILD_DIR=DIR measures an existing build in DIR instead (any
# build with the tools; its fcd and fcd_make_samples are brought up to date).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pairs="${1:-21}"
build="${FCD_BENCH_BUILD_DIR:-}"
if [[ -z "$build" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target fcd fcd_make_samples >/dev/null
  build="$root/build-bench"
else
  cmake --build "$build" --target fcd fcd_make_samples >/dev/null
fi
bin="$build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
big="$work/big.fol"
"$bin/fcd_make_samples" --large 4194304 "$big" >/dev/null
size=$(stat -c %s "$big")
echo "database: $size bytes, $("$bin/fcd" info -f json "$big" | sed -n 's/.*"records":\([0-9]*\).*/\1/p') records"

# Each object's own instructions in a callgrind profile, the costs of
# calls left out (they count in the callee's object), largest first.
by_object() {
  awk '
    function named(s,   id, rest) {
      if (!match(s, /^\([0-9]+\)/)) return s
      id = substr(s, 1, RLENGTH); rest = substr(s, RLENGTH + 2)
      if (rest != "") names[id] = rest
      return names[id]
    }
    /^ob=/ { ob = named(substr($0, 4)); next }
    /^cob=/ { named(substr($0, 5)); next }
    /^calls=/ { call = 1; next }
    /^[0-9+*-]/ { if (call) { call = 0; next } cost[ob] += $NF; next }
    END { for (o in cost) printf "%d %s\n", cost[o], o }' "$1" | sort -rn
}

for format in csv json sqlite; do
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.$format" \
    "$bin/fcd" export -q -f "$format" -o "$work/out.$format" "$big" 2>"$work/vg.$format"
  total=$(callgrind_annotate "$work/cg.$format" 2>/dev/null |
    awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  awk -v f="$format" -v t="$total" -v s="$size" \
    'BEGIN { printf "export -f %-6s %12d instructions, %6.1f per input byte\n", f, t, t / s }'
  # Where they are: the module, fcd with the library, SQLite, the C library, ...
  by_object "$work/cg.$format" | awk -v s="$size" '
    $1 * 1000 >= s { n = split($2, p, "/"); printf "  %-28s %12d, %6.2f per input byte\n", p[n], $1, $1 / s }'
  rm -f "$work/out.$format"
done

now() { date +%s%N; }
ratios=()
for ((i = 0; i < pairs; i++)); do
  t0=$(now); cat "$big" >/dev/null; t1=$(now)
  "$bin/fcd" export -q -f csv "$big" >/dev/null; t2=$(now)
  ratios+=("$(awk -v c=$((t1 - t0)) -v f=$((t2 - t1)) 'BEGIN { printf "%.3f", f / c }')")
done
printf '%s\n' "${ratios[@]}" | sort -g | awk -v n="$pairs" '
  { r[NR] = $1 } END { printf "export -f csv against cat: median ratio %.1f over %d pairs (%.1f to %.1f)\n", r[int((n + 1) / 2)], n, r[1], r[n] }'

mkdir -p "$work/batch"
for ((i = 0; i < 150; i++)); do cp "$big" "$work/batch/db$i.fol"; done
cores=$(nproc)
batch() {  # JOBS -> seconds
  rm -rf "$work/out"
  local t0 t1
  t0=$(now)
  "$bin/fcd" export -q -o "$work/out/" -j "$1" "$work"/batch/*.fol
  t1=$(now)
  awk -v t=$((t1 - t0)) 'BEGIN { printf "%.3f", t / 1e9 }'
}
median3() {  # JOBS -> the median of three batch runs, in seconds
  printf '%s\n' "$(batch "$1")" "$(batch "$1")" "$(batch "$1")" | sort -g | sed -n 2p
}
one=$(median3 1)
many=$(median3 "$cores")
awk -v a="$one" -v b="$many" -v n="$cores" 'BEGIN {
  printf "batch of 150 files: --jobs 1 %.2f s, --jobs %d %.2f s: %.1fx (%.2f x N)\n", a, n, b, a / b, a / b / n }'
