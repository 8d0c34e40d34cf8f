#!/usr/bin/env bash
# The whole emulated boot of the kernel-sized corpus, per toolchain: the
# instructions of each stage (from loader-emu --profile, counted per routine
# of the link map) and the wall time of the emulated boot.
#
#   bench/boot.sh            (BUILD_DIR overrides build/)
set -euo pipefail
source "$(dirname "$0")/prepare.sh"

for tc in clang gnu; do
  image=$results/boot-$tc.img
  "$build/tools/loader-image/loader-image" --toolchain "$tc" --payload "$build/corpus/kernel.lzma" \
      -o "$image" >/dev/null
  "$build/emu/loader-emu" --profile "$image" >/dev/null 2>"$results/boot-$tc.txt" || true
  awk -v tc="$tc" '
    /instructions in/ { total = $1; seconds = $4 }
    NF == 2 && $1 ~ /^[0-9]+$/ {
      n = $1; r = $2
      if (r == "copy_word") copy += n
      else if (r == "sweep_line" || r == "sweep_done") sweep += n
      else if (r == "startup" || r == "probe" || r == "zero_globals" || r == "zero_word" || r == "enter_main") setup += n
      else if (r == "decompress_kernel") decode += n
      else if (r == "payload_read_byte" || r == "read_payload_header") header += n
      else if (r == "load_and_start_kernel") main_routine += n
      else if (r == "uart_put_char" || r == "console_write" || r == "lp_Print" || r == "printf" || r == "format_number" || r ~ /lp_print/) print_ += n
      else other += n
    }
    END {
      printf "boot %s: %d instructions, %s s of emulation\n", tc, total, seconds
      printf "  %-48s %12d\n", "start-up: copy of the image", copy
      printf "  %-48s %12d\n", "start-up: cache sweep over the copy", sweep
      printf "  %-48s %12d\n", "start-up: CP0, probe, globals, stack", setup
      printf "  %-48s %12d\n", "payload header", header
      printf "  %-48s %12d\n", "decoding (decompress_kernel)", decode
      printf "  %-48s %12d\n", "main routine, with the kernel cache sweep", main_routine
      printf "  %-48s %12d\n", "printing (printf, lp_Print, console, UART)", print_
      if (other) printf "  %-48s %12d\n", "elsewhere", other
    }' "$results/boot-$tc.txt"
done
