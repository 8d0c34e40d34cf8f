#!/bin/sh
# Runs a fuzz target for a bounded time from its seed corpus, into a scratch
# corpus so that the source tree stays as it is. Each run takes a fresh
# random seed (libFuzzer's own choice) and prints it; to repeat a run, pass
# the seed it printed as -seed=N.
# usage: run_fuzz.sh FUZZER SEED_DIR SECONDS [libFuzzer options...]
set -eu
fuzzer=$1 seeds=$2 seconds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec_log="$work/log"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
  -artifact_prefix="$work/" "$@" "$work" "$seeds" >"$exec_log" 2>&1 || status=$?
grep -m1 'INFO: Seed:' "$exec_log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$exec_log"
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$f" ] && echo "reproducer: $(od -An -tx1 -v "$f" | tr -d '\n')"
  done
  exit 1
fi
tail -n 3 "$exec_log"
