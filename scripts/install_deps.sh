#!/usr/bin/env bash
# Installs the packages of scripts/packages.txt that are missing, for the groups
# named as arguments (default: everything scripts/test.sh needs but Windows).
# Usage: scripts/install_deps.sh [GROUP...]   groups: build voice dispatch package fuzz windows
set -euo pipefail
cd "$(dirname "$0")/.."
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build voice dispatch package fuzz)

present() {  # kind, what...
  local kind=$1
  shift
  case $kind in
    command) command -v "$1" >/dev/null ;;
    file) compgen -G "$1" >/dev/null ;;
    command-or-file) command -v "$1" >/dev/null || compgen -G "$2" >/dev/null ;;
    *) echo "scripts/packages.txt: unknown check '$kind'" >&2; exit 2 ;;
  esac
}

need=()
while read -r group package kind what; do
  [[ -z $group || $group == \#* ]] && continue
  [[ " ${groups[*]} " == *" $group "* ]] || continue
  # shellcheck disable=SC2086
  present "$kind" $what || [[ " ${need[*]} " == *" $package "* ]] || need+=("$package")
done <scripts/packages.txt

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  # Waits for another installation on the machine rather than failing at once.
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${need[@]}" >/dev/null
fi
