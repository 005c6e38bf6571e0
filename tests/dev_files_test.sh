#!/usr/bin/env bash
# The image check as a device project takes it: installed, the header and
# the static library are found through pkg-config and through CMake's
# find_package, and the sources the package carries (and those of this
# tree) build inside a C-only CMake project with add_subdirectory; each
# way, the example update agent builds against them (and libsodium, its
# Ed25519) and installs a sound, signed image.
# Usage: dev_files_test.sh <build directory> <source directory> [C flags of the build]
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
read -r -a build_flags <<<"${3:-}"
command -v pkg-config >/dev/null || { echo "SKIPPED: pkg-config is not installed (Debian package pkg-config)"; exit 77; }
pkg-config --exists libsodium || { echo "SKIPPED: libsodium is not installed (Debian package libsodium-dev)"; exit 77; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
pc=$(find "$stage/usr/lib" -name dz-image-check.pc)
[[ -n $pc ]] || { echo "no dz-image-check.pc installed"; exit 1; }
cmp "$stage/usr/include/libutils/image_check.h" "$source/include/libutils/image_check.h"
export PKG_CONFIG_PATH=${pc%/*}
flags=$(pkg-config --cflags --libs dz-image-check)
[[ $flags == *"-I$stage/usr/lib/"*"/../../../include"* && $flags == *-ldz-image-check* ]] || { echo "pkg-config says: $flags"; exit 1; }
sodium=$(pkg-config --cflags --libs libsodium)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Wconversion -Werror "${build_flags[@]}" "$source/examples/update_agent.c" $flags \
  $sodium -o "$stage/agent"

printf '\xa5\xf1\x06\x01\x04\x00\x00\x00\x06\x00\x00\x00\x06\x00\x00\x00\x24\x00\x00\x00\x28\x00\x00\x00' >"$stage/abc.dat"
printf '\x03\x00\x00\x00\x03\x00\x00\x00\x01\x00\x02\x00\x03\x00\x00\x00\x4f\x53\x01\x20\x23\x10\x00\x20' >>"$stage/abc.dat"
printf '\x00\x00\x00\x5f\x03\x00\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x7b\x01' >>"$stage/abc.dat"
printf '\x61\x62\x63\xff\xa4\x82\x4a\x24' >>"$stage/abc.dat"
# Its key and signature, made by minisign (tests/signature_sample.h).
printf '%s\n' "untrusted comment: minisign public key 2F43E6038246034C" \
  "RWRMA0aCA+ZDL9Z2pgRAIzBhEGsOCGlKCkKvU4+vWeyMUxD05mgZgy+6" >"$stage/key.pub"
printf '%s\n' "untrusted comment: signature from minisign secret key" \
  "RURMA0aCA+ZDL+YbAyaK2BWVS6WIVPjlqZV3QVaF5T3pFJaqAv00Ubp2wsR7FmiLYOPe5DT/sZMgUVoYtCydML/m6UCT0J8K9gI=" \
  "trusted comment: version:1.2.3.0 silicon:A5" \
  "daBHo7qA5vkzjtWpARLEqWumU0XbOOjnoHQvMd2mgUFPj7zUWVcrIJVbn8kD37EJ2upFbGNZr66kIKjCA1f/CA==" >"$stage/abc.minisig"
installs_abc() {
  rm -f "$stage/installed"
  "$1" "$stage/installed" "$stage/key.pub" "$stage/abc.minisig" <"$stage/abc.dat" >"$stage/agent.out"
  [[ $(cat "$stage/installed") == abc ]] || { echo "the agent built $2 did not install abc"; exit 1; }
}
installs_abc "$stage/agent" "through pkg-config"
echo "the installed image check builds the update agent through pkg-config"

# A firmware's own CMake tree: C only, nothing from this project's build.
firmware() {
  mkdir -p "$stage/$1"
  cp "$source/examples/update_agent.c" "$stage/$1/"
  printf '%s\n' "cmake_minimum_required(VERSION 3.13)" "project(firmware C)" "$2" \
    "find_package(PkgConfig REQUIRED)" "pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)" \
    "add_executable(agent update_agent.c)" "target_link_libraries(agent PRIVATE dz::image_check PkgConfig::SODIUM)" \
    >"$stage/$1/CMakeLists.txt"
  CFLAGS="${build_flags[*]}" cmake -S "$stage/$1" -B "$stage/$1/build" -G Ninja "${@:3}" >"$stage/$1.log" 2>&1 &&
    cmake --build "$stage/$1/build" >>"$stage/$1.log" 2>&1 || { cat "$stage/$1.log"; echo "the $1 firmware did not build"; exit 1; }
  installs_abc "$stage/$1/build/agent" "with $1"
  echo "the update agent builds with $1"
}
firmware find_package "find_package(dz_image_check 3 REQUIRED)" "-DCMAKE_PREFIX_PATH=$stage/usr"
firmware add_subdirectory_packaged "add_subdirectory($stage/usr/share/divezedoroze/device/lib dz_image_check)"
firmware add_subdirectory_sources "add_subdirectory($source/lib dz_image_check)"
cmp "$stage/usr/share/divezedoroze/device/lib/image_check.c" "$source/lib/image_check.c"
