#!/usr/bin/env bash
# The tool and the minisign tool, both ways: keys made by `minisign -G`,
# with and without a passphrase, sign images as they are packaged, and
# `minisign -V` verifies what they signed; signatures made by `minisign -S`
# (its own trusted comment, one given with -t, and a legacy one with -l,
# which is refused) are checked by --verify --key and --extract --key.
# Usage: signing_minisign_test.sh DIVEZEDOROZE
# Exits 77 (skipped) when minisign is not installed.
set -euo pipefail
tool=$1
command -v minisign >/dev/null || { echo "SKIPPED: minisign is not installed (Debian package minisign)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Never a terminal to ask a passphrase on: a run that needed one fails.
run() { setsid -w "$tool" -q "$@" </dev/null; }

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

head -c 300000 /dev/urandom >top.rbf
comment=$(printf 'timestamp:1700000000\tfile:top.dat\thashed\tcomponent:8192\tversion:2.1.0.7\tsilicon:A7')

# A key with no passphrase.
minisign -G -W -p plain.pub -s plain.key >/dev/null
chmod 600 plain.key
run --timestamp=1700000000 --version=2.1.0.7 --silicon=A7 --sign=plain.key top.rbf top.dat
said=$(minisign -V -p plain.pub -m top.dat) || fail "minisign -V refused the signature of a key without passphrase"
[[ $said == *"Trusted comment: $comment"* ]] || fail "minisign -V saw another trusted comment: $said"
echo "minisign -V: our signature with a key without passphrase: verified"

# A key with a passphrase (minisign asks twice, from standard input).
printf 'a passphrase\na passphrase\n' | minisign -G -p secret.pub -s secret.key >/dev/null 2>&1
chmod 600 secret.key
printf 'a passphrase\n' >pass
chmod 600 pass
run --version=2.1.0.7 --sign=secret.key --passphrase-file=pass top.rbf encrypted.dat
minisign -V -p secret.pub -m encrypted.dat >/dev/null || fail "minisign -V refused the signature of a key with passphrase"
echo "minisign -V: our signature with a key with passphrase: verified"
printf 'another passphrase\n' >pass
if said=$(run --version=2.1.0.7 --sign=secret.key --passphrase-file=pass top.rbf wrong.dat 2>&1); then
  fail "a wrong passphrase signed"
fi
[[ $said == "*** Wrong passphrase for secret key file 'secret.key'" ]] || fail "a wrong passphrase said: $said"
[[ ! -e wrong.dat && ! -e wrong.dat.minisig ]] || fail "a wrong passphrase left files"
if said=$(run --version=2.1.0.7 --sign=secret.key top.rbf wrong.dat 2>&1); then
  fail "an encrypted key signed with no passphrase"
fi
[[ $said == *"there is no terminal to ask its passphrase on"* ]] || fail "no terminal said: $said"
echo "a wrong passphrase, and none: refused, nothing written"

# minisign's signatures, checked here.
minisign -S -s plain.key -m top.dat -x theirs.minisig >/dev/null
run --verify --key=plain.pub --signature=theirs.minisig top.dat >listing || fail "--verify refused minisign's signature"
grep -q '^Signature: *good (key ' listing || fail "the listing does not say good: $(tail -n 2 listing)"
minisign -S -s secret.key -m top.dat -t 'release 2.1.0.7' -x commented.minisig <<<'a passphrase' >/dev/null 2>&1
run --verify --key=secret.pub --key=plain.pub --signature=commented.minisig top.dat >listing ||
  fail "--verify refused minisign's signature with a trusted comment"
grep -qx 'Trusted comment:  release 2.1.0.7' listing || fail "the trusted comment did not come through"
run --extract --key=plain.pub --signature=theirs.minisig top.dat back.rbf || fail "--extract refused minisign's signature"
cmp -s top.rbf back.rbf || fail "--extract wrote another bitstream"
echo "--verify and --extract: minisign's signatures, with and without a trusted comment: good"

# A trusted comment longer than a device takes: good here, with a warning.
long=$(printf 'x%.0s' $(seq 201))
minisign -S -s plain.key -m top.dat -t "$long" -x long.minisig >/dev/null
said=$(run --verify --key=plain.pub --signature=long.minisig top.dat 2>&1 >/dev/null) ||
  fail "a long trusted comment failed --verify"
[[ $said == "Warning: signature file 'long.minisig' has a trusted comment of 201 bytes, which a device's signature check refuses (it takes 200 at most)" ]] ||
  fail "a long trusted comment said: $said"
said=$(run --verify --key=plain.pub --signature=long.minisig encrypted.dat 2>&1 >/dev/null) &&
  fail "a signature of another image passed"
[[ $said == *"does not hold over the image"* && $said != *Warning* ]] ||
  fail "a failed signature with a long trusted comment said: $said"
echo "--verify: a trusted comment longer than a device takes: good, with a warning (and none when it fails)"

minisign -S -l -s plain.key -m top.dat -x legacy.minisig >/dev/null
if said=$(run --verify --key=plain.pub --signature=legacy.minisig top.dat 2>&1 >/dev/null); then
  fail "a legacy signature passed"
fi
[[ $said == *"is a legacy signature, over the whole file, which is not checked: sign without -l" ]] ||
  fail "a legacy signature said: $said"
echo "--verify: minisign's legacy signature: refused"
