#!/usr/bin/env bash
# The README's sequence, on the build directory under test: its build
# command (the tool alone), then `cmake --install` with a prefix, here in a
# temporary directory. Checks what lands where, then what the Debian
# package holds.
# Usage: install_test.sh <build directory> <source directory>
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Each installed file, under the prefix, and the source it must equal
# (after gunzip for .gz); then the zsh completion, whose place depends on
# the prefix.
installed=(
  bin/divezedoroze:
  share/man/man1/divezedoroze.1.gz:docs/divezedoroze.1
  include/libutils/image.h:include/libutils/image.h
  share/doc/divezedoroze/copyright:packaging/copyright
  share/doc/divezedoroze/changelog.gz:packaging/changelog
  share/bash-completion/completions/divezedoroze:completion/divezedoroze.bash
)
# zsh reads share/zsh/site-functions under its prefix; Debian's packages
# use vendor-completions.
zsh_local=share/zsh/site-functions/_divezedoroze:completion/_divezedoroze
zsh_package=share/zsh/vendor-completions/_divezedoroze:completion/_divezedoroze

# A fresh build directory holds no man page or changelog made at build
# time yet: the README's build of the tool alone must make them.
rm -f "$build/divezedoroze.1.gz" "$build/changelog.gz"
cmake --build "$build" --target divezedoroze >"$stage/build.log" 2>&1 || { cat "$stage/build.log"; exit 1; }
prefix=$stage/usr/local
cmake --install "$build" --prefix "$prefix" >"$stage/install.log" 2>&1 || { cat "$stage/install.log"; exit 1; }
for entry in "${installed[@]}" "$zsh_local"; do
  file=${entry%%:*}
  origin=${entry#*:}
  [[ -f $prefix/$file ]] || { echo "missing after install: $file"; exit 1; }
  [[ -n $origin ]] || continue
  if [[ $file == *.gz ]]; then
    # gzip -9n: no name, no time (bytes 4 to 7 are 0), maximum compression
    # (byte 8 is 2), and the source within.
    header=$(od -An -tx1 -N10 "$prefix/$file" | tr -d ' \n')
    [[ $header == 1f8b0800000000000203 ]] || { echo "not gzip -9n: $file (header $header)"; exit 1; }
    gzip -dc "$prefix/$file" | cmp - "$source/$origin" || { echo "$file does not hold $origin"; exit 1; }
  else
    cmp "$prefix/$file" "$source/$origin" || { echo "$file is not $origin"; exit 1; }
  fi
done
[[ ! -e $prefix/share/zsh/vendor-completions ]] || { echo "zsh completion in vendor-completions under $prefix"; exit 1; }
[[ ! -e $prefix/share/man/man1/divezedoroze.1 ]] || { echo "the man page is installed uncompressed too"; exit 1; }
[[ -x $prefix/bin/divezedoroze ]] || { echo "not executable: bin/divezedoroze"; exit 1; }
"$prefix/bin/divezedoroze" --help | grep -q -- '--verify' || { echo "the installed tool does not run"; exit 1; }

# The shared header is plain C, and its CRC constants give its check value
# when a C program computes the CRC bit by bit from them.
cat >"$stage/c.c" <<'C'
#include <libutils/image.h>
int main(void) {
    image_header_t h = {0};
    const char* data = "123456789";
    u32 crc = IMAGE_CRC32_INITIAL;
    for (const char* p = data; *p != '\0'; ++p) {
        crc ^= (u8)*p;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ IMAGE_CRC32_POLYNOMIAL : crc >> 1;
        }
    }
    return (int)h.ih_size + ((crc ^ IMAGE_CRC32_XOROUT) == IMAGE_CRC32_CHECK ? 0 : 1);
}
C
cc -std=c11 -Wall -Wextra -Wpedantic -Wconversion -Werror -I"$prefix/include" -o "$stage/c" "$stage/c.c"
"$stage/c" || { echo "the CRC constants in image.h do not give IMAGE_CRC32_CHECK"; exit 1; }

# The package needs dpkg-deb, and dpkg-shlibdeps and file for its
# dependencies (tests/package_test.sh checks those).
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null; then
  (cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/pkg" >/dev/null)
  deb=$(ls "$stage"/pkg/*.deb)
  contents=$(dpkg-deb -c "$deb")
  for entry in "${installed[@]}" "$zsh_package"; do
    file=./usr/${entry%%:*}
    grep -q -- " $file\$" <<<"$contents" || { echo "missing from the package: $file"; printf '%s\n' "$contents"; exit 1; }
  done
  ! grep -q 'site-functions' <<<"$contents" || { echo "zsh completion in site-functions in the package"; exit 1; }
else
  echo "dpkg-deb, dpkg-shlibdeps or file is not installed: skipped the package's contents (the install passed)"
  exit 77
fi
echo "install: ok"
