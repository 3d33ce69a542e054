#!/usr/bin/env bash
# Fails, naming the cycle, when the modules of a source directory reach
# themselves through their #include "..." lines. X.h and X.cpp count as one
# module X; an include of a header that is not in the directory is left out.
# Usage: include_cycles.sh DIR   (status 0: no cycle, 1: a cycle, 2: misuse)
set -euo pipefail
dir=${1:?usage: $0 DIR}
shopt -s nullglob
files=("$dir"/*.h "$dir"/*.cpp)
if [ ${#files[@]} -eq 0 ]; then
  echo "no sources in $dir" >&2
  exit 2
fi

awk '
function module(path) {
  sub(/.*\//, "", path)
  sub(/\.(h|cpp)$/, "", path)
  return path
}
FNR == 1 {
  m = module(FILENAME)
  if (!(m in known)) { known[m] = 1; order[++n] = m }
}
/^[ \t]*#[ \t]*include[ \t]*"[^"\/]+\.h"/ {
  t = $0
  sub(/^[^"]*"/, "", t)
  sub(/".*/, "", t)
  t = module(t)
  if (t == m || ((m, t) in where)) next
  where[m, t] = module_file(FILENAME) ":" FNR
  to[m, ++out[m]] = t
}
function module_file(path) { sub(/.*\//, "", path); return path }
# Depth-first walk; a module met again while it is still on the path closes
# a cycle.
function visit(m,   i, t, k) {
  state[m] = 1
  path[++depth] = m
  for (i = 1; i <= out[m]; i++) {
    t = to[m, i]
    if (!(t in known)) continue
    if (state[t] == 1) {
      for (k = depth; path[k] != t; k--) {}
      line = t
      for (i = k + 1; i <= depth; i++) line = line " -> " path[i]
      print "include cycle: " line " -> " t
      for (i = k; i <= depth; i++)
        print "  " where[path[i], i < depth ? path[i + 1] : t] " includes " (i < depth ? path[i + 1] : t) ".h"
      found = 1
      return
    }
    if (state[t] == 0) visit(t)
    if (found) return
  }
  depth--
  state[m] = 2
}
END {
  for (j = 1; j <= n && !found; j++)
    if (state[order[j]] == 0) visit(order[j])
  if (found) exit 1
  print "no include cycle among " n " modules"
}
' "${files[@]}"
