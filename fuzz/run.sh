#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each one
# from its seed corpus for SECONDS (default 60).
#   bash fuzz/run.sh [SECONDS] [BUILD_DIR]
# New inputs go to BUILD_DIR/corpus/<target>; crashes to BUILD_DIR/crashes.
set -euo pipefail
secs=${1:-60}
build=${2:-build-fuzz}
cd "$(dirname "$0")/.."
top=$PWD
mkdir -p "$build"
build=$(cd "$build" && pwd)   # the targets change directory: paths must be absolute
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARVEK_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_packets fuzz_settings fuzz_textio_free fuzz_textio_fixed kvgen
mkdir -p "$build/crashes"
# Seed the packet corpora from the generator's scenarios.
mkdir -p "$build/seeds/packets"
for scn in tools/scenarios/*.scn; do
  "$build/bin/kvgen" "$scn" "$build/seeds/packets/$(basename "$scn" .scn).kvp"
done
status=0
for target in fuzz_packets fuzz_settings fuzz_textio_free fuzz_textio_fixed; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$top/fuzz/corpus/${target#fuzz_}" ] && seeds+=("$top/fuzz/corpus/${target#fuzz_}")
  [ "$target" = fuzz_packets ] && seeds+=("$build/seeds/packets")
  echo "== $target for ${secs}s"
  if ! "$build/bin/$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -max_len=262144 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
        "$corpus" "${seeds[@]}" 2>"$build/$target.log"; then
    status=1
    tail -n 60 "$build/$target.log"
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$build/$target.log" | tail -n 2 || true
done
exit $status
