#!/usr/bin/env bash
# Runs the examples of the manuals and compares what they print with the text
# shown, so that the documents keep working as written.
#
#   tools/doc_examples.sh [BUILD_DIR] [FILE.md...]
#
# In a code block a line starting with "$ " is a command (a line ending in
# "\" and a here-document go on with it); the lines after it, up to the next
# command or the end of the block, are its output. Output is compared with
# trailing blanks and carriage returns removed (so CR LF files show as
# text); an output of "..." alone is not compared. Every
# command must exit with status 0. Each section (heading) runs in an empty
# directory of its own, with BUILD_DIR/bin on PATH, TREE naming the top of
# the tree and TMPDIR inside the scratch space; README.md's run from the top
# of the tree, so its directories hold the links build and tools.
set -uo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$tree/build}" && pwd) || exit 2
shift || true
[ $# -gt 0 ] || set -- "$tree/README.md" "$tree"/doc/*.md
if [ ! -x "$build/bin/kvtext" ]; then
  echo "doc_examples: no programs in $build/bin" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splits a document into numbered examples: N.sec (section), N.cmd, N.out.
split_examples() {
  awk -v dir="$1" '
  function close_cmd() {
    if (n > 0 && open) { close(dir "/" n ".cmd"); close(dir "/" n ".out") }
    open = 0; cont = 0; heredoc = ""
  }
  function block_line(l,   m) {
    if (heredoc != "" || cont) {
      print l > (dir "/" n ".cmd")
      if (heredoc != "" && l == heredoc) heredoc = ""
      else if (cont) cont = (l ~ /\\$/)
      return
    }
    if (l ~ /^\$ /) {
      close_cmd(); n++; open = 1
      print section > (dir "/" n ".sec"); close(dir "/" n ".sec")
      printf "" > (dir "/" n ".out")
      l = substr(l, 3)
      print l > (dir "/" n ".cmd")
      cont = (l ~ /\\$/)
      if (match(l, /<<[ ]*'\''?[A-Za-z_]+/)) {
        heredoc = substr(l, RSTART + 2, RLENGTH - 2)
        sub(/^[ ]*'\''?/, "", heredoc)
      }
    } else if (open) {
      print l > (dir "/" n ".out")
    }
  }
  /^[ ]*```/ {
    if (fence) { fence = 0; close_cmd() }
    else { fence = 1; match($0, /^[ ]*/); indent = RLENGTH }
    prev_blank = 0; next
  }
  fence { block_line(substr($0, indent + 1)); next }
  /^    / && (prev_blank || inblock) { inblock = 1; block_line(substr($0, 5)); next }
  {
    if (inblock) { inblock = 0; close_cmd() }
    if ($0 ~ /^#+ /) section++
    prev_blank = ($0 ~ /^[ \t]*$/)
  }
  END { close_cmd() }
  ' "$2"
}

failed=0
total=0
for doc in "$@"; do
  name=${doc#"$tree"/}
  ex=$work/examples
  rm -rf "$ex" && mkdir "$ex"
  split_examples "$ex" "$doc"
  last=""
  for cmd in $(ls "$ex" | sed -n 's/\.cmd$//p' | sort -n); do
    sec=$(cat "$ex/$cmd.sec")
    if [ "$sec" != "$last" ]; then
      last=$sec
      run=$(mktemp -d "$work/run.XXXXXX")
      if [ "${doc##*/}" = README.md ]; then
        ln -s "$build" "$run/build" && ln -s "$tree/tools" "$run/tools"
      fi
    fi
    total=$((total + 1))
    got=$(cd "$run" && TREE=$tree TMPDIR=$work PATH=$build/bin:$PATH bash "$ex/$cmd.cmd" 2>&1 </dev/null)
    status=$?
    want=$(sed 's/[[:blank:]]*$//' "$ex/$cmd.out")
    got=$(printf '%s\n' "$got" | sed 's/[[:space:]]*$//')
    if [ "$status" -ne 0 ]; then
      echo "$name: status $status: $(head -1 "$ex/$cmd.cmd")"
      failed=$((failed + 1))
    elif [ "$want" != "..." ] && [ "$want" != "$got" ]; then
      echo "$name: output differs: $(head -1 "$ex/$cmd.cmd")"
      diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/    /'
      failed=$((failed + 1))
    fi
  done
done
echo "doc_examples: $total commands, $failed failed"
[ "$failed" -eq 0 ]
