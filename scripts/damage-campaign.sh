#!/usr/bin/env bash
# Boots damaged images on the emulated board: N images per toolchain and
# shard (one flipped bit or one truncation each, at seeded random places),
# in as many parallel shards as there are cores; each boot is compared with
# the host build of the decoder and with liblzma.
#   scripts/damage-campaign.sh [IMAGES_PER_SHARD] [SHARDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
per_shard=${1:-500}
shards=${2:-$(nproc)}
tool="$build/tests/boot/damage-campaign"
[[ -x $tool ]] || { echo "damage-campaign: build first (scripts/test.sh)" >&2; exit 1; }
status=0
for seed in $(seq 1000 $((1000 + shards - 1))); do
  "$tool" --images "$per_shard" --seed "$seed" &
done
for job in $(jobs -p); do wait "$job" || status=1; done
exit $status
