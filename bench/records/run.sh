#!/usr/bin/env bash
# sdof_spectra on 100000 samples against its plain per-step form: both must
# write the same bytes, and the tool must take at most a quarter of the time.
# Usage: bench/records/run.sh <bench build dir>
set -euo pipefail
build=${1:?usage: $0 <bench build dir>}
fast=$build/bin/sdof_spectra
plain=$build/bin/sdof_spectra_plain
for p in "$fast" "$plain"; do
  [ -x "$p" ] || { echo "missing $p (build with -DZARVEK_BENCH=ON)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fast" "$work/plain"

# 91 periods from 0.02 s to 4.0 s; 100000 samples at 0.01 s of a decaying
# two-tone record with a little noise.
awk 'BEGIN { for (k = 0; k < 91; k++) printf "%.4f\n", 0.02 + k * 3.98 / 90 }' > "$work/fast/periodos.txt"
awk 'BEGIN { srand(7); n = 100000; print "0.01", n
             for (k = 0; k < n; k++) {
               t = k * 0.01
               printf "%.5f\n", exp(-t / 300) * (150 * sin(7.1 * t) + 60 * sin(23.3 * t)) + 5 * (rand() - 0.5)
             } }' > "$work/fast/infile"
cp "$work/fast/periodos.txt" "$work/fast/infile" "$work/plain/"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
less() { awk "BEGIN { exit !($1 < $2) }"; }

# Best of three runs, in seconds.
best() {
  local dir=$1 prog=$2 best= t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    (cd "$dir" && "$prog")
    t1=$(date +%s.%N)
    t=$(calc "$t1 - $t0")
    if [ -z "$best" ] || less "$t" "$best"; then best=$t; fi
  done
  echo "$best"
}

t_plain=$(best "$work/plain" "$(realpath "$plain")")
t_fast=$(best "$work/fast" "$(realpath "$fast")")

status=0
for f in ofile fed_file; do
  if cmp -s "$work/fast/$f" "$work/plain/$f"; then
    echo "$f: identical ($(wc -l < "$work/fast/$f") records)"
  else
    echo "$f: DIFFERS"; status=1
  fi
done
ratio=$(calc "$t_fast / $t_plain")
printf 'sdof_spectra, 100000 samples, 182 oscillators\n'
printf '  per-step form: %.3f s\n  tool:          %.3f s\n  ratio:         %.3f (limit 0.25)\n' \
  "$t_plain" "$t_fast" "$ratio"
if less 0.25 "$ratio"; then echo "  too slow"; status=1; fi
exit $status
