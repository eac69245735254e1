#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# over its seed corpus in fuzz/corpus/<target>/ for a fixed number of inputs
# from a fixed seed, so that a run's outcome does not change from one run to
# the next; a time bound caps each run all the same. A crash fails the run,
# and the input that caused it is kept under build-fuzz/artifacts/<target>/
# and printed in base64.
#   scripts/fuzz.sh [runs per target]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-fuzz
targets=(json_reader mcp_line compile_log synctex_output annotation_list edit_blocks stream_readers)
# Inputs per target, about ten seconds' worth each here; the time bound
# below is only a guard and is not meant to be reached.
declare -A runs_of=([json_reader]=100000 [mcp_line]=40000 [compile_log]=150000 [synctex_output]=100000 [annotation_list]=100000 [edit_blocks]=25000 [stream_readers]=30000)

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON \
  -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_BUILD_WEB=OFF >/dev/null
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
for t in "${targets[@]}"; do
  work="$dir/fuzz-work/$t"
  artifacts="$dir/artifacts/$t"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work/tmp" "$work/new" "$artifacts"
  runs="${1:-${runs_of[$t]}}"
  echo "fuzz: $t, $runs inputs"
  # New inputs go to the work folder; the seeds in the repository stay as they are.
  if ! TMPDIR="$PWD/$work/tmp" "$dir/fuzz/fuzz_$t" -seed=1 -runs="$runs" -max_total_time=60 -max_len=65536 -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work/new" "fuzz/corpus/$t" >"$work.log" 2>&1; then
    failed=1
    tail -n 60 "$work.log"
    for f in "$artifacts"/*; do
      [ -f "$f" ] || continue
      echo "fuzz: $t failed on $f (base64 below)"
      base64 "$f"
    done
  else
    grep -E "^stat::number_of_executed_units|^Done" "$work.log" || true
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed" >&2
  exit 1
fi
echo "fuzz: every target ran clean"
