#!/usr/bin/env bash
# The example update agent, on images signed by minisign: a sound, signed
# image is installed whole. A signature by another key, a tampered trusted
# comment, a comment without a version and a version below
# --lowest-version are refused before any image byte is read; a damaged
# header, a bitstream over the limit and a signed version other than the
# header's, before anything is erased. A damaged payload, a short image,
# bytes after the CRC and a forged image (a payload bit flipped and its CRC
# made right again) are refused at the end. Whatever fails, the installed
# bitstream is untouched and no staging file is left. The staging area is
# synced before its rename and the directory after it, a staging area read
# back wrong is refused, and a link at the staging name is never written
# through.
#
# Usage: update_agent_test.sh AGENT TOOL SAMPLE_RBF [SHIM_SOURCE]
# Exits 77 (skipped) when minisign is not installed.
set -euo pipefail
agent=$1
tool=$2
sample=$3
command -v minisign >/dev/null || { echo "SKIPPED: minisign is not installed (Debian package minisign)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The 80-byte image of "abc", version 1.2.3.0.
printf '\xa5\xf1\x06\x01\x04\x00\x00\x00\x06\x00\x00\x00\x06\x00\x00\x00\x24\x00\x00\x00\x28\x00\x00\x00' >abc.dat
printf '\x03\x00\x00\x00\x03\x00\x00\x00\x01\x00\x02\x00\x03\x00\x00\x00\x4f\x53\x01\x20\x23\x10\x00\x20' >>abc.dat
printf '\x00\x00\x00\x5f\x03\x00\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x7b\x01' >>abc.dat
printf '\x61\x62\x63\xff\xa4\x82\x4a\x24' >>abc.dat
# The sample bitstream's image: 4173 bytes, nine 512-byte chunks.
"$tool" -q --version=2.1.0.7 --timestamp=0 "$sample" sample.dat
cp sample.dat header.dat
printf '\x00' | dd of=header.dat bs=1 seek=0 conv=notrunc status=none
cp sample.dat payload.dat
printf '\x00' | dd of=payload.dat bs=1 seek=2000 conv=notrunc status=none
head -c 4073 sample.dat >short.dat
{ cat sample.dat; head -c 600 sample.dat; } >trailing.dat
# The forged image: one bit of the bitstream flipped, and the image made
# again, so that its CRC is right: it differs from sample.dat in that byte
# and in the CRC only.
cp "$sample" forged.rbf
byte=$(od -An -tu1 -j 2000 -N 1 forged.rbf | tr -d ' ')
printf "\\$(printf %o $((byte ^ 0x10)))" | dd of=forged.rbf bs=1 seek=2000 conv=notrunc status=none
"$tool" -q --version=2.1.0.7 --timestamp=0 forged.rbf forged.dat
[[ $(cmp -l sample.dat forged.dat | awk '{ print $1 }' | tr '\n' ' ') == "2073 4170 4171 4172 4173 " ]] ||
  fail "the forged image differs from the sample elsewhere: $(cmp -l sample.dat forged.dat | head -n 8)"

# The device's key, another one, and the signatures: the trusted comment
# the packaging tool writes, a lie about the version, none, and one
# changed after signing.
minisign -G -W -p key.pub -s key.sec >/dev/null
minisign -G -W -p other.pub -s other.sec >/dev/null
# sign IMAGE SIGNATURE COMMENT
sign() {
  minisign -S -s key.sec -m "$1" -x "$2" -t "$3" >/dev/null
}
comment() {
  printf 'timestamp:1700000000\tfile:%s\thashed\tcomponent:8192\tversion:%s\tsilicon:A5' "$1" "$2"
}
sign abc.dat abc.minisig "$(comment abc.dat 1.2.3.0)"
sign sample.dat sample.minisig "$(comment sample.dat 2.1.0.7)"
sign sample.dat liar.minisig "$(comment sample.dat 2.1.0.8)"
sign sample.dat unversioned.minisig "file:sample.dat"
# A file name that holds what looks like a field: only a tab ends a field.
sign sample.dat spaced.minisig "$(comment 'fw version:9.9.9.9 .dat' 2.1.0.7)"
sed 's/version:2\.1\.0\.7/version:2.1.0.9/' sample.minisig >tampered.minisig
cmp -s sample.minisig tampered.minisig && fail "the trusted comment was not changed"

# run NAME IMAGE STATUS INSTALLED_AFTER READ [ARGUMENTS...]: runs the agent
# as `update_agent installed ARGUMENTS... < IMAGE` over an installed file
# holding "old", and checks its status, what is installed after it, that
# no staging file is left and, unless READ is "-", how many bytes of the
# image it read. With READ 0 no staging file is there before it either, so
# none appeared. Its standard input shares this shell's descriptor 3, whose
# offset tells what it read.
run() {
  local name=$1 image=$2 status=$3 installed=$4 read=$5
  shift 5
  printf old >installed
  rm -f installed.staging
  [[ $read == 0 ]] || printf stale >installed.staging # left by an interrupted run
  local got=0
  exec 3<"$image"
  "$agent" installed "$@" <&3 >"$name.out" 2>"$name.err" || got=$?
  local offset
  offset=$(awk '$1 == "pos:" { print $2 }' "/proc/$$/fdinfo/3")
  exec 3<&-
  ((got == status)) || fail "$name: status $got, not $status"
  cmp -s installed "$installed" || fail "$name: the installed file is not $installed"
  [[ ! -e installed.staging ]] || fail "$name: a staging file is left"
  [[ $read == - || $offset == "$read" ]] || fail "$name: $offset bytes of the image read, not $read"
}

printf abc >abc.rbf
printf old >old.rbf
#   name            image        status installed read arguments
run abc             abc.dat      0 abc.rbf   - key.pub abc.minisig
run sample          sample.dat   0 "$sample" - key.pub sample.minisig
run header          header.dat   1 old.rbf   - key.pub sample.minisig
run payload         payload.dat  1 old.rbf   - key.pub sample.minisig
run short           short.dat    1 old.rbf   - key.pub sample.minisig
run trailing        trailing.dat 1 old.rbf   - key.pub sample.minisig
run limit           sample.dat   1 old.rbf   - key.pub sample.minisig 4095
# The largest bitstream an image can hold is a limit like any other.
run largest         sample.dat   0 "$sample" - key.pub sample.minisig 4294967262
run forged          forged.dat   1 old.rbf   - key.pub sample.minisig
run other_key       sample.dat   1 old.rbf   0 other.pub sample.minisig
run tampered        sample.dat   1 old.rbf   0 key.pub tampered.minisig
run unversioned     sample.dat   1 old.rbf   0 key.pub unversioned.minisig
run missing         sample.dat   1 old.rbf   0 key.pub missing.minisig
run liar            sample.dat   1 old.rbf   - key.pub liar.minisig
run spaced_name     sample.dat   0 "$sample" - key.pub spaced.minisig
run older           sample.dat   1 old.rbf   0 key.pub sample.minisig --lowest-version=2.1.0.8
run older_by_number sample.dat   1 old.rbf   0 key.pub sample.minisig --lowest-version=2.1.0.10
run equal           sample.dat   0 "$sample" - key.pub sample.minisig --lowest-version=2.1.0.7
run newer           sample.dat   0 "$sample" - --lowest-version=1.99.65535.65535 key.pub sample.minisig

# Arguments that are not plain digits, not a version or not the usage
# are refused before anything is read.
# refused ARGUMENT... ; then the message expected
refused() {
  local message=$1 got=0
  shift
  "$agent" "$@" <sample.dat >arguments.out 2>arguments.err || got=$?
  ((got == 2)) || fail "arguments '$*': status $got, not 2"
  [[ $(cat arguments.err) == "$message" && ! -s arguments.out ]] || fail "arguments '$*': $(cat arguments.err)"
}
for limit in -1 -18446744073709551615 +4096 " 4096" 4294967263 ""; do
  refused "update_agent: not a bitstream size: $limit" installed key.pub sample.minisig "$limit"
done
for version in 2.1.0 2.1.0.7.1 2.1.0.x 2.1.0.65536 .1.0.7 ""; do
  refused "update_agent: not a version: $version" installed key.pub sample.minisig "--lowest-version=$version"
done
usage="usage: update_agent INSTALLED PUBLIC_KEY SIGNATURE [--lowest-version=A.B.C.D] [LARGEST_BITSTREAM] < image.dat"
refused "$usage" installed key.pub
refused "$usage" installed key.pub sample.minisig 4096 4096
refused "$usage" installed key.pub sample.minisig --lowest=2.1.0.7

# A link left at the staging name is removed, never written through.
printf victim >victim
ln -s victim installed.staging
run_got=0
"$agent" installed key.pub abc.minisig <abc.dat >link.out 2>link.err || run_got=$?
((run_got == 0)) || fail "link at the staging name: status $run_got"
cmp -s installed abc.rbf || fail "link at the staging name: abc not installed"
[[ $(cat victim) == victim ]] || fail "link at the staging name: the agent wrote through it"

# A rename that fails (a directory holds the installed name) fails the run.
rm -f installed
mkdir installed
touch installed/kept
run_got=0
"$agent" installed key.pub abc.minisig <abc.dat >rename.out 2>rename.err || run_got=$?
((run_got == 1)) || fail "failed rename: status $run_got, not 1"
[[ -e installed/kept && ! -e installed.staging ]] || fail "failed rename: the directory changed or a staging file is left"
rm -rf installed

# A directory at the staging name is never removed, even by a refusal.
mkdir installed.staging
printf old >installed
run_got=0
"$agent" installed key.pub sample.minisig <header.dat >dir.out 2>dir.err || run_got=$?
((run_got == 1)) && [[ -d installed.staging ]] || fail "a directory at the staging name: status $run_got, or removed"
rmdir installed.staging 2>/dev/null || true

# A name whose staging name no directory can hold is refused before
# anything is read or erased.
long=$(printf 'n%.0s' $(seq 250))
run_got=0
"$agent" "$long" key.pub sample.minisig <sample.dat >long.out 2>long.err || run_got=$?
((run_got == 2)) || fail "a name too long for its staging name: status $run_got, not 2"
[[ $(cat long.err) == "update_agent: name too long: $long" && ! -s long.out ]] || fail "a name too long: $(cat long.err)"

# A directory the agent may write but not read cannot be synced after the
# rename: the rename is never made, and the installed file stays.
if ((EUID == 0)) && command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  mkdir dropbox
  printf old >dropbox/installed
  cp "$agent" agent_copy
  chmod 755 agent_copy "$work"
  chmod 644 key.pub sample.minisig
  chown -R 65534:65534 dropbox
  chmod 333 dropbox
  run_got=0
  setpriv --reuid=65534 --regid=65534 --clear-groups ./agent_copy dropbox/installed key.pub sample.minisig \
    <sample.dat >drop.out 2>drop.err || run_got=$?
  chmod 755 dropbox
  ((run_got == 1)) || fail "a write-only directory: status $run_got, not 1"
  printf old | cmp -s - dropbox/installed && [[ ! -e dropbox/installed.staging ]] || fail "a write-only directory: installed anyway"
  [[ $(cat drop.err) == "dropbox: Permission denied" ]] || fail "a write-only directory says: $(cat drop.err)"
else
  echo "not root, or no setpriv: a write-only directory was not tried"
fi

# What is durable, and in what order; and a flash that reads back wrong.
# The shim is preloaded; under AddressSanitizer the agent's runtime then
# does not come first, which is harmless here.
if [[ -n ${4:-} ]] && command -v cc >/dev/null; then
  cc -shared -fPIC -O1 -o shim.so "$4" -ldl
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
  printf old >installed
  LD_PRELOAD=$work/shim.so AGENT_CALLS=$work/calls "$agent" installed key.pub sample.minisig <sample.dat >calls.out \
    2>calls.err || fail "logged run: status $?"
  expected_calls="fsync $work/installed.staging
rename installed.staging installed
fsync $work"
  [[ $(cat calls) == "$expected_calls" ]] || { fail "the durable calls are, in order:"; cat calls; }
  printf old >installed
  run_got=0
  LD_PRELOAD=$work/shim.so AGENT_FLIP_READBACK=1 "$agent" installed key.pub sample.minisig <sample.dat >flip.out \
    2>flip.err || run_got=$?
  ((run_got == 1)) || fail "flash read back wrong: status $run_got, not 1"
  [[ $(cat installed) == old && ! -e installed.staging ]] || fail "flash read back wrong: installed anyway"
  grep -q '^update_agent: read back wrong: CRC-32: ' flip.err || { fail "flash read back wrong says:"; cat flip.err; }
  unset ASAN_OPTIONS
else
  echo "no C compiler or shim source: the order of the durable calls and the read-back were not checked"
fi

# expect NAME FILE TEXT: FILE holds exactly TEXT.
expect() {
  [[ "$(cat "$2")" == "$3" ]] || { fail "$1: $2 says:"; cat "$2"; }
}
authentic='update_agent: signature authentic: version 2.1.0.7'
sound='update_agent: headers sound: component 8192, version 2.1.0.7, 4096 bytes of bitstream; erasing the staging area'
before='update_agent: refused before erasing'
expect sample sample.out "$authentic
$sound
update_agent: installed installed"
expect sample sample.err ""
expect header header.out "$authentic"
expect header header.err "$before: Image magic: expected 17232293, found 17232128"
expect payload payload.out "$authentic
$sound"
expect payload payload.err "update_agent: image refused: CRC-32: expected 2779664719, found 4243119185"
expect short short.out "$authentic
$sound"
expect short short.err "update_agent: image refused: File length: expected 4173, found 4073
update_agent: image refused: Trailer byte: expected 255, found 160
update_agent: image refused: CRC-32: expected 3692141904, found 3449668471"
expect trailing trailing.err "update_agent: image refused: File length: expected 4173, found 4773"
expect limit limit.out "$authentic"
expect limit limit.err "$before: Bitstream limit: expected 4095, found 4096"
expect forged forged.out "$authentic
$sound"
expect forged forged.err "update_agent: image refused: signature: the image is not the one signed"
expect other_key other_key.out ""
expect other_key other_key.err "$before: signature: made with another key (the key ids differ)"
expect tampered tampered.out ""
expect tampered tampered.err "$before: signature: not authentic (the global signature fails: the trusted comment or the signature was changed)"
expect unversioned unversioned.err "$before: the trusted comment has no version: file:sample.dat"
expect missing missing.err "missing.minisig: No such file or directory"
expect liar liar.out "update_agent: signature authentic: version 2.1.0.8"
expect liar liar.err "$before: the image's version 2.1.0.7 differs from the signed version 2.1.0.8"
expect older older.out ""
expect older older.err "$before: version 2.1.0.7 is older than the lowest taken, 2.1.0.8"
expect older_by_number older_by_number.err "$before: version 2.1.0.7 is older than the lowest taken, 2.1.0.10"
expect equal equal.err ""

if ((failures > 0)); then
  exit 1
fi
echo "the update agent installs only whole images, signed by its key, of the lowest version or newer"
