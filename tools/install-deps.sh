#!/usr/bin/env bash
# Installs what a fresh machine lacks, from the distribution's packages, and
# does nothing when everything is there.
#
#   bash tools/install-deps.sh [build|test]
#
# build: the compiler, CMake and make, all that the programs need (make,
# make example, make bench); test (the default): GoogleTest and GoogleMock
# too. WITH_CLANG=1 adds clang, its fuzzer runtime and clang-format, for the
# fuzz targets and CI.
set -euo pipefail
what=${1:-test}
case $what in
  build | test) ;;
  *)
    echo "usage: $0 [build|test]" >&2
    exit 2
    ;;
esac
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
if [ "$what" = test ]; then
  [ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -e /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
fi
if [ "${WITH_CLANG:-0}" = 1 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
  command -v clang-format >/dev/null || need+=(clang-format)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${need[*]} (install them, or run as root)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${need[@]}"
