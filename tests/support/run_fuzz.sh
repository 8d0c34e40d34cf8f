#!/bin/sh
# Runs a fuzz target for a bounded time from its seed corpus, into a scratch
# corpus so that the source tree stays as it is. libFuzzer
# draws each run's seed (and each job's, with -jobs=N) itself, so that
# parallel jobs and successive runs explore different inputs; the seed is
# in the log that a failure prints.
# usage: run_fuzz.sh FUZZER SEED_DIR SECONDS [libFuzzer options...]
set -eu
fuzzer=$(realpath "$1") seeds=$(realpath "$2") seconds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir corpus
exec_log="$work/log"
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
  -artifact_prefix="$work/" "$@" corpus "$seeds" >"$exec_log" 2>&1 || {
  grep -h "Seed:" "$exec_log" fuzz-*.log 2>/dev/null || true
  tail -n 60 "$exec_log"
  for log in fuzz-*.log; do [ -e "$log" ] && tail -n 40 "$log"; done
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$f" ] && echo "reproducer: $(od -An -tx1 -v "$f" | tr -d '\n')"
  done
  exit 1
}
grep -h "Seed:" "$exec_log"
tail -n 3 "$exec_log"
