#!/bin/sh
# Runs the decoder's fuzz target for a bounded time from the seed corpus,
# into a scratch corpus so that the source tree stays as it is.
# usage: run_fuzz.sh FUZZER SEED_DIR SECONDS [libFuzzer options...]
set -eu
fuzzer=$1 seeds=$2 seconds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec_log="$work/log"
"$fuzzer" -max_total_time="$seconds" -seed=1 -max_len=4096 -rss_limit_mb=4096 \
  -artifact_prefix="$work/" "$@" "$work" "$seeds" >"$exec_log" 2>&1 || {
  tail -n 60 "$exec_log"
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
    [ -e "$f" ] && echo "reproducer: $(od -An -tx1 -v "$f" | tr -d '\n')"
  done
  exit 1
}
tail -n 3 "$exec_log"
