#!/usr/bin/env bash
# Sets up this machine, builds everything (host and both board toolchains)
# and runs every test; then builds the host side again with AddressSanitizer
# and UBSan and runs the tests once more there, but for the long boots and
# the fuzzer (which has its own sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
source "$root/scripts/as-owner.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

cmake -S "$root" -B "$build-asan" -G Ninja -DLOADER_SANITIZE=ON >/dev/null
cmake --build "$build-asan"
ctest --test-dir "$build-asan" --output-on-failure -j "$(nproc)" \
      -E 'RealisticBoot|damage_campaign|^corpus$|fuzz'
