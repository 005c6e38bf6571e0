#!/usr/bin/env bash
# The man page renders with every warning on and none raised.
set -euo pipefail
page=$1
if command -v mandoc >/dev/null; then
  warnings=$(mandoc -T lint -W warning "$page" 2>&1 || true)
else
  warnings=$(groff -man -t -ww -z "$page" 2>&1 || true)
fi
if [[ -n $warnings ]]; then
  printf '%s\n' "$warnings"
  exit 1
fi
# It renders to text with every option in it.
rendered=$(groff -man -t -T ascii -P -cbou "$page" 2>&1)
for option in --report --component= --version= --normal_power --high_power --production --engineering \
              --silicon= --quillomere --diagnostic --uncompressed --compressed --verify --extract \
              --timestamp= --help --json --sha256 --quiet -q -V SOURCE_DATE_EPOCH; do
  grep -q -- "$option" <<<"$rendered" || { echo "the man page does not mention $option"; exit 1; }
done
echo "man page: no warnings"
