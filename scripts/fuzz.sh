#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time from its
# committed seed corpus; any finding fails the run. FUZZ_SECONDS per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON \
  -DKORVA_WERROR=ON -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF >/dev/null
cmake --build "$dir" -j"${JOBS:-2}" --target fuzz_response_reader fuzz_keys fuzz_record_scan \
  fuzz_voice_files fuzz_params
for t in fuzz_response_reader fuzz_keys fuzz_record_scan fuzz_voice_files fuzz_params; do
  work=$(mktemp -d)
  cp -r fuzz/corpus/"$t"/. "$work"/ 2>/dev/null || true
  echo "-- $t for ${seconds}s"
  log=$(mktemp)
  status=0
  (cd "$dir" && ./fuzz/"$t" -max_total_time="$seconds" -max_len=4096 -timeout=30 \
     -rss_limit_mb=4096 -print_final_stats=1 "$work" >"$log" 2>&1) || status=$?
  grep -E "stat::number_of_executed_units|SUMMARY|ERROR" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -50 "$log"
    echo "fuzzing found a fault in $t"
    exit 1
  fi
  rm -f "$log"
  rm -rf "$work"
done
