#!/usr/bin/env bash
# Converter speed: kvtext against the least work that writes the same sample
# lines (kvtext_baseline), on a generated Steim-2 packet file over 100 MiB.
# Usage: bench/converter/run.sh BENCH_BUILD_DIR   (a Release build with -DZARVEK_BENCH=ON)
set -euo pipefail
build=${1:?usage: $0 BENCH_BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
limit=1.5
runs=${RUNS:-3}
for p in kvgen kvtext kvtext_baseline; do
  [ -x "$build/bin/$p" ] || { echo "missing $build/bin/$p" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/kvgen" "$here/steim2_100mb.scn" "$work/in.kvp" >/dev/null
bytes=$(stat -c %s "$work/in.kvp")

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
less() { awk "BEGIN { exit !($1 < $2) }"; }
best_kvtext=
best_base=
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out" "$work/base.txt"
  mkdir "$work/out"
  t0=$(now)
  "$build/bin/kvtext" "$work/in.kvp" "$work/out" </dev/null >/dev/null
  t1=$(now)
  lines=$("$build/bin/kvtext_baseline" "$work/in.kvp" "$work/base.txt")
  t2=$(now)
  k=$(calc "$t1 - $t0")
  b=$(calc "$t2 - $t1")
  if [ -z "$best_kvtext" ] || less "$k" "$best_kvtext"; then best_kvtext=$k; fi
  if [ -z "$best_base" ] || less "$b" "$best_base"; then best_base=$b; fi
done

# Both must have written the same number of sample lines (10 header lines per trace file).
files=$(find "$work/out" -name '*.atr' | wc -l)
kv_lines=$(( $(cat "$work/out"/*.atr | tr -cd '\n' | wc -c) - 10 * files ))
if [ "$kv_lines" != "$lines" ]; then
  echo "sample lines differ: kvtext $kv_lines, baseline $lines" >&2
  exit 1
fi

ratio=$(calc "$best_kvtext / $best_base")
printf 'input      %d bytes, %d packets, %d sample lines in %d trace files\n' \
  "$bytes" $((bytes / 1024)) "$lines" "$files"
printf 'kvtext     %.3f s (best of %d)\n' "$best_kvtext" "$runs"
printf 'baseline   %.3f s (best of %d)\n' "$best_base" "$runs"
printf 'ratio      %.2f (limit %s)\n' "$ratio" "$limit"
if less "$limit" "$ratio"; then
  echo "FAIL: kvtext is more than $limit times the baseline"
  exit 1
fi
echo "PASS"
