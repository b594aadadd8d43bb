#!/usr/bin/env bash
# Checks the layers, builds everything and runs every test: the plain build
# (GCC, Release) with all unit and end-to-end tests, the Clang build with the
# address and undefined-behaviour sanitizers (unit tests and a share of the
# end-to-end ones), the thread sanitizer build of the tests that touch the
# interrupt thread, the Debian packages made from the plain build
# (scripts/package_test.sh), every fuzz target from its seeds and a bounded,
# reproducible exploration (scripts/fuzz.sh), and the Windows build under Wine
# (scripts/windows_test.sh).
#
# Each stage writes its output to build/ci-logs/STAGE.log, which is printed
# when the stage ends, with its time; the run ends with one line of all stage
# times.
# Every stage must run: a stage that fails or cannot start fails the whole run,
# a missing library fails the configure (KORVA_REQUIRE_ALL), and a test that
# skips itself (a missing server, say) fails its stage. The environment
# switches are listed in docs/environment.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=${KORVA_QUICK:-0}
if [ "$quick" = 1 ]; then
  bash scripts/install_deps.sh
else
  bash scripts/install_deps.sh build voice dispatch package fuzz windows
fi

cores=$(nproc 2>/dev/null || echo 2)
export JOBS=${JOBS:-$cores}
# The end-to-end tests sleep through the modem's pauses most of their time.
ctest_jobs=${CTEST_JOBS:-$((cores * 3))}
export KORVA_REQUIRE_ALL=1
# A compiler cache under the home folder makes a second run on the same
# machine cheaper; every cmake configure below picks it up from here.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  ccache --zero-stats >/dev/null
fi
# The share of the end-to-end tests that also runs under the sanitizers: every
# SANITIZER_E2E_STRIDE-th one, starting at a place the commit decides, so that
# a run decides as the last one did for the same commit and successive commits
# cover them all.
stride=${SANITIZER_E2E_STRIDE:-4}
commit=$(git rev-parse --short=8 HEAD 2>/dev/null || echo 0)
e2e_offset=$((16#${commit:0:8} % stride + 1))

logs=$root/build/ci-logs
rm -rf "$logs"
mkdir -p "$logs"
run_start=$(date +%s)
declare -A pid took
order=()

# Every stage still running is stopped when the run ends early.
stop_all() {
  local p
  for p in "${pid[@]}"; do kill -- -"$p" 2>/dev/null || true; done
}
trap stop_all EXIT

start() {  # name command...: starts a stage in the background, in its own process group
  local name=$1
  shift
  order+=("$name")
  set -m
  (
    begin=$(date +%s)
    # In the background, not under `||`: there `set -e` would be ignored in
    # the stage's own functions, and a failed step would go unnoticed.
    "$@" >"$logs/$name.log" 2>&1 &
    status=0
    wait $! || status=$?
    echo "$status $(($(date +%s) - begin))" >"$logs/$name.result"
    exit "$status"
  ) &
  pid[$name]=$!
  set +m
}

finish() {  # name: waits for a stage, prints its output and time, fails the run on failure
  local name=$1 status seconds
  wait "${pid[$name]}" || true
  unset "pid[$name]"
  read -r status seconds <"$logs/$name.result" 2>/dev/null || { status=1 seconds=?; }
  echo "== $name"
  cat "$logs/$name.log"
  echo "== $name took $seconds s"
  took[$name]=$seconds
  if [ "$status" != 0 ]; then
    echo "== $name FAILED (exit $status); the whole run fails"
    exit 1
  fi
}

stage() {  # name command...: a stage on its own
  start "$@"
  finish "$1"
}

summary() {
  local line="" name
  for name in "${order[@]}"; do line+="${line:+, }$name ${took[$name]:-?} s"; done
  echo "== stage times: $line; whole run $(($(date +%s) - run_start)) s"
}

# ctest in a build folder; a skipped test fails it, since in CI every test must run.
run_ctest() {  # dir ctest-args...
  local dir=$1 status=0
  shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error "$@") >"$dir/ctest.out" 2>&1 || status=$?
  cat "$dir/ctest.out"
  if grep -q '\*\*\*Skipped\|\*\*\*Not Run' "$dir/ctest.out"; then
    echo "skipped tests (each must run in CI):"
    grep '\*\*\*Skipped\|\*\*\*Not Run' "$dir/ctest.out"
    return 1
  fi
  return "$status"
}

clang_build() {  # dir targets cmake-args...: a Clang build, warnings as errors
  local dir=$1 targets=$2
  shift 2
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVA_WERROR=ON \
    -DKORVA_REQUIRE_ALL=ON -DKORVA_BENCH=OFF "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"$JOBS" ${targets:+--target $targets}
}


plain_tests() { run_ctest build/release -j"$ctest_jobs"; }

# The Clang build: the sanitizers, and every warning Clang finds, as errors.
sanitizer_build() { clang_build build/asan "" -DKORVA_SANITIZE=ON; }
sanitizer_tests() {
  # Unit tests all; of those labelled e2e (the real programs on the virtual
  # modem, which plain runs every time) the share chosen above.
  run_ctest build/asan -j"$ctest_jobs" -LE e2e
  echo "-- end-to-end tests under the sanitizers: every ${stride}th from number $e2e_offset"
  run_ctest build/asan -j"$ctest_jobs" -L e2e -I "$e2e_offset,,$stride"
}
# Only the tests labelled "interrupt" run here, so only they are built.
thread_build() { clang_build build/tsan tests_interrupt -DKORVA_TSAN=ON; }
thread_tests() { run_ctest build/tsan -j"$ctest_jobs" -L interrupt; }

compute_builds() {  # the builds the later stages need
  echo "-- Clang build, address and undefined-behaviour sanitizers"
  sanitizer_build
  echo "-- thread sanitizer build"
  thread_build
  echo "-- Windows build"
  bash scripts/windows_build.sh
}

stage layers bash scripts/check_layers.sh
# The configure checks are small; they run beside the plain build.
start "missing libraries" bash scripts/check_require_all.sh
stage "plain build" bash scripts/plain_build.sh
finish "missing libraries"

if [ "$quick" = 1 ]; then
  stage "plain tests" plain_tests
  summary
  exit 0
fi

# The tests with wall-clock windows run with nothing computing beside them:
# beside a compiler, even one at the lowest priority, the far end's keys have
# missed KORVA's entry window on this two-processor machine.
stage "plain tests" plain_tests
stage "sanitizer, thread and Windows builds" compute_builds
stage "sanitizer tests" sanitizer_tests
stage "thread sanitizer tests" thread_tests
stage "Debian packages" bash scripts/package_test.sh
stage fuzzing bash scripts/fuzz.sh
stage "Windows under Wine" bash scripts/windows_test.sh
summary
