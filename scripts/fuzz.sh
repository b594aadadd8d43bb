#!/usr/bin/env bash
# CI's fuzz stage, the same work on every machine: builds the fuzz targets with
# clang, checks that the named whole-run seeds still end as written down, then
# runs every target over its whole committed corpus followed by a fixed number
# of mutations from a fixed seed. Any finding fails the run.
#
# FUZZ_SEED (1) is the mutations' seed. FUZZ_RUNS overrides the mutations per
# target: one number for every target, or "target=N ..." for some. Open-ended,
# randomly seeded fuzzing is scripts/fuzz_explore.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/fuzz_common.sh
source scripts/fuzz_common.sh
seed=${FUZZ_SEED:-1}

# Mutations after the corpus, chosen so that each target takes some 10 s on
# one core (the whole-run target some 70 s): about two minutes in all.
default_runs() {
  case $1 in
    fuzz_response_reader) echo 200000 ;;
    fuzz_keys) echo 120000 ;;
    fuzz_record_scan) echo 2000000 ;;
    fuzz_voice_files) echo 60000 ;;
    fuzz_params) echo 130000 ;;
    fuzz_whole_run) echo 50000 ;;
  esac
}

runs_of() {
  local t=$1 runs
  runs=$(default_runs "$t")
  case ${FUZZ_RUNS:-} in
    '') ;;
    *=*)
      for pair in $FUZZ_RUNS; do
        [ "${pair%%=*}" = "$t" ] && runs=${pair#*=}
      done
      ;;
    *) runs=$FUZZ_RUNS ;;
  esac
  echo "$runs"
}

started=$(date +%s.%N)
fuzz_build
echo "-- build: $(fuzz_since "$started") s"

# The named whole-run seeds transcribe the end-to-end runs; each must still end
# as written down, or the fuzzer would be mutating runs that no longer get far.
phase=$(date +%s.%N)
seeds_ok=1
while read -r name expected; do
  got=$(cd "$fuzz_dir" && WHOLE_RUN_SHOW=1 ./fuzz/fuzz_whole_run \
    "$fuzz_root/fuzz/corpus/fuzz_whole_run/$name" 2>&1 | sed -n 's/^==== ran: //p' | head -1)
  if [ "$got" != "$expected" ]; then
    echo "seed $name: expected \"$expected\", got \"$got\""
    seeds_ok=0
  fi
done <fuzz/whole_run/seed_outcomes.txt
[ "$seeds_ok" = 1 ] || { echo "the whole-run seeds no longer end as they should"; exit 1; }
echo "-- the $(wc -l <fuzz/whole_run/seed_outcomes.txt) named whole-run seeds end as written down:" \
  "$(fuzz_since "$phase") s"

# What the whole-run target keeps depends a little on where the system places
# the process's memory (its coverage counts how deep the stack went, among
# others); with the addresses randomised two runs part ways after a while.
# Where the system lets a process fix them, the runs repeat exactly.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fuzz_wrap=(setarch "$(uname -m)" -R)
  echo "-- address randomisation off: the runs repeat exactly"
else
  echo "-- address randomisation stays on: the whole-run target may keep other inputs from run to run"
fi

running=$(date +%s.%N)
for t in $fuzz_targets; do
  phase=$(date +%s.%N)
  # libFuzzer counts the corpus's inputs (and one empty input) among its runs.
  corpus=$(find "fuzz/corpus/$t" -type f | wc -l)
  mutations=$(runs_of "$t")
  echo "-- $t: its $corpus corpus inputs, then $mutations mutations from seed $seed"
  # The mutations' new inputs go to a scratch copy; the committed corpus stays as it is.
  work=$(mktemp -d)
  cp -r fuzz/corpus/"$t"/. "$work"/
  log=$(mktemp)
  status=0
  # Mutations from the operands of the target's comparisons would follow the
  # addresses it compares, which differ from run to run; a reload would
  # depend on the clock. Both are off so that a seed always means the same inputs.
  fuzz_run "$t" "$log" -seed="$seed" -runs=$((corpus + 1 + mutations)) \
    -use_cmp=0 -reload=0 "$work" || status=$?
  fuzz_report "$t" "$log" "$status" || exit 1
  echo "-- $t: $(fuzz_since "$phase") s"
  rm -f "$log"
  rm -rf "$work"
done
echo "-- fuzzing: $(fuzz_since "$running") s; the whole stage: $(fuzz_since "$started") s"
