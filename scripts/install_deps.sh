#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# korva-voice and korva-dispatch: their command-line grammar.
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
# korva-voice: audio files, resampling and speech, and sox to compare against.
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/sndfile.h ] || need+=(libsndfile1-dev)
[ -f /usr/include/soxr.h ] || need+=(libsoxr-dev)
[ -f /usr/include/espeak-ng/speak_lib.h ] || need+=(libespeak-ng-dev)
command -v espeak-ng >/dev/null || need+=(espeak-ng)
ls -d /usr/lib/*/espeak-ng-data >/dev/null 2>&1 || need+=(espeak-ng-data)
command -v sox >/dev/null || need+=(sox)
# korva-dispatch: its libraries, and the PostgreSQL server its tests start.
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
[ -f /usr/include/postgresql/libpq-fe.h ] || need+=(libpq-dev)
[ -f /usr/include/httplib.h ] || need+=(libcpp-httplib-dev)
[ -f /usr/include/openssl/evp.h ] || need+=(libssl-dev)
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || need+=(postgresql)
# The package test: dependencies of the .deb, and finding the manual pages.
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v man >/dev/null || need+=(man-db)
if [ "${KORVA_FUZZ:-1}" = 1 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
