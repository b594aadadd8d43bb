#!/usr/bin/env bash
# Cross-builds the Windows programs korva.exe, meldrax.exe, korva-probe.exe and
# korva-voice.exe, statically linked, with the mingw-w64 compiler (installed
# when missing), together with the Windows platform tests. The programs are built into <build dir>/bin, and
# packed with README-windows.txt into <build dir>/korva-<version>-windows-x64.zip.
# korva-voice's audio libraries are built first into <build dir>/deps, once
# (scripts/windows_deps.sh).
# WIN_BUILD_DIR sets the build directory (default build/windows), JOBS the
# parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${WIN_BUILD_DIR:-$root/build/windows}

bash scripts/install_deps.sh windows

bash scripts/windows_deps.sh "$dir/deps"
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKORVA_WERROR=ON -DKORVA_REQUIRE_ALL=ON \
  -DKORVA_WINDOWS_DEPS="$dir/deps" >/dev/null
cmake --build "$dir" -j"${JOBS:-2}"
echo "Windows programs:" "$dir"/bin/*.exe
# The zip of the programs with a short text on running them.
rm -f "$dir"/korva-*.zip
(cd "$dir" && cpack -G ZIP >/dev/null)
echo "Windows zip: $(ls "$dir"/korva-*.zip)"
