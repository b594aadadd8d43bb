#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time from its
# committed seed corpus; any finding fails the run. FUZZ_SECONDS per target (45
# by default), the whole-run target four times as long (FUZZ_WHOLE_RUN_SECONDS).
# FUZZ_MERGE=1 adds to fuzz/corpus/<target> the inputs found that add coverage.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-45}
whole_run_seconds=${FUZZ_WHOLE_RUN_SECONDS:-$((seconds * 4))}
dir=build/fuzz
bash scripts/install_deps.sh build fuzz
targets="fuzz_response_reader fuzz_keys fuzz_record_scan fuzz_voice_files fuzz_params fuzz_whole_run"
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON \
  -DKORVA_WERROR=ON -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j"${JOBS:-2}" --target $targets

# The named whole-run seeds transcribe the end-to-end runs; each must still end
# as written down, or the fuzzer would be mutating runs that no longer get far.
seeds_ok=1
while read -r name expected; do
  got=$(cd "$dir" && WHOLE_RUN_SHOW=1 ./fuzz/fuzz_whole_run "$root/fuzz/corpus/fuzz_whole_run/$name" 2>&1 |
    sed -n 's/^==== ran: //p' | head -1)
  if [ "$got" != "$expected" ]; then
    echo "seed $name: expected \"$expected\", got \"$got\""
    seeds_ok=0
  fi
done <fuzz/whole_run/seed_outcomes.txt
[ "$seeds_ok" = 1 ] || { echo "the whole-run seeds no longer end as they should"; exit 1; }
echo "-- the $(wc -l <fuzz/whole_run/seed_outcomes.txt) named whole-run seeds end as written down"

# Inputs are kept as small as their target needs: longer ones buy nothing but time.
max_len() {
  case $1 in
    fuzz_keys | fuzz_params) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

for t in $targets; do
  time=$seconds
  [ "$t" = fuzz_whole_run ] && time=$whole_run_seconds
  work=$(mktemp -d)
  cp -r fuzz/corpus/"$t"/. "$work"/ 2>/dev/null || true
  echo "-- $t for ${time}s"
  log=$(mktemp)
  status=0
  # Paths are absolute: the whole-run target works in a directory of its own.
  (cd "$dir" && ./fuzz/"$t" -max_total_time="$time" -max_len="$(max_len "$t")" -timeout=30 \
     -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$root/$dir/" "$work" \
     >"$log" 2>&1) || status=$?
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|SUMMARY|ERROR:|==== whole run" \
    "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -80 "$log"
    echo "fuzzing found a fault in $t (the input is in $dir/)"
    exit 1
  fi
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    # Only what adds coverage joins the committed corpus.
    (cd "$dir" && ./fuzz/"$t" -merge=1 -max_len="$(max_len "$t")" -timeout=30 -rss_limit_mb=4096 \
       "$root/fuzz/corpus/$t" "$work" >/dev/null 2>&1)
    echo "corpus of $t: $(ls "fuzz/corpus/$t" | wc -l) inputs, $(du -sh "fuzz/corpus/$t" | cut -f1)"
  fi
  rm -f "$log"
  rm -rf "$work"
done
