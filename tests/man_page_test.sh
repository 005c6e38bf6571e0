#!/usr/bin/env bash
# The man page renders with every warning on and none raised, and its
# OPTIONS list names exactly the options the scanner takes.
# Usage: man_page_test.sh <docs/divezedoroze.1> <option_names executable>
set -euo pipefail
page=$1
names=$2
if command -v mandoc >/dev/null; then
  warnings=$(mandoc -T lint -W warning "$page" 2>&1 || true)
else
  warnings=$(groff -man -t -ww -z "$page" 2>&1 || true)
fi
if [[ -n $warnings ]]; then
  printf '%s\n' "$warnings"
  exit 1
fi
# The name of each entry of the OPTIONS list (the tag line after .TP, up to
# the next .SH): the bold words of .B, .BI and .BR that begin with a dash,
# \- read as -.
listed=$(awk '
  /^\.SH / { in_options = ($2 == "OPTIONS"); tag = 0; next }
  !in_options { next }
  /^\.TP/ { tag = 1; next }
  tag {
    tag = 0
    macro = $1
    line = substr($0, length(macro) + 1)
    n = 0
    while (match(line, /"[^"]*"|[^ "]+/)) {
      word = substr(line, RSTART, RLENGTH)
      line = substr(line, RSTART + RLENGTH)
      ++n
      if (macro != ".B" && n % 2 == 0) continue
      gsub(/\\-/, "-", word)
      if (word ~ /^-/) print word
    }
  }
' "$page" | LC_ALL=C sort)
taken=$("$names" | LC_ALL=C sort)
[[ -n $taken ]] || { echo "$names printed no option names"; exit 1; }
missing=$(LC_ALL=C comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$taken"))
unknown=$(LC_ALL=C comm -23 <(printf '%s\n' "$listed") <(printf '%s\n' "$taken"))
# One line for each name (the names hold no blank).
# shellcheck disable=SC2086
[[ -z $missing ]] || printf "not in the man page's OPTIONS: %s\n" $missing
# shellcheck disable=SC2086
[[ -z $unknown ]] || printf "in the man page's OPTIONS, but no option of the tool: %s\n" $unknown
[[ -z $missing$unknown ]] || exit 1
# The environment the tool reads is there too.
rendered=$(groff -man -t -T ascii -P -cbou "$page" 2>&1)
grep -q -- SOURCE_DATE_EPOCH <<<"$rendered" || { echo "the man page does not mention SOURCE_DATE_EPOCH"; exit 1; }
echo "man page: no warnings, every option listed"
