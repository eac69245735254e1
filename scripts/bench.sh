#!/usr/bin/env bash
# Builds the default tree and runs every benchmark program in it. Each one
# prints its figures as ratios against a baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
status=0
shopt -s nullglob
for bench in build/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" || status=1
done
exit $status
