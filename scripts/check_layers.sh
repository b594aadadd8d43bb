#!/usr/bin/env bash
# Fails on an include that goes against the layers: each folder may include
# only the folders of its row below (its own folder always). Includes are
# written from the top of the tree ("korva/modem/serial_ops.h"); a name without a
# folder is one of the file's own folder, and "../" is never allowed.
# A folder with C++ sources but no row fails too: a new folder gets a row.
set -euo pipefail
cd "$(dirname "$0")/.."

korva="korva/core korva/modem korva/voice korva/call korva/verify korva/flows korva/run"
# korva-dispatch's rooms along an alert's way, the lowest first; main.cpp
# and serve.cpp sit on top of them in korva-dispatch itself.
d=korva-dispatch
dispatch="$d/base $d/alert $d/http $d/config $d/store $d/health $d/alertmanager $d/worker $d/api"
dispatch="$dispatch $d/commands $d"
product="platform $korva meldrax"
declare -A may_include=(
  [platform]=""
  [korva/core]="platform"
  [korva/modem]="platform korva/core"
  [korva/voice]="platform korva/core"
  [korva/call]="platform korva/core korva/modem korva/voice"
  [korva/verify]="platform korva/core korva/modem korva/voice korva/call"
  [korva/flows]="platform korva/core korva/modem korva/voice korva/call korva/verify"
  [korva/run]="platform $korva"
  [meldrax]="platform"
  [korva-probe]="platform"
  [cli]=""
  [korva-voice]="cli"
  [$d/base]=""
  [$d/alert]="$d/base"
  [$d/http]="$d/base $d/alert"
  [$d/config]="$d/base $d/alert $d/http"
  [$d/store]="$d/base $d/alert $d/config"
  [$d/health]="$d/base $d/alert $d/config $d/store"
  [$d/alertmanager]="$d/base $d/alert $d/config $d/store"
  [$d/worker]="$d/base $d/alert $d/config $d/store $d/health $d/alertmanager"
  [$d/api]="$d/base $d/alert $d/http $d/config $d/store $d/health $d/alertmanager"
  [$d/commands]="cli $d/base $d/alert $d/http $d/config $d/store"
  [$d]="cli $dispatch"
  [vmodem]=""
  [tests/support]="$product vmodem $dispatch"
  [tests/vmodem]="vmodem tests/support"
  [tests/korva-voice]="korva-voice korva/voice tests/support"
  [tests/korva-dispatch]="$dispatch tests/support vmodem"
  [tests]="*"
  [fuzz]="*"
  [bench]="*"
)

# The row of a path: KORVA's layers, korva-dispatch's rooms and the test
# folders above by their own two levels, else the top folder.
folder_of() {
  case $1 in
    korva/*/* | korva-dispatch/*/*) echo "${1%/*}" | cut -d/ -f1-2 ;;
    tests/support/* | tests/vmodem/* | tests/korva-voice/* | tests/korva-dispatch/*)
      echo "$1" | cut -d/ -f1-2 ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

failures=0
while IFS= read -r file; do
  from=$(folder_of "$file")
  if [ -z "$from" ] || [ -z "${may_include[$from]+set}" ]; then
    echo "$file: the folder '${from:-.}' has no row in scripts/check_layers.sh"
    failures=$((failures + 1))
    continue
  fi
  allowed=" ${may_include[$from]} $from "
  while IFS=: read -r line target; do
    if [[ $target == *../* ]]; then
      echo "$file:$line: includes \"$target\" by a relative path"
      failures=$((failures + 1))
      continue
    fi
    to=$(folder_of "$target")
    # Only the folders of the table are checked; others are outside libraries.
    [ -n "$to" ] && [ -n "${may_include[$to]+set}" ] || continue
    [ "${may_include[$from]}" = "*" ] && continue
    if [[ $allowed != *" $to "* ]]; then
      echo "$file:$line: $from may not include \"$target\""
      failures=$((failures + 1))
    fi
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" |
             sed -E 's/^([0-9]+):.*"([^"]+)"$/\1:\2/')
done < <(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.cc')

if [ "$failures" -gt 0 ]; then
  echo "layer check: $failures include(s) against the layers"
  exit 1
fi
echo "layer check: every include follows the layers"
