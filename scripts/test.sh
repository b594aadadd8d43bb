#!/usr/bin/env bash
# Checks the layers, builds everything and runs every test: the plain build, the address and
# undefined-behaviour sanitizer build, the thread sanitizer build of the tests
# that touch the interrupt thread, the Release builds with GCC and Clang and the
# Debian package (scripts/package_test.sh), and a bounded run of every fuzz target.
# KORVA_QUICK=1 runs the plain build only; FUZZ_SECONDS sets each target's time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install_deps.sh

echo "== layers"
bash scripts/check_layers.sh

jobs=${JOBS:-2}
ctest_jobs=${CTEST_JOBS:-6}   # the end-to-end tests sleep most of their time

build_and_test() {  # dir, ctest args, cmake args...
  local dir=$1 ctest_args=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$ctest_jobs" $ctest_args)
}

echo "== plain build"
build_and_test build/release ""

if [ "${KORVA_QUICK:-0}" = 1 ]; then exit 0; fi

echo "== address and undefined-behaviour sanitizers"
build_and_test build/asan "" -DKORVA_SANITIZE=ON -DKORVA_BENCH=OFF

echo "== thread sanitizer (interrupt thread)"
build_and_test build/tsan "-L interrupt" -DKORVA_TSAN=ON -DKORVA_BENCH=OFF

if [ -x scripts/package_test.sh ]; then
  echo "== Release builds with GCC and Clang, the Debian package"
  bash scripts/package_test.sh
fi
if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  bash scripts/fuzz.sh
fi
if [ -x scripts/windows_test.sh ]; then
  echo "== Windows build under Wine"
  bash scripts/windows_test.sh
fi
