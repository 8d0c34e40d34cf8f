#!/usr/bin/env bash
# Runs every decoder benchmark on the corpus and prints the figures with
# their goals beside them. Sets up, builds and makes the corpus first, as
# needed. The benchmarks' own output is kept in build/bench-results/.
#
#   bench/run.sh            (BUILD_DIR overrides build/)
set -euo pipefail
source "$(dirname "$0")/prepare.sh"
corpus_bin=$build/corpus/kernel.bin
corpus=$build/corpus/kernel.lzma

echo "corpus: $(stat -c %s "$corpus_bin") bytes, compressed $(stat -c %s "$corpus") bytes" \
  "(build/corpus/manifest.txt)"

echo "host: throughput, interleaved repetitions (decoder-bench)..."
"$build/bench/decoder/decoder-bench" "$corpus" >"$results/host-throughput.txt" 2>&1
grep -E '^(median|ratio)' "$results/host-throughput.txt"

echo "host: instructions under callgrind (bench/decoder/callgrind.sh)..."
"$root/bench/decoder/callgrind.sh" "$corpus" | tee "$results/host-callgrind.txt"

echo "board: instructions on the emulated board (board-bench)..."
"$build/bench/board/board-bench" "$corpus_bin" "$corpus" | tee "$results/board.txt"

# The table: figure, measured, goal, verdict. The goals: on the board at
# most 0.80 x LzmaDec's instructions per byte with each toolchain; on the
# host at least liblzma's throughput; the loader's code region at most
# 1.5 KB above 10,312 (clang) and 11,248 (GNU) bytes.
field() { awk -v k="$1" 'index($0, k) == 1 { print $NF }' "$2"; }
row() {  # name value op goal
  local verdict
  verdict=$(awk -v v="$2" -v op="$3" -v g="$4" \
    'BEGIN { ok = (op == "<=") ? v <= g : v >= g; print ok ? "met" : "missed" }')
  printf '%-44s %10s   %s %-7s %s\n' "$1" "$2" "$3" "$4" "$verdict"
}
declare -A code_limit=([clang]=11848 [gnu]=12784)
echo
printf '%-44s %10s   %s\n' "figure" "measured" "goal"
for tc in clang gnu; do
  row "board $tc: instructions/byte, ours/LzmaDec" "$(field "board $tc ratio" "$results/board.txt")" "<=" 0.80
done
row "host: throughput, ours/liblzma" "$(field "ratio ours/liblzma" "$results/host-throughput.txt")" ">=" 1.0
printf '%-44s %10s   %s\n' "host: instructions/byte, ours/LzmaDec" \
  "$(field "callgrind ratio" "$results/host-callgrind.txt")" "(no goal)"
for tc in clang gnu; do
  row "code region ($tc), bytes" "$(field "code $tc" "$results/board.txt")" "<=" "${code_limit[$tc]}"
done
