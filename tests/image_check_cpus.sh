#!/usr/bin/env bash
# The image check on other CPUs, and alone.
#
# Usage: image_check_cpus.sh SOURCE_DIR HOST_TEST WHAT
#   armhf, s390x: cross-builds the C test with Debian's cross compiler, runs
#     it under qemu-user, and compares its transcript with HOST_TEST's;
#   cortex-m: builds the library for a Cortex-M4 at -Os, freestanding, and
#     prints its code and table sizes and the deepest stack of any call
#     path (tests/stack_depth.awk); only
#     memcpy and memset may be left undefined, it may have no writable data
#     and no frame whose size depends on the input; then the same for the
#     signature check (lib/signature_check.c), whose code may not pass
#     2 KiB nor its constants 512 bytes;
#   board: builds the C test for a Cortex-M4 at -Os against newlib, with
#     the vector table and memory map in tests/cortex_m, runs it on QEMU's
#     MPS2-AN386 board with its output and exit status through semihosting,
#     and compares its transcript with HOST_TEST's;
#   alone: links the library with no C library at all, beside a memcpy and
#     a memset of its own: a link that needs malloc, or anything else, fails.
# Exits 77 (skipped) when the tools are not installed, naming the package.
set -euo pipefail
source_dir=$1
host_test=$2
what=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

library=("$source_dir/lib/image_check.c")
# shellcheck source=cpu_support.sh
source "$source_dir/tests/cpu_support.sh"

cross_run() {
  local compiler=$1 package=$2 qemu=$3
  need "$compiler" "$package"
  need "$qemu" qemu-user
  for variant in "" -DDZ_CRC32_SMALL -DDZ_CRC32_FAST; do
    cross_check "${variant:-(byte table)}" "$compiler" "$qemu" "$source_dir/tests/image_check_test.c" "${library[@]}" \
      -- $variant
  done
}

