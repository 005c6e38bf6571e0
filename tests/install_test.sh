#!/usr/bin/env bash
# Installs into a staging directory and builds the Debian package, and
# checks what lands where.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for file in usr/bin/divezedoroze usr/share/man/man1/divezedoroze.1 usr/include/libutils/image.h; do
  [[ -f $stage/$file ]] || { echo "missing after install: $file"; exit 1; }
done
[[ -x $stage/usr/bin/divezedoroze ]] || { echo "not executable: bin/divezedoroze"; exit 1; }
"$stage/usr/bin/divezedoroze" --help | grep -q -- '--verify' || { echo "the installed tool does not run"; exit 1; }

# The shared header is plain C.
printf '#include <libutils/image.h>\nint main(void) { image_header_t h = {0}; return (int)h.ih_size; }\n' >"$stage/c.c"
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$stage/usr/include" -o "$stage/c" "$stage/c.c"

if command -v dpkg-deb >/dev/null; then
  (cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/pkg" >/dev/null)
  deb=$(ls "$stage"/pkg/*.deb)
  contents=$(dpkg-deb -c "$deb")
  for file in ./usr/bin/divezedoroze ./usr/share/man/man1/divezedoroze.1 ./usr/include/libutils/image.h; do
    grep -q -- " $file\$" <<<"$contents" || { echo "missing from the package: $file"; printf '%s\n' "$contents"; exit 1; }
  done
fi
echo "install: ok"
