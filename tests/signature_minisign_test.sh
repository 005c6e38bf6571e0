#!/usr/bin/env bash
# The signature check and the minisign tool, both ways: a key made with
# `minisign -G -W` and signatures made with `minisign -S` (its own trusted
# comment, one given with -t, the longest one taken and one byte longer,
# and a legacy one with -l) are checked by the unit, through
# signature_sodium_test --check; and files written by
# signature_sodium_test --write are verified by `minisign -V`.
# Usage: signature_minisign_test.sh SIGNATURE_SODIUM_TEST
# Exits 77 (skipped) when minisign is not installed.
set -euo pipefail
tester=$1
command -v minisign >/dev/null || { echo "SKIPPED: minisign is not installed (Debian package minisign)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# Runs the unit on KEY SIG IMAGE and compares its first word with WANT.
expect() {
  local want=$1 said
  shift
  said=$("$tester" --check "$@" || true)
  [[ ${said%%,*} == "$want" ]] || fail "the unit says '$said' for $*, not $want"
  echo "$*: $said"
}

head -c 300000 /dev/urandom >image.dat
minisign -G -W -p key.pub -s key.sec >/dev/null
minisign -S -s key.sec -m image.dat >/dev/null
expect ok key.pub image.dat.minisig image.dat
minisign -S -s key.sec -m image.dat -t 'version:1.2.3.4' -x versioned.minisig >/dev/null
[[ $("$tester" --check key.pub versioned.minisig image.dat) == "ok, trusted comment: version:1.2.3.4" ]] ||
  fail "the trusted comment did not come through"
# The trusted comment the host tool signs, its file name made long enough
# for the longest the unit takes (200 bytes), and for one byte more.
for length in 200 201; do
  name=$(printf 'n%.0s' $(seq $((length - 75))))
  comment=$(printf 'timestamp:1700000000\tfile:%s\thashed\tcomponent:8192\tversion:2.1.0.7\tsilicon:A7' "$name")
  ((${#comment} == length)) || fail "a comment of ${#comment} bytes made, not $length"
  minisign -S -s key.sec -m image.dat -t "$comment" -x "comment$length.minisig" >/dev/null
done
[[ $("$tester" --check key.pub comment200.minisig image.dat) == "ok, trusted comment: $(sed -n 's/^trusted comment: //p' comment200.minisig)" ]] ||
  fail "a trusted comment of 200 bytes did not come through whole"
expect "long line" key.pub comment201.minisig image.dat
minisign -S -l -s key.sec -m image.dat -x legacy.minisig >/dev/null
expect legacy key.pub legacy.minisig image.dat

# Another key, and the image one byte changed.
minisign -G -W -p other.pub -s other.sec >/dev/null
expect "key id" other.pub image.dat.minisig image.dat
cp image.dat changed.dat
printf 'x' | dd of=changed.dat bs=1 seek=1000 conv=notrunc status=none
expect file key.pub image.dat.minisig changed.dat

# Files made with libsodium in minisign's format, verified by minisign.
mkdir written
"$tester" --write written
minisign -V -p written/key.pub -m written/image.dat >minisign.out || { cat minisign.out; fail "minisign -V refused"; }
grep -qx 'Trusted comment: version:9.8.7.6' minisign.out || fail "minisign read another trusted comment"
expect ok written/key.pub written/image.dat.minisig written/image.dat
echo "minisign's keys and signatures pass the unit, and minisign verifies the files made here"
