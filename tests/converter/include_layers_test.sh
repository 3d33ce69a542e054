#!/usr/bin/env bash
# The layer check finds each fault planted in a scratch copy of the sources:
# an include of a higher layer that closes no cycle, cycles through a header
# and through a source (whose module is that of its header), a cycle within
# one layer, and a module the layer list does not hold.
# Usage: include_layers_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: $0 SOURCE_DIR}
check="$(cd "$(dirname "$0")" && pwd)/include_layers.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/include_layers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0

# Copies the sources, adds the include line to the file and runs the check;
# it must end with status 1 and print a line matching each pattern.
expect_fault() {
  local file=$1 header=$2 pattern out status
  shift 2
  rm -rf "$scratch/src"
  mkdir "$scratch/src"
  cp "$src"/*.h "$src"/*.cpp "$src"/LAYERS "$scratch/src/"
  echo "#include \"$header\"" >>"$scratch/src/$file"
  status=0
  out=$(bash "$check" "$scratch/src") || status=$?
  if [ "$status" != 1 ]; then
    echo "FAIL: $file including $header: status $status, not 1: $out"
    failed=1
    return
  fi
  for pattern in "$@"; do
    if ! grep -Eq "$pattern" <<<"$out"; then
      echo "FAIL: $file including $header: no line matches '$pattern': $out"
      failed=1
    fi
  done
}

# The copy as it is passes, so what fails below fails by the planted line.
out=$(bash "$check" "$src") || {
  echo "FAIL: the sources themselves: $out"
  exit 1
}
expect_fault logdetail.cpp channels.h '^include of a higher layer: logdetail\.cpp:[0-9]+ includes channels\.h'
expect_fault packet.h startup.h '^include cycle:.*\bpacket\b' '^include cycle:.*\bstartup\b'
expect_fault packet.cpp units.h '^include cycle:.*\bpacket\b' '^include cycle:.*\bunits\b'
expect_fault services.cpp logs.h '^include cycle:.*\bservices\b' '^include cycle:.*\blogs\b'
expect_fault extra.h packet.h '^module extra stands in no layer'
exit $failed
