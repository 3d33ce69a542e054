#!/usr/bin/env bash
# Usage: bench/textio/run.sh BUILD_DIR   (a Release build with -DZARVEK_BENCH=ON)
set -euo pipefail
build=${1:?build directory}
prog=$(cd "$build" && pwd)/bin/textio_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$prog" 2000000
