#!/usr/bin/env bash
# Fails on an include that goes against the layers: each folder may include
# only the folders of its row below (its own folder always). Includes are
# written from the top of the tree ("modem/serial_ops.h"); a name without a
# folder is one of the file's own folder, and "../" is never allowed.
# A folder with C++ sources but no row fails too: a new folder gets a row.
set -euo pipefail
cd "$(dirname "$0")/.."

product="platform core modem voice call verify flows run converter"
declare -A may_include=(
  [platform]=""
  [core]="platform"
  [modem]="platform core"
  [voice]="platform core"
  [call]="platform core modem voice"
  [verify]="platform core modem voice call"
  [flows]="platform core modem voice call verify"
  [run]="platform core modem voice call verify flows"
  [converter]="platform"
  [tools/vmodem]=""
  [tools/vmodem/tests]="tools/vmodem testing"
  [testing]="$product tools/vmodem"
  [korva-probe]="platform"
  [korva-voice]=""
  [korva-voice/tests]="korva-voice voice testing"
  [korva-dispatch]=""
  [korva-dispatch/tests]="korva-dispatch testing tools/vmodem"
  [tests]="*"
  [fuzz]="*"
  [bench]="*"
)

# The row of a path: the virtual modem and its tests by their own, else the top folder.
folder_of() {
  case $1 in
    tools/vmodem/tests/*) echo tools/vmodem/tests ;;
    tools/vmodem | tools/vmodem/*) echo tools/vmodem ;;
    korva-voice/tests/*) echo korva-voice/tests ;;
    korva-dispatch/tests/*) echo korva-dispatch/tests ;;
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
