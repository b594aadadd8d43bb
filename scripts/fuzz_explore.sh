#!/usr/bin/env bash
# Open-ended fuzzing, not run by CI: every target (or those named as
# arguments) for a bounded time from its committed corpus, with a random seed
# (printed, so that a run can be repeated with FUZZ_SEED). A finding stops the
# run and leaves its input in build/fuzz/; docs/testing.md says how a finding
# becomes a seed. FUZZ_MERGE=1 adds to fuzz/corpus/<target> the new inputs
# that add coverage.
#
# FUZZ_SECONDS per target (300), the whole-run target FUZZ_WHOLE_RUN_SECONDS
# (four times as long).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/fuzz_common.sh
source scripts/fuzz_common.sh
seconds=${FUZZ_SECONDS:-300}
whole_run_seconds=${FUZZ_WHOLE_RUN_SECONDS:-$((seconds * 4))}
targets=${*:-$fuzz_targets}

fuzz_build
for t in $targets; do
  case " $fuzz_targets " in
    *" $t "*) ;;
    *) echo "no fuzz target $t (targets: $fuzz_targets)"; exit 2 ;;
  esac
done

for t in $targets; do
  time=$seconds
  [ "$t" = fuzz_whole_run ] && time=$whole_run_seconds
  seed=${FUZZ_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
  work=$(mktemp -d)
  cp -r fuzz/corpus/"$t"/. "$work"/
  echo "-- $t for ${time}s from seed $seed"
  log=$(mktemp)
  status=0
  fuzz_run "$t" "$log" -seed="$seed" -max_total_time="$time" "$work" || status=$?
  fuzz_report "$t" "$log" "$status" || exit 1
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    # Only what adds coverage joins the committed corpus.
    fuzz_run "$t" /dev/null -merge=1 "$fuzz_root/fuzz/corpus/$t" "$work"
    echo "corpus of $t: $(find "fuzz/corpus/$t" -type f | wc -l) inputs, $(du -sh "fuzz/corpus/$t" | cut -f1)"
  fi
  rm -f "$log"
  rm -rf "$work"
done
