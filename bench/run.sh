#!/usr/bin/env bash
# Runs every benchmark script under bench/<area>/run.sh against a Release
# build; each one runs even when an earlier one failed, and the status is 1
# when any failed.
set -uo pipefail
build=${1:-build-bench}
failed=()
for s in bench/*/run.sh; do
  [ -e "$s" ] || continue
  echo "== $s"
  bash "$s" "$build" || failed+=("$s")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
