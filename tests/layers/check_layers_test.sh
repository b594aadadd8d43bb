#!/usr/bin/env bash
# Runs scripts/check_layers.sh on small trees in a scratch git repository:
# each case is one file and its include, the exit code and the words the
# script must print.
set -uo pipefail
script=${1:?usage: check_layers_test.sh PATH/TO/check_layers.sh}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# file | include | exit code | words expected in the output
cases=(
  'korva-dispatch/store/alert_store.h|korva-dispatch/alert/alert.h|0|every include follows the layers'
  'korva-dispatch/main.cpp|korva-dispatch/worker/worker.h|0|every include follows the layers'
  'korva-dispatch/worker/worker.cpp|alert.h|0|every include follows the layers'
  'korva-dispatch/alert/alert.h|korva-dispatch/store/db.h|1|korva-dispatch/alert/alert.h:1: korva-dispatch/alert may not include "korva-dispatch/store/db.h"'
  'korva-dispatch/store/db.h|korva-dispatch/worker/worker.h|1|korva-dispatch/store may not include "korva-dispatch/worker/worker.h"'
  'korva-dispatch/config/serve_options.h|korva-dispatch/serve.h|1|korva-dispatch/config may not include "korva-dispatch/serve.h"'
  'korva-dispatch/store/db.h|../alert/alert.h|1|includes "../alert/alert.h" by a relative path'
  'korva-dispatch/cellar/x.cpp|korva-dispatch/base/log.h|1|the folder '\''korva-dispatch/cellar'\'' has no row'
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file include code words <<<"$entry"
  repo="$scratch/repo"
  rm -rf "$repo"
  mkdir -p "$repo/scripts" "$repo/$(dirname "$file")"
  cp "$script" "$repo/scripts/check_layers.sh"
  printf '#include "%s"\n' "$include" >"$repo/$file"
  git -C "$repo" init -q && git -C "$repo" add -A
  output=$(bash "$repo/scripts/check_layers.sh" 2>&1)
  got=$?
  if [ "$got" != "$code" ] || [[ $output != *"$words"* ]]; then
    echo "FAIL: $file including \"$include\": exit $got (want $code), output:"
    echo "$output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all ${#cases[@]} layer cases pass"
exit $((failures > 0))