board_run() {
  need arm-none-eabi-gcc gcc-arm-none-eabi
  need qemu-system-arm qemu-system-arm
  # gcc prints the bare name back when it finds no such file.
  [[ $(arm-none-eabi-gcc -print-file-name=rdimon.specs) == /* ]] ||
    skip "newlib's rdimon.specs is not installed (Debian package libnewlib-arm-none-eabi)"
  "$host_test" >"$work/host.txt"
  for variant in "" -DDZ_CRC32_SMALL -DDZ_CRC32_FAST; do
    arm-none-eabi-gcc "${warnings[@]}" -Os -mthumb -mcpu=cortex-m4 -mfloat-abi=soft $variant "${include[@]}" \
      --specs=rdimon.specs -T "$source_dir/tests/cortex_m/mps2_an386.ld" "$source_dir/tests/image_check_test.c" \
      "${library[@]}" "$source_dir/tests/cortex_m/vector_table.c" -o "$work/test.elf"
    # A hang (a fault loop, a lost exit) fails at the timeout instead of
    # holding up the run; the program's own status comes back through
    # semihosting's exit call.
    local status=0
    timeout 120 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none \
      -semihosting-config enable=on,target=native -kernel "$work/test.elf" </dev/null >"$work/board.txt" || status=$?
    if ((status != 0)); then
      cat "$work/board.txt"
      ((status == 124)) && echo "the board did not finish in 120 seconds" >&2
      echo "the image check test failed on the MPS2-AN386 board ${variant:-(byte table)} (status $status)" >&2
      exit 1
    fi
    if ! diff -u "$work/host.txt" "$work/board.txt"; then
      echo "the verdicts on the MPS2-AN386 board ${variant:-(byte table)} differ from the host's" >&2
      exit 1
    fi
    echo "Cortex-M4 on MPS2-AN386 ${variant:-(byte table)}: $(tail -n 1 "$work/board.txt"), the same verdicts as on the host"
  done
}

section_size() {
  arm-none-eabi-size -A "$1" | awk -v name="$2" '$1 == name { print $2; found = 1 } END { if (!found) print 0 }'
}

case $what in
armhf) cross_run arm-linux-gnueabihf-gcc crossbuild-essential-armhf qemu-arm ;;
s390x) cross_run s390x-linux-gnu-gcc crossbuild-essential-s390x qemu-s390x ;;
board) board_run ;;
cortex-m)
  need arm-none-eabi-gcc gcc-arm-none-eabi
  arm-none-eabi-gcc "${warnings[@]}" -Os -ffreestanding -mthumb -mcpu=cortex-m4 -fstack-usage -fcallgraph-info=su \
    "${include[@]}" -c "${library[@]}" -o "$work/image_check.o"
  code=$(section_size "$work/image_check.o" .text)
  constants=$(section_size "$work/image_check.o" .rodata)
  table=$((16#$(arm-none-eabi-nm -S "$work/image_check.o" | awk '$4 ~ /^dz_crc32_/ { print $2 }')))
  strings=$(section_size "$work/image_check.o" .rodata.str1.1)
  writable=$(($(section_size "$work/image_check.o" .data) + $(section_size "$work/image_check.o" .bss)))
  undefined=$(arm-none-eabi-nm -u "$work/image_check.o" | awk '{ print $2 }' | sort | tr '\n' ' ')
  # The deepest call path's stack, from the call graph with each frame;
  # each line of the .su file: file:line:column:function, bytes, qualifier.
  IFS=$'\t' read -r stack stack_path < <(awk -f "$source_dir/tests/stack_depth.awk" "$work/image_check.ci")
  unbounded=$(awk -F '\t' '$3 != "static" { n = split($1, at, ":"); print at[n] }' "$work/image_check.su" | tr '\n' ' ')
  echo "Cortex-M4 Thumb-2 -Os: code $code bytes, CRC table $table bytes, other constants" \
    "$((constants - table)) bytes, check names $strings bytes, writable data $writable bytes;" \
    "deepest stack $stack bytes ($stack_path; a CRC hook's own frame comes on top); undefined: $undefined"
  [[ -z $unbounded ]] || { echo "stack frames that depend on the input: $unbounded" >&2; exit 1; }
  # Inside a firmware that has its own u8, u16 and u32, as U-Boot and Linux
  # have (unsigned int where newlib's uint32_t is unsigned long).
  printf '%s\n' "typedef unsigned char u8;" "typedef unsigned short u16;" "typedef unsigned int u32;" \
    "#define LIBUTILS_HAVE_U8_U16_U32" >"$work/own_types.h"
  for unit in "$source_dir"/lib/*.c; do
    arm-none-eabi-gcc "${warnings[@]}" -Os -ffreestanding -mthumb -mcpu=cortex-m4 -include "$work/own_types.h" \
      "${include[@]}" -c "$unit" -o "$work/own_types.o" ||
      { echo "$(basename "$unit") does not build beside a firmware's own u8, u16 and u32" >&2; exit 1; }
  done
  [[ $undefined == "memcpy memset " ]] || { echo "the library needs more than memcpy and memset" >&2; exit 1; }
  ((writable == 0)) || { echo "the library has writable data" >&2; exit 1; }
  ((code <= 2048)) || { echo "the code is over 2 KiB" >&2; exit 1; }
  ((table <= 1024)) || { echo "the CRC table is over 1 KiB" >&2; exit 1; }
  # The signature check beside it, held to the same rules.
  arm-none-eabi-gcc "${warnings[@]}" -Os -ffreestanding -mthumb -mcpu=cortex-m4 -fstack-usage "${include[@]}" \
    -c "$source_dir/lib/signature_check.c" -o "$work/signature_check.o"
  code=$(section_size "$work/signature_check.o" .text)
  constants=$(($(section_size "$work/signature_check.o" .rodata) + $(section_size "$work/signature_check.o" .rodata.str1.1)))
  writable=$(($(section_size "$work/signature_check.o" .data) + $(section_size "$work/signature_check.o" .bss)))
  undefined=$(arm-none-eabi-nm -u "$work/signature_check.o" | awk '{ print $2 }' | sort | tr '\n' ' ')
  frame=$(awk -F '\t' '$2 > max { max = $2; at = $1 } END { n = split(at, p, ":"); print max " bytes (" p[n] ")" }' \
    "$work/signature_check.su")
  echo "signature check, Cortex-M4 Thumb-2 -Os: code $code bytes, constants $constants bytes (BLAKE2b's IV and" \
    "word order, base64 values, the comment prefix), writable data $writable bytes; largest frame $frame," \
    "plus the verify function's own; undefined: $undefined"
  [[ $undefined == "memcpy memset " ]] || { echo "the signature check needs more than memcpy and memset" >&2; exit 1; }
  ((writable == 0)) || { echo "the signature check has writable data" >&2; exit 1; }
  ((code <= 2048)) || { echo "the signature check's code is over 2 KiB" >&2; exit 1; }
  ((constants <= 512)) || { echo "the signature check's constants are over 512 bytes" >&2; exit 1; }
  ;;
alone)
  need gcc gcc
  cat >"$work/start.c" <<'EOF'
#include <libutils/image_check.h>
void *memcpy(void *to, const void *from, size_t n) {
    unsigned char *t = to;
    const unsigned char *f = from;
    while (n-- > 0) *t++ = *f++;
    return to;
}
void *memset(void *to, int c, size_t n) {
    unsigned char *t = to;
    while (n-- > 0) *t++ = (unsigned char)c;
    return to;
}
static const unsigned char nothing[1];
static dz_check check;
void _start(void) {
    (void)dz_check_image(&check, DZ_LARGEST_PAYLOAD, nothing, sizeof nothing, 0);
    for (;;) {
    }
}
EOF
  gcc -std=c99 -Os -ffreestanding -fno-builtin -fno-stack-protector -nostdlib -static "${include[@]}" \
    "$work/start.c" "${library[@]}" -o "$work/alone"
  echo "the library links with no C library, no allocator and no other function"
  ;;
*)
  echo "usage: $0 SOURCE_DIR HOST_TEST armhf|s390x|board|cortex-m|alone" >&2
  exit 2
  ;;
esac
