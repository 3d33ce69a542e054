#!/usr/bin/env bash
# Generates the bundled example packet file, converts it into a fresh output
# directory and lists what was written.
set -euo pipefail
build=${1:-build}
out=$build/example
rm -rf "$out"
mkdir -p "$out/output"
if [ ! -x "$build/bin/kvtext" ] || [ ! -x "$build/bin/kvgen" ]; then
  echo "kvtext or kvgen is not built yet" >&2
  exit 1
fi
"$build/bin/kvgen" tools/scenarios/example.scn "$out/example.kvp"
"$build/bin/kvtext" "$out/example.kvp" "$out/output" </dev/null
echo
echo "Written under $out/output:"
(cd "$out/output" && find . -type f | sort | xargs ls -l)
