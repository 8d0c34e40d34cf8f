#!/usr/bin/env bash
# Instructions per output byte of our decoder and of LzmaDec on one stream,
# counted by valgrind's callgrind over the decoding call alone: a count that,
# unlike a time, does not move with the load on the machine.
#
#   bench/decoder/callgrind.sh [STREAM.lzma]     (default: build/corpus/kernel.lzma)
#
# Expects a finished build (BUILD_DIR overrides build/). Prints one line per
# decoder and the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
stream=${1:-$build/corpus/kernel.lzma}
driver=$build/bench/decoder/decoder-count
[[ -x $driver ]] || { echo "callgrind.sh: $driver missing: build first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

declare -A per_byte
for d in ours LzmaDec; do
  out_bytes=$(valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$tmp/$d.out" --log-file="$tmp/$d.log" "$driver" "$d" "$stream")
  ir=$(awk '$1 == "totals:" { print $2 }' "$tmp/$d.out")
  per_byte[$d]=$(awk -v i="$ir" -v n="$out_bytes" 'BEGIN { printf "%.6f", i / n }')
  printf 'callgrind %-8s %14s instructions  %10s bytes  %.2f per byte\n' "$d" "$ir" "$out_bytes" "${per_byte[$d]}"
done
awk -v a="${per_byte[ours]}" -v b="${per_byte[LzmaDec]}" \
  'BEGIN { printf "callgrind ratio ours/LzmaDec %.3f\n", a / b }'
