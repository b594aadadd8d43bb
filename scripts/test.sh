#!/usr/bin/env bash
# Checks the layers, builds everything and runs every test, stage by stage:
# the plain build with all unit and end-to-end tests, the address and
# undefined-behaviour sanitizer build, the thread sanitizer build of the tests
# that touch the interrupt thread, the Release builds with GCC and Clang and the
# Debian package (scripts/package_test.sh), a bounded run of every fuzz target
# (scripts/fuzz.sh) and the Windows build under Wine (scripts/windows_test.sh).
# Every stage must run: a stage that cannot start fails the whole run. The
# environment switches are listed in docs/environment.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install_deps.sh

cores=$(nproc 2>/dev/null || echo 2)
export JOBS=${JOBS:-$cores}
# The end-to-end tests sleep through the modem's pauses most of their time.
ctest_jobs=${CTEST_JOBS:-$((cores * 3))}

stage_start=$(date +%s)
stage() {  # name: reports the time of the stage before, then starts the next
  local now
  now=$(date +%s)
  [ -z "${stage_name:-}" ] || echo "== $stage_name took $((now - stage_start)) s"
  stage_name=$1
  stage_start=$now
  [ -z "$stage_name" ] || echo "== $stage_name"
}

build_and_test() {  # dir, ctest args, targets (empty: all), cmake args...
  local dir=$1 ctest_args=$2 targets=$3
  shift 3
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_WERROR=ON "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"$JOBS" ${targets:+--target $targets}
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j"$ctest_jobs" $ctest_args)
}

stage layers
bash scripts/check_layers.sh

stage "plain build"
build_and_test build/release "" ""

if [ "${KORVA_QUICK:-0}" = 1 ]; then
  stage ""
  exit 0
fi

stage "address and undefined-behaviour sanitizers"
build_and_test build/asan "" "" -DKORVA_SANITIZE=ON -DKORVA_BENCH=OFF

stage "thread sanitizer (interrupt thread)"
# Only the tests labelled "interrupt" run here, so only they are built.
build_and_test build/tsan "-L interrupt" \
  tests_interrupt \
  -DKORVA_TSAN=ON -DKORVA_BENCH=OFF

stage "Release builds with GCC and Clang, the Debian package"
bash scripts/package_test.sh

stage fuzzing
bash scripts/fuzz.sh

stage "Windows build under Wine"
bash scripts/windows_test.sh
stage ""
