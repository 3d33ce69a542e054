#!/usr/bin/env bash
# Fails, naming the include, when the modules of a source directory break
# the layers written in DIR/LAYERS: a module includes one of a higher layer,
# a module is missing from the list (or listed but absent), or the includes
# close a cycle. X.h and X.cpp count as one module X; an include of a header
# that is not in the directory is left out.
# Usage: include_layers.sh DIR   (status 0: layered, 1: broken, 2: misuse)
set -euo pipefail
dir=${1:?usage: $0 DIR}
shopt -s nullglob
files=("$dir"/*.h "$dir"/*.cpp)
if [ ${#files[@]} -eq 0 ] || [ ! -f "$dir/LAYERS" ]; then
  echo "no sources or no LAYERS in $dir" >&2
  exit 2
fi

awk '
function module(path) {
  sub(/.*\//, "", path)
  sub(/\.(h|cpp)$/, "", path)
  return path
}
function base(path) { sub(/.*\//, "", path); return path }
# The list: one layer a line, lowest first.
FILENAME ~ /\/LAYERS$/ {
  sub(/#.*/, "")
  if (NF == 0) next
  ++layers
  for (i = 1; i <= NF; i++) {
    if ($i in layer) { print "module " $i " stands twice in LAYERS"; bad = 1 }
    layer[$i] = layers
  }
  next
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
  where[m, t] = base(FILENAME) ":" FNR
  to[m, ++out[m]] = t
}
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
  for (j = 1; j <= n; j++)
    if (!(order[j] in layer)) { print "module " order[j] " stands in no layer of LAYERS"; bad = 1 }
  for (x in layer)
    if (!(x in known)) { print "LAYERS names " x ", which has no source"; bad = 1 }
  for (j = 1; j <= n; j++) {
    m = order[j]
    for (i = 1; i <= out[m]; i++) {
      t = to[m, i]
      if ((t in known) && (m in layer) && (t in layer) && layer[t] > layer[m]) {
        print "include of a higher layer: " where[m, t] " includes " t ".h (layer " layer[t] " above " m "'"'"'s " layer[m] ")"
        bad = 1
      }
    }
  }
  for (j = 1; j <= n && !found; j++)
    if (state[order[j]] == 0) visit(order[j])
  if (found || bad) exit 1
  print "no include of a higher layer and no include cycle among " n " modules in " layers " layers"
}
' "$dir/LAYERS" "${files[@]}"
