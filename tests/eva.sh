#!/usr/bin/env bash
# Frama-C's EVA over lib/image_check.c: a proof, for every input the
# drivers in tests/eva describe, that no call of the image check can make a
# run-time error (an access out of bounds, an invalid memcpy, a read of
# uninitialised memory, a signed overflow, a division by zero, an invalid
# shift or cast...). Fails if EVA raises a single alarm, leaves a property
# unproven, or did not reach every statement it should.
#
# Two analyses, so that the CRC's loops are not gone through again for each
# pair of chunk and offset in it:
#   - tests/eva/driver.c, every call of the library, with dz_crc32 and the
#     driver's CRC hook taken at their contracts (the bytes they are handed
#     are there and initialised): every call is checked against them. The
#     CRC variant changes nothing there but dz_crc32's body, so it is run
#     once;
#   - tests/eva/crc32.c, dz_crc32's body in each CRC variant, on every
#     length the library hands it: it reads only the bytes it is handed.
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

common=(-machdep gcc_x86_64 -eva -eva-no-show-progress -eva-split-limit 256
        -eva-warn-undefined-pointer-comparison pointer)
# The driver splits on each chunk length, through the library's calls, and
# the library on the counts its split annotations name. A context's states
# are told apart by whether sound_members took it, as far as the calls
# that rely on it (a few states kept apart in each), and a failure's by
# whether there was one; dz_check_fields's loop over the fields is unrolled.
library=(-eva-interprocedural-splits -eva-split-return-function 'sound_members:0,dz_check_resumable:0,dz_check_next_failure:0'
         -eva-slevel-function 'dz_check_fields:32,sound_members:8,dz_check_resumable:8,dz_check_feed_with:4,dz_check_crc:4,read_out:4'
         -eva-use-spec 'dz_crc32,crc_hook')

analyse() {
  local name=$1 driver=$2 variant=$3
  shift 3
  frama-c "${common[@]}" "$@" -cpp-extra-args="-I$source_dir/include $variant" \
    "$source_dir/lib/image_check.c" "$source_dir/tests/eva/$driver" >"$work/$name.log" 2>&1 ||
    echo "frama-c failed: $?" >>"$work/$name.log"
}

analyse library driver.c "" "${library[@]}" &
{
  analyse crc32-byte-table crc32.c ""
  analyse crc32-small crc32.c -DDZ_CRC32_SMALL
  analyse crc32-fast crc32.c -DDZ_CRC32_FAST
} &
wait

status=0
for name in library crc32-byte-table crc32-small crc32-fast; do
  log=$work/$name.log
  alarms=$(grep -c '^\[eva:alarm\]' "$log" || true)
  summary=$(sed -n '/ANALYSIS SUMMARY/,$p' "$log")
  echo "== $name: $alarms alarms"
  grep -E 'functions analyzed|statements reached|alarms generated|Preconditions|Assertions|Assigns|logical properties' <<<"$summary" || true
  if ((alarms > 0)); then
    grep -A 3 '^\[eva:alarm\]' "$log" >&2
    status=1
  fi
  if grep -q 'frama-c failed' "$log" || ! grep -q 'No errors or warnings raised' <<<"$summary" ||
    ! grep -q ' 0 alarms generated' <<<"$summary"; then
    tail -n 40 "$log" >&2
    echo "$name: EVA did not finish cleanly" >&2
    status=1
  fi
  # Every property EVA met is proven: none left unknown or invalid.
  if grep -E '[0-9]+ valid +[0-9]+ unknown' <<<"$summary" | grep -Eqv ' 0 unknown +0 invalid'; then
    echo "$name: a property is not proven" >&2
    status=1
  fi
  # Every statement of every function analysed was reached: a call EVA
  # proved unreachable would prove nothing about it. In the library's
  # analysis, every function was analysed but the two taken at their
  # contracts there, dz_crc32 and the driver's CRC hook.
  if ! grep -E 'statements reached' <<<"$summary" | grep -q '100% coverage'; then
    echo "$name: EVA did not reach every statement" >&2
    status=1
  fi
  if [[ $name == library ]]; then
    read -r analysed total < <(sed -nE 's/.* ([0-9]+) functions analyzed \(out of ([0-9]+)\).*/\1 \2/p' <<<"$summary")
    if [[ -z ${analysed:-} ]] || ((analysed != total - 2)); then
      echo "$name: EVA analysed ${analysed:-no} functions of ${total:-?}, not all but dz_crc32 and the hook" >&2
      status=1
    fi
  fi
done
if ((status == 0)); then
  echo "proven for each CRC variant: no run-time error in lib/image_check.c for any image of up to 200 bytes" \
    "in two or three chunks, any payload limit, every ending, the read-back check, a resumed copy and a" \
    "context of unknown bytes"
fi
exit $status
