#!/usr/bin/env bash
# The include check finds a cycle planted in a scratch copy of the sources:
# through a header, and through a source, whose module is that of its header.
# Usage: include_cycles_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: $0 SOURCE_DIR}
check="$(cd "$(dirname "$0")" && pwd)/include_cycles.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/include_cycles.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0

# Copies the sources, adds the include line to the file and runs the check;
# it must end with status 1 and name every module given.
expect_cycle() {
  local file=$1 header=$2 out status
  shift 2
  rm -rf "$scratch/src"
  mkdir "$scratch/src"
  cp "$src"/*.h "$src"/*.cpp "$scratch/src/"
  echo "#include \"$header\"" >>"$scratch/src/$file"
  status=0
  out=$(bash "$check" "$scratch/src") || status=$?
  if [ "$status" != 1 ]; then
    echo "FAIL: $file including $header: status $status, not 1: $out"
    failed=1
    return
  fi
  for m in "$@"; do
    if ! grep -q "^include cycle:.*\b$m\b" <<<"$out"; then
      echo "FAIL: $file including $header: the cycle does not name $m: $out"
      failed=1
    fi
  done
}

# The copy as it is passes, so what fails below fails by the planted line.
out=$(bash "$check" "$src") || {
  echo "FAIL: the sources themselves: $out"
  exit 1
}
expect_cycle packet.h startup.h packet startup
expect_cycle packet.cpp units.h packet units
exit $failed
