#!/usr/bin/env bash
# Builds the Release programs with GCC and with Clang, warnings as errors, then
# makes the Debian package from the GCC build, installs it into a throwaway
# root, runs every installed program's --version, finds every installed manual
# page with `man -w`, and checks that korva and meldrax need only the C library. Programs not built in this tree are not in the package
# and are not looked for. JOBS sets the parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}

bash scripts/install_deps.sh build voice dispatch package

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

# Installed into a throwaway root with its own package database, never over
# what the machine has installed.
inst=$(mktemp -d /tmp/korva-package-XXXXXX)
trap 'rm -rf "$inst"' EXIT
admin=$inst/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/status"
pkg() { dpkg --root="$inst" --admindir="$admin" --force-not-root --force-depends "$@"; }
# Container images often leave manual pages out of every package; not this one.
# Its dependencies are not in that root: dpkg's complaints about them go to a log.
pkg --path-include="/usr/share/man/man1/*" --path-include="/usr/share/doc/korva/*" -i "$deb" \
  >"$inst/dpkg.log" 2>&1 || { cat "$inst/dpkg.log"; exit 1; }

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

programs=$(pkg -L korva | grep '^/usr/bin/.' || true)
for required in /usr/bin/korva /usr/bin/meldrax; do
  grep -qx "$required" <<<"$programs" || fail "$required is not in the package"
done
manpath=$inst/usr/share/man
for program in $programs; do
  name=$(basename "$program")
  answer=$("$inst$program" --version) || fail "$name --version exits with $?"
  [ "$answer" = "$name $version" ] || fail "$name --version says '$answer'"
  man -M "$manpath" -w "$name" >/dev/null || fail "no manual page for $name"
done
pages=$(pkg -L korva | grep '^/usr/share/man/man1/.' || true)
for page in $pages; do
  name=$(basename "$page" .gz)
  found=$(man -M "$manpath" -w "${name%.1}") || true
  [ "$found" = "$inst$page" ] || fail "man -w ${name%.1} finds '$found', not $inst$page"
done
for name in korva meldrax; do
  extra=$(objdump -p "$inst/usr/bin/$name" | awk '/NEEDED/ {print $2}' |
    grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' || true)
  [ -z "$extra" ] || fail "$name needs more than the C library: $extra"
done
[ -f "$inst/usr/share/doc/korva/copyright" ] || fail "the package carries no copyright file"

echo "-- checked: $(echo $programs | wc -w) programs, $(echo $pages | wc -w) manual pages"
if [ $failures -ne 0 ]; then
  echo "package test: $failures failures"
  exit 1
fi
echo "package test passed"
