#!/usr/bin/env bash
# Many units: the packets of 8 recorder units merged by time against the same
# packets one unit after another, with the default switches, -P2 and -GY.
# Every configuration runs once per round, rounds alternate, and the medians
# give the ratios; the goals are printed beside them.
# Usage: bench/units/run.sh BENCH_BUILD_DIR   (a Release build with -DZARVEK_BENCH=ON)
# RUNS=N rounds (default 5). A missed goal marked enforced fails the run;
# KV_BENCH_GOALS=0 only reports it, KV_BENCH_GOALS=all enforces every goal.
set -euo pipefail
enforce_goals=${KV_BENCH_GOALS:-1}
runs=${RUNS:-5}
# Goal and whether a miss fails the run. Interleaved packets cost one write
# per unit switch (what a unit left has written is handed to the system at
# the switch); a writer thread makes those writes, and the data packets'
# output behind them, while the next packets are decoded. -GY copies the
# events that end together at once.
goal_order=1.5 enforce_order=1  # interleaved / sequential, default switches
goal_p2=1.15 enforce_p2=1       # -P2 / default, interleaved
goal_gy=1.25 enforce_gy=1       # -GY / default, interleaved

build=${1:?usage: $0 BENCH_BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for p in kvgen kvtext; do
  [ -x "$build/bin/$p" ] || { echo "missing $build/bin/$p" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvunits.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/kvgen" "$here/interleaved_8units.scn" "$work/il.kvp" >/dev/null
grep -v '^interleave' "$here/interleaved_8units.scn" >"$work/seq.scn"
"$build/bin/kvgen" "$work/seq.scn" "$work/seq.kvp" >/dev/null

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name input switches...
configs=(
  "il il.kvp"
  "seq seq.kvp"
  "il_p2 il.kvp -P2"
  "seq_p2 seq.kvp -P2"
  "il_gy il.kvp -GY"
  "seq_gy seq.kvp -GY"
)
declare -A times
# The output of the run before is removed and written back first: neither
# the removal nor its writeback counts towards the next run's time.
fresh() {  # out
  rm -rf "${work:?}/$1"
  mkdir "$work/$1"
  sync
}
convert() {  # out input switches...
  local out=$1 in=$2
  shift 2
  (cd "$work" && "$build/bin/kvtext" "$@" "$in" "$out" </dev/null >/dev/null)
}
for ((r = 0; r < runs; r++)); do
  for c in "${configs[@]}"; do
    set -- $c
    name=$1
    shift
    fresh out
    t0=$(now)
    convert out "$@"
    t1=$(now)
    times[$name]+=" $(calc "$t1 - $t0")"
  done
done

# Both orders must give the same trace files.
fresh il_out
convert il_out il.kvp
fresh seq_out
convert seq_out seq.kvp
for f in "$work/seq_out"/*.atr; do
  cmp -s "$f" "$work/il_out/${f##*/}" || { echo "trace files differ between the orders: ${f##*/}" >&2; exit 1; }
done
files=$(ls "$work/seq_out"/*.atr | wc -l)
out_bytes=$(cat "$work/seq_out"/*.atr | wc -c)
rm -rf "$work/il_out" "$work/seq_out" "$work/out"

declare -A med
for c in "${configs[@]}"; do
  set -- $c
  med[$1]=$(median ${times[$1]})
done
printf 'input      %d bytes, %d trace files, %d bytes of trace files\n' \
  "$(stat -c %s "$work/il.kvp")" "$files" "$out_bytes"
printf '%-10s %9s %9s   (median of %d alternating runs, s)\n' "" interleaved sequential "$runs"
for s in "default:" "-P2:_p2" "-GY:_gy"; do
  printf '%-10s %9.3f %9.3f\n' "${s%%:*}" "${med[il${s#*:}]}" "${med[seq${s#*:}]}"
done

missed=0
ratio() {  # label numerator denominator goal enforced
  local r note=
  r=$(calc "${med[$2]} / ${med[$3]}")
  [ "$5" = 1 ] || [ "$enforce_goals" = all ] || note=", not enforced"
  if awk "BEGIN { exit !($r > $4) }"; then
    printf '%-34s %5.2f  (goal <= %s: missed%s)\n' "$1" "$r" "$4" "$note"
    [ -n "$note" ] || missed=1
  else
    printf '%-34s %5.2f  (goal <= %s%s)\n' "$1" "$r" "$4" "$note"
  fi
}
ratio "interleaved / sequential" il seq "$goal_order" "$enforce_order"
ratio "-P2 / default, interleaved" il_p2 il "$goal_p2" "$enforce_p2"
ratio "-GY / default, interleaved" il_gy il "$goal_gy" "$enforce_gy"
printf '%-34s %5.2f\n' "-P2 / default, sequential" "$(calc "${med[seq_p2]} / ${med[seq]}")"
printf '%-34s %5.2f\n' "-GY / default, sequential" "$(calc "${med[seq_gy]} / ${med[seq]}")"
if [ "$missed" = 1 ] && [ "$enforce_goals" != 0 ]; then
  echo "FAIL: a goal is missed"
  exit 1
fi
echo "PASS"
