#!/usr/bin/env bash
# Shows that a missing library cannot leave a part out in silence: each case
# hides one library from the configure (as if it were not installed) and
# expects KORVA_REQUIRE_ALL=ON to fail naming the package, and a quick build
# without it to go on, leaving the part out with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each case hides a library from the configure, by CMake's
# CMAKE_DISABLE_FIND_PACKAGE_<name> or, for what pkg-config finds, by an empty
# pkg-config path: then the package named must be in the error.
# hidden      Debian package named   part left out
cases="fmt        libfmt-dev            korva-dispatch
CLI11         libcli11-dev          cli_grammar_lib
GTest         libgtest-dev          the tests
pkg-config    libsndfile1-dev       korva-voice"

configure() {  # hidden build-dir cmake-args...
  local hidden=$1 dir=$2
  shift 2
  if [ "$hidden" = pkg-config ]; then
    PKG_CONFIG_LIBDIR=$work/nothing PKG_CONFIG_PATH= cmake -S "$root" -B "$dir" -DKORVA_BENCH=OFF "$@"
  else
    cmake -S "$root" -B "$dir" -DKORVA_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_"$hidden"=ON "$@"
  fi
}

failures=0
n=0
while read -r hidden package part; do
  n=$((n + 1))
  out=$work/$n.log
  if configure "$hidden" "$work/$n-all" -DKORVA_REQUIRE_ALL=ON >"$out" 2>&1; then
    echo "FAILED: without $hidden, KORVA_REQUIRE_ALL=ON configures"
    failures=$((failures + 1))
  elif ! grep -q "$package" "$out"; then
    echo "FAILED: without $hidden, the error does not name $package:"
    cat "$out"
    failures=$((failures + 1))
  fi
  if ! configure "$hidden" "$work/$n-quick" >"$out" 2>&1; then
    echo "FAILED: without $hidden, a quick build does not configure:"
    cat "$out"
    failures=$((failures + 1))
  elif ! grep -q "$part left out: needs .*$package" "$out"; then
    echo "FAILED: without $hidden, the quick build does not say that $part is left out:"
    cat "$out"
    failures=$((failures + 1))
  fi
done <<<"$cases"
if [ "$failures" -gt 0 ]; then
  echo "require-all check: $failures failures"
  exit 1
fi
echo "require-all check: every hidden package fails KORVA_REQUIRE_ALL by name, and a quick build goes on"
