#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each one
# from its seed corpus.
#
#   bash fuzz/run.sh [SECONDS] [BUILD_DIR] [FORKS]
#
# Without FORKS (what CI runs: bash fuzz/run.sh 60 build-fuzz) the four
# targets run one after the other for SECONDS each and the first finding
# stops a target. With FORKS they run side by side, each in FORKS worker
# processes (4 x FORKS cores), and go on after a finding, so that a long run
# collects all of them. A long run by hand, 20 minutes on 8 cores:
#
#   bash fuzz/run.sh 1200 build-fuzz-long 2
#
# New corpus inputs go to BUILD_DIR/corpus/<target> (kept between runs),
# findings to BUILD_DIR/crashes/<target>-crash-*, -timeout-*, -oom-*, -leak-*,
# logs to BUILD_DIR/<target>.log. Rerun one input with
# BUILD_DIR/bin/<target> FILE. The exit status is 1 when anything was found.
set -euo pipefail
secs=${1:-60}
build=${2:-build-fuzz}
forks=${3:-0}
cd "$(dirname "$0")/.."
top=$PWD
mkdir -p "$build"
build=$(cd "$build" && pwd)   # the targets change directory: paths must be absolute
targets=(fuzz_packets fuzz_settings fuzz_textio_free fuzz_textio_fixed)
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "the fuzz targets need clang and its fuzzer runtime: WITH_CLANG=1 bash tools/install-deps.sh" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARVEK_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" kvgen
mkdir -p "$build/crashes"
# Packet seeds from the generator's scenarios.
mkdir -p "$build/seeds/packets"
for scn in tools/scenarios/*.scn fuzz/scenarios/*.scn; do
  "$build/bin/kvgen" "$scn" "$build/seeds/packets/$(basename "$scn" .scn).kvp" >/dev/null
done

findings() { find "$build/crashes" -name "$1-crash-*" -o -name "$1-timeout-*" -o -name "$1-oom-*" \
               -o -name "$1-leak-*" | wc -l; }

run_target() {
  local target=$1 name=${1#fuzz_}
  local corpus="$build/corpus/$target" seeds=() opts=()
  mkdir -p "$corpus" "$build/work/$target"
  [ -d "$top/fuzz/corpus/$name" ] && seeds+=("$top/fuzz/corpus/$name")
  [ "$target" = fuzz_packets ] && seeds+=("$build/seeds/packets")
  case $target in
    fuzz_packets) opts+=(-dict="$top/fuzz/packets.dict" -max_len=262144) ;;
    fuzz_settings) opts+=(-dict="$top/fuzz/settings.dict" -max_len=8192) ;;
    *) opts+=(-max_len=16384) ;;
  esac
  [ "$forks" -gt 0 ] && opts+=(-fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  # Fork mode writes its job logs to the working directory.
  (cd "$build/work/$target" &&
   "$build/bin/$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
     -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" "${opts[@]}" \
     "$corpus" "${seeds[@]}" >"$build/$target.log" 2>&1)
}

status=0
declare -A before rc
for target in "${targets[@]}"; do before[$target]=$(findings "$target"); rc[$target]=0; done
if [ "$forks" -gt 0 ]; then
  echo "== ${targets[*]} side by side for ${secs}s, $forks workers each"
  for target in "${targets[@]}"; do run_target "$target" & done
  wait
else
  for target in "${targets[@]}"; do
    echo "== $target for ${secs}s"
    run_target "$target" || rc[$target]=$?
  done
fi
for target in "${targets[@]}"; do
  log="$build/$target.log"
  new=$(( $(findings "$target") - ${before[$target]} ))
  # Fork mode prints no final stats, only its progress lines.
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | tail -n 1 | awk '{print $2}' || true)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
  echo "$target: ${runs:-?} runs, $new new findings"
  if [ "$new" -gt 0 ] || [ "${rc[$target]}" -ne 0 ]; then
    status=1
    grep -E -m 5 -A 12 '^==[0-9]+==ERROR|runtime error|^fuzz: ' "$log" || tail -n 40 "$log"
  fi
done
[ $status -eq 0 ] || ls -l "$build/crashes"
exit $status
