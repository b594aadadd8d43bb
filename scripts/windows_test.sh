#!/usr/bin/env bash
# Builds the Windows programs and runs their tests under Wine against the
# virtual modem, next to the same runs of the Linux build (tests/wine/run.sh).
# Installs the cross compiler and Wine when missing. WIN_BUILD_DIR and
# NATIVE_BUILD_DIR set the build directories (default build/windows and the
# plain build, build/release, brought up to date by scripts/plain_build.sh; a
# named NATIVE_BUILD_DIR must hold those programs already).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export WIN_BUILD_DIR=${WIN_BUILD_DIR:-$root/build/windows}
native=${NATIVE_BUILD_DIR:-$root/build/release}

# The native tools and GoogleTest (its sources come with it), the cross
# compiler and Wine.
bash scripts/install_deps.sh build voice dispatch windows

start=$(date +%s)
bash scripts/windows_build.sh
# The zip holds the programs and the text on running them.
zip=$(ls "$WIN_BUILD_DIR"/korva-*.zip)
listing=$(cmake -E tar tf "$zip")
for name in korva.exe meldrax.exe korva-probe.exe korva-voice.exe README-windows.txt LICENSE.txt; do
  grep -q "/$name\$" <<<"$listing" || { echo "$zip lacks $name"; exit 1; }
done
# The Linux programs and the virtual modem: the plain build, unless another
# build was named.
if [ -z "${NATIVE_BUILD_DIR:-}" ]; then
  bash scripts/plain_build.sh korva meldrax vmodem korva-probe korva-voice
fi
echo "builds done in $(($(date +%s) - start)) s"
bash tests/wine/run.sh "$WIN_BUILD_DIR" "$native"
