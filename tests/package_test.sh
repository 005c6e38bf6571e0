#!/usr/bin/env bash
# Checks the Debian package: its dependencies against the libraries the
# binary links, the stripped and (in release builds) hardened binary, the
# control fields, the changelog, and lintian where it is installed.
# Usage: package_test.sh <source directory> <build directory> <hardened: ON|OFF> [<.deb>]
# Without a .deb, builds one from the build directory with CPack.
# Exits 77 (skipped) when a tool it needs is not installed (dpkg-deb and
# readelf; cpack, dpkg-shlibdeps and file to build the package; lintian,
# after every other check has passed).
set -euo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
hardened=$3
deb=${4:+$(realpath "$4")}

tools=(dpkg-deb readelf)
[[ -n $deb ]] || tools+=(cpack dpkg-shlibdeps file)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}

if [[ -z $deb ]]; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
  deb=$(ls "$work"/pkg/*.deb)
fi
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/divezedoroze
[[ -f $binary ]] || { echo "FAIL: no usr/bin/divezedoroze in $deb"; exit 1; }

# --- Dependencies: read off the binary.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names in Depends, one a line, without versions.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | sed '/^$/d')
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(paste -sd ' ' <<<"$needed")"
if grep -q '^libisal\.so' <<<"$needed"; then
  grep -qx 'libisal2' <<<"$depends_names" || fail "the binary links libisal, but Depends does not name libisal2"
else
  ! grep -q '^libisal' <<<"$depends_names" || fail "Depends names ISA-L, but the binary does not link it"
fi
# Every library linked comes from a package that Depends names.
if command -v dpkg >/dev/null; then
  while IFS= read -r soname; do
    owners=$(dpkg -S "*/$soname" 2>/dev/null | sed 's/[:,].*//' | sort -u || true)
    [[ -n $owners ]] || { fail "no installed package holds $soname"; continue; }
    grep -qxF -f <(printf '%s\n' "$owners") <<<"$depends_names" ||
      fail "$soname comes from $(paste -sd ' ' <<<"$owners"), which Depends does not name"
  done <<<"$needed"
fi

# --- The binary: stripped, and hardened in release builds.
sections=$(readelf -SW "$binary")
! grep -qE '\] \.(symtab|debug_[a-z_]+) ' <<<"$sections" || fail "the binary is not stripped"
if [[ $hardened == ON ]]; then
  grep -qE 'Type:[[:space:]]+DYN' <<<"$(readelf -hW "$binary")" || fail "the binary is not position-independent"
  dynamic=$(readelf -dW "$binary")
  grep -qE '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || fail "the binary is not a PIE"
  grep -qE '\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || fail "no BIND_NOW (-z now)"
  grep -q 'GNU_RELRO' <<<"$(readelf -lW "$binary")" || fail "no GNU_RELRO segment (-z relro)"
  symbols=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
  grep -qx '__stack_chk_fail' <<<"$symbols" || fail "no stack protector (__stack_chk_fail)"
  # With _FORTIFY_SOURCE=2 and optimisation, glibc routes the printf family
  # through its checking variants: a plain one left means no fortification.
  # Its variadic members (printf, sprintf, ...) need __va_arg_pack, which
  # clang lacks, so from clang's C++ only the v* members are routed.
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -n 1 || true)
  routed='v?(s|sn|f)?printf'
  [[ $compiler != Clang ]] || routed='v(s|sn|f)?printf'
  plain=$(grep -xE "$routed" <<<"$symbols" || true)
  checked=$(grep -E '^__.*_chk$' <<<"$symbols" | grep -vx '__stack_chk_fail' || true)
  if [[ -n $plain ]]; then
    fail "calls not fortified: $(paste -sd ' ' <<<"$plain")"
  elif [[ -n $checked ]]; then
    echo "fortified calls: $(paste -sd ' ' <<<"$checked")"
  else
    echo "fortified calls: the binary makes no call that fortification covers"
  fi
fi

# --- Control fields, changelog and copyright.
version=$(dpkg-deb -f "$deb" Version)
[[ $(dpkg-deb -f "$deb" Description | wc -l) -ge 2 ]] || fail "the description has no extended part"
# Control fields are plain text: a markup entity (&apos;, &amp;, &#39;) is
# a quoting step gone wrong, shown as is by dpkg -s and apt show.
entities=$(dpkg-deb -f "$deb" | grep -noE '&(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z]+);' || true)
[[ -z $entities ]] || fail "markup entities in the control fields: $(paste -sd ' ' <<<"$entities")"
# Read whole first: grep -q stops at its match, and a writer still writing
# into the pipe would then fail the pipeline.
description=$(dpkg-deb -f "$deb" Description)
grep -qF "device's update agent" <<<"$description" || fail "the description lost its apostrophe"
# What a firmware takes in ships too, with its licence and its guide.
for file in usr/share/divezedoroze/device/lib/image_check.c usr/share/divezedoroze/device/lib/CMakeLists.txt \
  usr/share/divezedoroze/device/include/libutils/image.h usr/share/divezedoroze/device/include/libutils/image_check.h \
  usr/share/divezedoroze/device/lib/signature_check.c \
  usr/share/divezedoroze/device/include/libutils/signature_check.h usr/include/libutils/signature_check.h \
  usr/share/doc/divezedoroze/device.md usr/share/doc/divezedoroze/signing.md; do
  [[ -f $work/root/$file ]] || fail "no $file"
done
cmp -s "$work/root/usr/share/divezedoroze/device/lib/image_check.c" "$source/lib/image_check.c" ||
  fail "the vendored lib/image_check.c is not the source's"
changelog=$work/root/usr/share/doc/divezedoroze/changelog.gz
if [[ -f $changelog ]]; then
  top=$(gzip -dc "$changelog" | head -n 1)
  [[ $top == "divezedoroze ($version) "* ]] || fail "the changelog's latest entry is not $version: $top"
  gzip -dc "$changelog" | cmp -s - "$source/packaging/changelog" || fail "changelog.gz does not hold packaging/changelog"
else
  fail "no usr/share/doc/divezedoroze/changelog.gz"
fi
copyright=$work/root/usr/share/doc/divezedoroze/copyright
if [[ -f $copyright ]]; then
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable (DEP-5)"
  grep -qF 'Copyright (C) Nimbrecast. All rights reserved.' "$copyright" || fail "the copyright file lacks the copyright line"
  grep -qx 'Files: include/libutils/image.h include/libutils/image_check.h include/libutils/signature_check.h' "$copyright" &&
    grep -qx ' lib/image_check.c lib/signature_check.c lib/CMakeLists.txt' "$copyright" &&
    grep -qx 'License: MIT' "$copyright" || fail "the copyright file does not license the device's files"
else
  fail "no usr/share/doc/divezedoroze/copyright"
fi

# --- lintian: no error and no warning.
if command -v lintian >/dev/null; then
  status=0
  tags=$(lintian "$deb" 2>&1) || status=$?
  printf '%s\n' "$tags" | grep -v 'running with root privileges' || true
  if grep -qE '^[EW]: ' <<<"$tags"; then fail "lintian reports errors or warnings"; fi
  ((status == 0)) || fail "lintian exited with status $status"
else
  lintian_missing=1
fi

((failures == 0)) || exit 1
if ((${lintian_missing:-0})); then
  echo "lintian is not installed: skipped (every other package check passed)"
  exit 77
fi
echo "package: ok"
