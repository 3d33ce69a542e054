#!/usr/bin/env bash
# Runs every benchmark script under bench/<area>/run.sh against a Release build.
set -euo pipefail
build=${1:-build-bench}
for s in bench/*/run.sh; do
  [ -e "$s" ] || continue
  echo "== $s"
  bash "$s" "$build"
done
