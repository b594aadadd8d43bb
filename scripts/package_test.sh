#!/usr/bin/env bash
# Makes the Debian packages (korva, korva-voice, korva-dispatch) from the plain
# build, the one the tests ran against (scripts/plain_build.sh: GCC, Release,
# warnings as errors), unpacks them into a throwaway root and checks each: its
# programs' --version, their manual pages with `man -w`, its copyright file,
# its dependencies (korva, meldrax and korva-probe need only the C library,
# korva-voice names the speech library it opens at run time), and for
# korva-dispatch the unit (`systemd-analyze verify`), its configuration file, the
# udev rules example and the maintainer script that makes its user.
# The build is brought up to date first (nothing to do after scripts/test.sh's
# plain build); JOBS sets its parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install_deps.sh build voice dispatch package
bash scripts/plain_build.sh korva meldrax korva-probe korva-voice korva-dispatch

dir=$root/build/release
rm -f "$dir"/korva*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
packages="korva korva-voice korva-dispatch"
declare -A deb
for package in $packages; do
  deb[$package]=$(ls "$dir/${package}_"*.deb)
  echo "-- $(basename "${deb[$package]}"): Depends: $(dpkg-deb -f "${deb[$package]}" Depends)"
done
version=$(dpkg-deb -f "${deb[korva]}" Version)

# Unpacked into a throwaway root with its own package database, never over
# what the machine has installed. Unpacking runs no maintainer script (the
# packages have no preinst), and the postinst, which would make a user, is
# never run: it is checked below.
inst=$(mktemp -d /tmp/korva-package-XXXXXX)
trap 'rm -rf "$inst"' EXIT
admin=$inst/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/status"
pkg() { dpkg --root="$inst" --admindir="$admin" --force-not-root --force-depends "$@"; }
# Container images often leave manual pages and documents out of every
# package; not these. Their dependencies are not in that root: dpkg's
# complaints about them go to a log.
for package in $packages; do
  pkg --path-include="/usr/share/man/man1/*" --path-include="/usr/share/doc/korva*" \
    --unpack "${deb[$package]}" >>"$inst/dpkg.log" 2>&1 || { cat "$inst/dpkg.log"; exit 1; }
done

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Each program in its package, with its manual page.
declare -A programs_of=([korva]="korva meldrax korva-probe" [korva-voice]=korva-voice
  [korva-dispatch]=korva-dispatch)
manpath=$inst/usr/share/man
checked_programs=0 checked_pages=0
for package in $packages; do
  files=$(pkg -L "$package")
  for name in ${programs_of[$package]}; do
    grep -qx "/usr/bin/$name" <<<"$files" || { fail "/usr/bin/$name is not in $package"; continue; }
    answer=$("$inst/usr/bin/$name" --version) || fail "$name --version exits with $?"
    [ "$answer" = "$name $version" ] || fail "$name --version says '$answer'"
    checked_programs=$((checked_programs + 1))
  done
  for page in $(grep '^/usr/share/man/man1/.' <<<"$files" || true); do
    name=$(basename "$page" .gz)
    found=$(man -M "$manpath" -w "${name%.1}") || true
    [ "$found" = "$inst$page" ] || fail "man -w ${name%.1} finds '$found', not $inst$page"
    checked_pages=$((checked_pages + 1))
  done
  for name in ${programs_of[$package]}; do
    grep -qx "/usr/share/man/man1/$name.1.gz" <<<"$files" || fail "no manual page for $name in $package"
  done
  [ -f "$inst/usr/share/doc/$package/copyright" ] || fail "$package carries no copyright file"
done

# korva: the C library only, in the programs and in the package.
for name in korva meldrax korva-probe; do
  extra=$(objdump -p "$inst/usr/bin/$name" | awk '/NEEDED/ {print $2}' |
    grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' || true)
  [ -z "$extra" ] || fail "$name needs more than the C library: $extra"
done
depends=$(dpkg-deb -f "${deb[korva]}" Depends)
[[ $depends =~ ^libc6( \([^\)]*\))?$ ]] || fail "korva depends on '$depends', not the C library alone"

# korva-voice: the speech library is opened at run time, so no linked
# library names it; the package must.
depends=$(dpkg-deb -f "${deb[korva-voice]}" Depends)
for needed in libespeak-ng1 espeak-ng-data libsndfile1 libsoxr0; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "korva-voice does not depend on $needed: $depends"
done

# korva-dispatch: KORVA, the user's tools, the service's files.
depends=$(dpkg-deb -f "${deb[korva-dispatch]}" Depends)
for needed in "korva (= $version)" adduser; do
  grep -qF "$needed" <<<"$depends" || fail "korva-dispatch does not depend on $needed: $depends"
done
files=$(pkg -L korva-dispatch)
unit=/lib/systemd/system/korva-dispatch.service
config=/etc/korva-dispatch/korva-dispatch.toml
for wanted in $unit $config \
  /usr/share/doc/korva-dispatch/examples/90-korva-modem.rules; do
  grep -qx "$wanted" <<<"$files" || fail "$wanted is not in korva-dispatch"
done
dpkg-deb -I "${deb[korva-dispatch]}" conffiles | grep -qx $config ||
  fail "$config is not a configuration file of the package"
if [ -f "$inst$unit" ]; then
  # Checked as installed, its program found in the throwaway root.
  mkdir -p "$inst/verify"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$inst/usr/bin/|" "$inst$unit" >"$inst/verify/korva-dispatch.service"
  found=$(systemd-analyze verify --man=no "$inst/verify/korva-dispatch.service" 2>&1) ||
    fail "systemd-analyze verify exits with $?"
  [ -z "$found" ] || fail "systemd-analyze verify: $found"
  for line in Type=notify KillMode=mixed User=korva-dispatch SupplementaryGroups=dialout; do
    grep -qx "$line" "$inst$unit" || fail "the unit lacks $line"
  done
fi
# The configuration the service starts with passes check-config, and serve
# takes it as far as the modem folder, which does not exist here (exit 2,
# before anything is written).
if [ -f "$inst$config" ]; then
  grep -qx "ExecStart=/usr/bin/korva-dispatch serve --config $config" "$inst$unit" ||
    fail "the unit does not run serve --config $config"
  found=$("$inst/usr/bin/korva-dispatch" check-config "$inst$config" 2>&1) ||
    fail "check-config on the installed $config: $found"
  code=0
  (cd "$inst" && timeout 10 "$inst/usr/bin/korva-dispatch" serve --config "$inst$config") \
    >/dev/null 2>"$inst/serve.err" || code=$?
  [ $code = 2 ] && grep -q modem0 "$inst/serve.err" ||
    fail "serve with the installed configuration exits with $code: $(cat "$inst/serve.err")"
fi
postinst=$(dpkg-deb -I "${deb[korva-dispatch]}" postinst) || fail "korva-dispatch has no postinst"
sh -n <<<"$postinst" || fail "the postinst is not a valid shell script"
grep -q 'adduser --system' <<<"$postinst" || fail "the postinst makes no system user"
grep -q 'adduser korva-dispatch dialout' <<<"$postinst" || fail "the postinst adds no dialout group"

echo "-- checked: 3 packages, $checked_programs programs, $checked_pages manual pages"
if [ $failures -ne 0 ]; then
  echo "package test: $failures failures"
  exit 1
fi
echo "package test passed"
