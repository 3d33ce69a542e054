#!/usr/bin/env bash
# Byte identity of two kvtext builds: both convert the same packets, merged
# by time and in unit order, under a set of switches; every output file, the
# console and the status must be the same. Only the start time is masked:
# each run takes place in the same directory under the same program name.
# Usage: tools/kvtext_identity.sh BEFORE [AFTER [KVGEN]]
#   BEFORE: a kvtext built from main (or $KV_BEFORE)
#   defaults: build/bin/kvtext, build/bin/kvgen
# A set of switches may start with nofile=N: the run's open-file limit.
#   KV_IDENTITY_SCN=file   another scenario (its "interleave" lines are
#                          dropped for the unit-order input)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before_arg=${1:-${KV_BEFORE:-}}
if [ -z "$before_arg" ]; then
  echo "usage: $0 BEFORE [AFTER [KVGEN]]  (BEFORE: the kvtext to compare with, or KV_BEFORE)" >&2
  exit 2
fi
before=$(realpath "$before_arg")
after=$(realpath "${2:-build/bin/kvtext}")
kvgen=$(realpath "${3:-build/bin/kvgen}")
scn=${KV_IDENTITY_SCN:-$here/kvtext_identity.scn}
for p in "$before" "$after" "$kvgen"; do
  [ -x "$p" ] || { echo "missing $p" >&2; exit 2; }
done

switch_sets=(
  ""
  "-GY"
  "-QY"
  "-P4"
  "-P2 -GY"
  "-T250 -S20000"
  "-LN"
  "-LN -GY"
  "-DY -VN"
  "-HN -N1"
  "nofile=40 -QY"
  "nofile=24 -GY -QY -P2"
)

work=$(mktemp -d "${TMPDIR:-/tmp}/kvident.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$kvgen" "$scn" "$work/il.kvp" >/dev/null
grep -v '^interleave' "$scn" >"$work/seq.scn"
"$kvgen" "$work/seq.scn" "$work/seq.kvp" >/dev/null

mask() { sed -E 's/^(System time: ).*$/\1*/' "$1"; }

# run WHICH INPUT SWITCHES: converts in $work/run, keeps the result in $work/WHICH.
run() {
  local which=$1 in=$2 switches=$3 bin
  [ "$which" = before ] && bin=$before || bin=$after
  rm -rf "$work/run" "$work/$which"
  mkdir -p "$work/run/out"
  cp "$work/$in" "$work/run/in.kvp"
  ln -s "$bin" "$work/run/kvtext"
  local status=0 nofile
  nofile=$(ulimit -n)
  if [[ $switches == nofile=* ]]; then
    nofile=${switches%% *}
    nofile=${nofile#nofile=}
    switches=${switches#* }
  fi
  # shellcheck disable=SC2086
  (cd "$work/run" && ulimit -n "$nofile" && KVU=none.ini ./kvtext $switches in.kvp out </dev/null >console.txt 2>&1) ||
    status=$?
  echo "$status" >"$work/run/status.txt"
  rm "$work/run/kvtext" "$work/run/in.kvp"
  mv "$work/run" "$work/$which"
}

failed=0
checked=0
for in in il.kvp seq.kvp; do
  for s in "${switch_sets[@]}"; do
    label="${in%.kvp} ${s:-(default)}"
    run before "$in" "$s"
    run after "$in" "$s"
    a=$(cd "$work/before" && find . -print | sort)
    b=$(cd "$work/after" && find . -print | sort)
    bad=
    if [ "$a" != "$b" ]; then
      bad="the file lists differ: $(diff <(echo "$a") <(echo "$b") | grep '^[<>]' | head -5 | tr '\n' ' ')"
    else
      while IFS= read -r f; do
        [ -f "$work/before/$f" ] || continue
        checked=$((checked + 1))
        case $f in
          *.kvl | *.qcc | ./console.txt)
            cmp -s <(mask "$work/before/$f") <(mask "$work/after/$f") || bad="$bad $f" ;;
          *) cmp -s "$work/before/$f" "$work/after/$f" || bad="$bad $f" ;;
        esac
      done <<<"$a"
    fi
    files=$(echo "$a" | grep -c -v -e '^\.$' -e '/$' || true)
    if [ -n "$bad" ]; then
      printf 'DIFFER %-22s %s\n' "$label" "$bad"
      failed=1
    else
      printf 'same   %-22s status %s, %s entries\n' "$label" "$(cat "$work/after/status.txt")" "$files"
    fi
  done
done
echo "$checked files compared"
[ "$failed" = 0 ] && echo "IDENTICAL" || { echo "FAIL: outputs differ"; exit 1; }
