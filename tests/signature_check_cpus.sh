#!/usr/bin/env bash
# The signature check on other CPUs, and alone.
#
# Usage: signature_check_cpus.sh SOURCE_DIR HOST_TEST WHAT
#   armhf, s390x: cross-builds the C test (Ed25519 as the known answers of
#     the sample it carries) with Debian's cross compiler, runs it under
#     qemu-user, and compares its transcript with HOST_TEST's;
#   alone: links the unit with no C library at all, beside a memcpy and a
#     memset of its own: a link that needs anything else fails.
# Its Cortex-M4 sizes are printed by image_check_cpus.sh cortex-m, beside
# the image check's. Exits 77 (skipped) when the tools are not installed,
# naming the package.
set -euo pipefail
source_dir=$1
host_test=$2
what=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

library=("$source_dir/lib/signature_check.c")
# shellcheck source=cpu_support.sh
source "$source_dir/tests/cpu_support.sh"

cross_run() {
  local compiler=$1 package=$2 qemu=$3
  need "$compiler" "$package"
  need "$qemu" qemu-user
  cross_check "(signature check)" "$compiler" "$qemu" "$source_dir/tests/signature_check_test.c" "${library[@]}"
}

case $what in
armhf) cross_run arm-linux-gnueabihf-gcc crossbuild-essential-armhf qemu-arm ;;
s390x) cross_run s390x-linux-gnu-gcc crossbuild-essential-s390x qemu-s390x ;;
alone)
  need gcc gcc
  cat >"$work/start.c" <<'END'
#include <libutils/signature_check.h>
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
static int refuse(const unsigned char s[64], const unsigned char *m, size_t n, const unsigned char k[32]) {
    (void)s, (void)m, (void)n, (void)k;
    return 1;
}
static const char key[] = "untrusted comment: k\nRWRMA0aCA+ZDL9Z2pgRAIzBhEGsOCGlKCkKvU4+vWeyMUxD05mgZgy+6\n";
static dz_sig sig;
void _start(void) {
    dz_sig_init(&sig);
    (void)dz_sig_key_text(&sig, key, sizeof key - 1);
    (void)dz_sig_signature_text(&sig, key, sizeof key - 1);
    (void)dz_sig_signature_end(&sig, refuse);
    (void)dz_sig_feed(&sig, key, sizeof key);
    (void)dz_sig_finish(&sig, refuse);
    for (;;) {
    }
}
END
  gcc -std=c99 -Os -ffreestanding -fno-builtin -fno-stack-protector -nostdlib -static "${include[@]}" \
    "$work/start.c" "${library[@]}" -o "$work/alone"
  echo "the signature check links with no C library, no allocator and no other function"
  ;;
*)
  echo "usage: $0 SOURCE_DIR HOST_TEST armhf|s390x|alone" >&2
  exit 2
  ;;
esac
