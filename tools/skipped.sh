#!/usr/bin/env bash
# Prints why each test of the last ctest run in BUILD_DIR was skipped:
# ctest itself shows only "(Skipped)", the reason given to GTEST_SKIP stays
# in its log.
set -euo pipefail
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
/^[0-9]+\/[0-9]+ Test: / { name = $3 }
/: Skipped$/ { grab = 1; why = ""; next }
grab && /^\[  SKIPPED \]/ { printf "Skipped %s: %s\n", name, why; grab = 0; next }
grab { why = why (why == "" ? "" : " ") $0 }
' "$log"
