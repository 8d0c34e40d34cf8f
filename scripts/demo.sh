#!/usr/bin/env bash
# Sets up this machine, builds the loader and the demo kernel, wraps the
# kernel into an image and boots it on the emulated board. What scrolls by
# after the build is the board's serial console.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
source "$root/scripts/as-owner.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null
"$build/tools/loader-image/loader-image" --kernel "$build/target-clang/demo/demo-kernel.bin" \
    -o "$build/demo.img"
echo "--- serial console of the emulated board ---"
"$build/emu/loader-emu" --run-kernel --args 0x2 0x80f00000 0x80f00100 0x04000000 "$build/demo.img"
