#!/usr/bin/env bash
# Configures and builds the plain build, build/release: GCC, Release, warnings
# as errors. The one place its settings are written, so that the tests, the
# Debian packages, the Windows comparison runs and the demo all use the same
# build instead of each configuring (and rebuilding) it their own way.
# Usage: scripts/plain_build.sh [TARGET...]   (default: everything)
# KORVA_REQUIRE_ALL=1 makes a missing library a configure error; JOBS sets the
# parallel jobs (default 2). A compiler cache (ccache) is used when installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=$root/build/release
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
require_all=OFF
[ "${KORVA_REQUIRE_ALL:-0}" = 1 ] && require_all=ON
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVA_WERROR=ON \
  -DKORVA_REQUIRE_ALL=$require_all "${launcher[@]}" >/dev/null
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$dir" -j"${JOBS:-2}" "${targets[@]}"
