#!/usr/bin/env bash
# Frama-C's EVA over all the C in lib/, from tests/eva/driver.c: a proof,
# for every input the driver describes, that no call of the image check
# can make a run-time error (an access out of bounds, an invalid memcpy, a
# read of uninitialised memory, a signed overflow, a division by zero, an
# invalid shift or cast...). Run for each CRC variant, two at a time;
# fails if EVA raises a single alarm, or if it did not reach every
# function and statement of the library.
#
# Usage: eva.sh SOURCE_DIR
# Exits 77 (skipped) when frama-c is not installed (Debian package
# frama-c-base).
set -euo pipefail
source_dir=$1
command -v frama-c >/dev/null || {
  echo "SKIPPED: frama-c is not installed (Debian package frama-c-base)" >&2
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each chunk length is analysed on its own, through the library's calls
# (the driver splits on it), and so is each count of header and tail bytes
# held (the library's split annotations); a function's results are told
# apart by what it returns.
options=(-machdep gcc_x86_64 -eva -eva-no-show-progress -eva-split-limit 256 -eva-interprocedural-splits
         -eva-split-return auto -eva-slevel-function dz_check_fields:32 -eva-warn-undefined-pointer-comparison pointer)

analyse() {
  local name=$1 variant=$2
  frama-c "${options[@]}" -cpp-extra-args="-I$source_dir/include $variant" \
    "$source_dir"/lib/*.c "$source_dir/tests/eva/driver.c" >"$work/$name.log" 2>&1 || echo "frama-c failed: $?" >>"$work/$name.log"
}

analyse byte-table "" &
analyse small -DDZ_CRC32_SMALL &
wait
analyse fast -DDZ_CRC32_FAST

status=0
for name in byte-table small fast; do
  log=$work/$name.log
  alarms=$(grep -c '^\[eva:alarm\]' "$log" || true)
  summary=$(sed -n '/ANALYSIS SUMMARY/,$p' "$log")
  echo "== $name: $alarms alarms"
  grep -E 'functions analyzed|statements reached|Preconditions|Assertions|logical properties' <<<"$summary" || true
  if ((alarms > 0)); then
    grep -A 3 '^\[eva:alarm\]' "$log" >&2
    status=1
  fi
  if grep -q 'frama-c failed' "$log" || ! grep -q 'No errors or warnings raised' <<<"$summary"; then
    tail -n 40 "$log" >&2
    echo "$name: EVA did not finish cleanly" >&2
    status=1
  fi
  # Every function of the library, and every statement, was analysed: a
  # call EVA proved unreachable would prove nothing about it.
  if ! grep -Eq '\(out of ([0-9]+)\): 100% coverage' <<<"$summary" ||
    grep -E 'statements reached' <<<"$summary" | grep -vq '100% coverage'; then
    echo "$name: EVA did not reach every function and statement" >&2
    status=1
  fi
done
if ((status == 0)); then
  echo "proven for each CRC variant: no run-time error in lib/ for any image of up to 200 bytes in each of" \
    "three chunks, any payload limit, every ending, and a context of unknown bytes"
fi
exit $status
