#!/usr/bin/env bash
# Builds the default tree and runs every benchmark program in it, then the
# node benchmark of collaboration rooms. Each one prints its figures as
# ratios against a baseline measured in the same run.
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
# The room client's benchmarks run under node, on the page libraries that the
# build installed.
echo "== bench_collab_room.mjs"
node bench/bench_collab_room.mjs || status=1
exit $status
