#!/usr/bin/env bash
# Builds korva-voice's audio libraries (libsndfile, libsoxr) for Windows:
# static, with the mingw-w64 compiler, from the distribution's own source
# packages. The sources come through apt, which checks them against the signed
# Release files of the machine's Debian archives, from a source list of this
# script's own: the system's configuration is left as it is.
#
# Usage: scripts/windows_deps.sh DEPS_DIR
# Installs into DEPS_DIR (include/, lib/, lib/pkgconfig/). A stamp naming the
# source versions makes a second run return at once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
deps=$(mkdir -p "${1:?deps directory}" && cd "$1" && pwd)
packages=(libsndfile libsoxr)
# Raised whenever the build options below change, so that a cached build is redone.
recipe=1

if [ -f "$deps/stamp" ] && [ "$(cat "$deps/stamp")" = "recipe $recipe: ${packages[*]}" ]; then
  echo "Windows audio libraries: cached in $deps"
  exit 0
fi
start=$(date +%s)
bash "$(dirname "$0")/install_deps.sh" windows

# Source entries for the machine's Debian archives, with their keys: the
# binary entries of the system's lists turned into source entries.
apt_dir=$deps/apt
rm -rf "$apt_dir" "$deps"/{src,build,include,lib,share,doc,stamp}
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/sources.list.d" "$deps/src"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # One stanza per blank-line-separated paragraph; only Debian's own archives.
  awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian\.org/' "$f" |
    sed -E 's/^Types:.*/Types: deb-src/' >"$apt_dir/sources.list.d/$(basename "$f")"
done
: >"$apt_dir/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E '^deb[[:space:]].*debian\.org' "$f" | sed -E 's/^deb[[:space:]]/deb-src /' \
    >>"$apt_dir/sources.list" || true
done
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root" -qq)
apt-get "${apt_options[@]}" update
(cd "$deps/src" && apt-get "${apt_options[@]}" source "${packages[@]}" >/dev/null)

toolchain=$root/cmake/mingw-w64.cmake
common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF -DCMAKE_POLICY_DEFAULT_CMP0077=NEW)
build() {  # source_dir build_name cmake_options...
  local src=$1 name=$2
  shift 2
  cmake -S "$src" -B "$deps/build/$name" "${common[@]}" "$@" >"$deps/build-$name.log" 2>&1 &&
    cmake --build "$deps/build/$name" -j"${JOBS:-2}" >>"$deps/build-$name.log" 2>&1 &&
    cmake --install "$deps/build/$name" >>"$deps/build-$name.log" 2>&1 || {
    echo "building $name for Windows failed; the end of $deps/build-$name.log:" >&2
    tail -30 "$deps/build-$name.log" >&2
    exit 1
  }
}
# The formats built into the library itself (WAV, AIFF, AU, CAF, ...): the
# external codecs (FLAC, Ogg, Opus, MPEG) are left out.
build "$(ls -d "$deps"/src/libsndfile-*/)" sndfile -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF \
  -DINSTALL_PKGCONFIG_MODULE=ON -DINSTALL_MANPAGES=OFF
soxr_src=$(ls -d "$deps"/src/libsoxr-*)
build "$soxr_src" soxr -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF
# The library installs no pkg-config file on Windows: korva-voice finds it by this one.
cat >"$deps/lib/pkgconfig/soxr.pc" <<EOF
prefix=$deps
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: ${soxr_src##*-}
Libs: -L\${libdir} -lsoxr
Cflags: -I\${includedir}
EOF
rm -rf "$deps/build" "$apt_dir/cache"
echo "recipe $recipe: ${packages[*]}" >"$deps/stamp"
echo "Windows audio libraries built in $(($(date +%s) - start)) s into $deps"
