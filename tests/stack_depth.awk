# The deepest stack of any call path in a GCC call graph with stack use
# (-fcallgraph-info=su): each function's own frame plus the deepest of
# those it calls. Calls out (memcpy, memset, the CRC hook) count 0.
/^node:/ {
  title = $0; sub(/.*title: "/, "", title); sub(/".*/, "", title)
  own = 0
  if (match($0, /\\n[0-9]+ bytes/)) { own = substr($0, RSTART + 2, RLENGTH - 8) + 0 }
  frame[title] = own
}
/^edge:/ {
  from = $0; sub(/.*sourcename: "/, "", from); sub(/".*/, "", from)
  to = $0; sub(/.*targetname: "/, "", to); sub(/".*/, "", to)
  calls[from] = calls[from] " " to
}
function deepest(f,   list, count, i, best, depth) {
  if (f in memo) return memo[f]
  best = 0
  count = split(calls[f], list, " ")
  for (i = 1; i <= count; i++) { depth = deepest(list[i]); if (depth > best) best = depth }
  memo[f] = frame[f] + best
  return memo[f]
}
function path(f,   list, count, i, next_f, best, depth) {
  best = -1; next_f = ""
  count = split(calls[f], list, " ")
  for (i = 1; i <= count; i++) { depth = deepest(list[i]); if (depth > best) { best = depth; next_f = list[i] } }
  sub(/.*:/, "", f)
  return next_f == "" || best == 0 ? f : f " > " path(next_f)
}
END {
  for (f in frame) if (deepest(f) > max) { max = deepest(f); top = f }
  print max "\t" path(top)
}
