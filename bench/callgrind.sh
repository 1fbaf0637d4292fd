#!/usr/bin/env bash
# Instruction counts of the module under callgrind, stable on a shared
# machine: instructions per content byte while streaming (VwStreamRead,
# host routines and stream included, and the module alone) and per block
# of the open (VwStreamOpen), on a ~4 MB database of short fields and on one
# of values of 500 to 900 characters.
# Usage: bench/callgrind.sh   (builds the bench preset first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake --preset bench >/dev/null
cmake --build --preset bench --target fcd_callgrind_probe >/dev/null
probe="$root/build-bench/bin/fcd_callgrind_probe"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

instructions() {  # FUNCTION LAYOUT [long] -> "all module": instructions inside FUNCTION, and
                  # those left when the host stand-in's stream, routines and libc are taken out
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$1" \
    "$probe" "$2" ${3:-} >"$out/probe.txt" 2>"$out/valgrind.txt"
  # Function totals only (--auto=no): annotated sources would list the
  # calls into the host a second time.
  callgrind_annotate --auto=no --threshold=100 "$out/cg" 2>/dev/null | awk '
    /PROGRAM TOTALS/ { gsub(",", "", $1); all = $1 }
    /host::Stream|libc\.so|onText|onBreak/ { n = $1; gsub(",", "", n); host += n }
    END { print all, all - host }'
}

for values in short long; do
  for layout in run linked; do
    extra=""; [ "$values" = long ] && extra=long
    read -r open openModule < <(instructions VwStreamOpen "$layout" $extra)
    read -r stream streamModule < <(instructions VwStreamRead "$layout" $extra)
    blocks=$(awk '$1=="blocks"{print $2}' "$out/probe.txt")
    content=$(awk '$1=="content_bytes"{print $2}' "$out/probe.txt")
    records=$(awk '$1=="records"{print $2}' "$out/probe.txt")
    awk -v l="$layout $values" -v o="$open" -v om="$openModule" -v s="$stream" -v sm="$streamModule" \
        -v b="$blocks" -v c="$content" -v r="$records" 'BEGIN {
      printf "%-12s open: %d instructions, %.1f per block (%d blocks); the module alone %.1f per block\n", l, o, o / b, b, om / b
      printf "%-12s stream: %d instructions, %.2f per content byte (%d bytes), %.0f per record (%d records); the module alone %.2f per content byte\n", l, s, s / c, c, s / r, r, sm / c
    }'
  done
done
