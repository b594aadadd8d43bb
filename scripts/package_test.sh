#!/usr/bin/env bash
# Builds the Release programs with GCC and with Clang, warnings as errors, then
# makes the Debian package from the GCC build, installs it, runs every
# installed program's --version, finds every installed manual page with
# `man -w`, checks that korva and meldrax need only the C library, and removes
# the package again. Programs not built in this tree are not in the package
# and are not looked for. JOBS sets the parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}

need=()
command -v clang++ >/dev/null || need+=(clang)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v man >/dev/null || need+=(man-db)
command -v gzip >/dev/null || need+=(gzip)
command -v objdump >/dev/null || need+=(binutils)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

for compiler in gcc clang; do
  dir=$root/build/package-$compiler
  if [ $compiler = gcc ]; then cc=gcc cxx=g++; else cc=clang cxx=clang++; fi
  echo "-- Release build with $cxx, warnings as errors"
  CC=$cc CXX=$cxx cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVA_WERROR=ON \
    -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
done

dir=$root/build/package-gcc
rm -f "$dir"/korva_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/korva_*.deb)
version=$(dpkg-deb -f "$deb" Version)
echo "-- $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"

# Container images often leave manual pages out of every package; not this one.
dpkg --path-include='/usr/share/man/man1/*' --path-include='/usr/share/doc/korva/*' -i "$deb" \
  >/dev/null
trap 'dpkg -r korva >/dev/null' EXIT

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

programs=$(dpkg -L korva | grep '^/usr/bin/.' || true)
for required in /usr/bin/korva /usr/bin/meldrax; do
  grep -qx "$required" <<<"$programs" || fail "$required is not in the package"
done
for program in $programs; do
  name=$(basename "$program")
  answer=$("$program" --version) || fail "$name --version exits with $?"
  [ "$answer" = "$name $version" ] || fail "$name --version says '$answer'"
  man -w "$name" >/dev/null || fail "no manual page for $name"
done
pages=$(dpkg -L korva | grep '^/usr/share/man/man1/.' || true)
for page in $pages; do
  name=$(basename "$page" .gz)
  found=$(man -w "${name%.1}") || true
  [ "$found" = "$page" ] || fail "man -w ${name%.1} finds '$found', not $page"
done
for name in korva meldrax; do
  extra=$(objdump -p "/usr/bin/$name" | awk '/NEEDED/ {print $2}' |
    grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' || true)
  [ -z "$extra" ] || fail "$name needs more than the C library: $extra"
done
[ -f /usr/share/doc/korva/copyright ] || fail "the package carries no copyright file"

echo "-- checked: $(echo $programs | wc -w) programs, $(echo $pages | wc -w) manual pages"
if [ $failures -ne 0 ]; then
  echo "package test: $failures failures"
  exit 1
fi
echo "package test passed"
