#!/usr/bin/env bash
# The example update agent: a sound image is installed whole; a damaged
# header is refused before anything is erased; a damaged payload, a short
# image and bytes after the CRC are refused at the end. Whatever fails, the
# installed bitstream is untouched and no staging file is left. The staging
# area is synced before its rename and the directory after it, a staging
# area read back wrong is refused, and a link at the staging name is never
# written through.
#
# Usage: update_agent_test.sh AGENT TOOL SAMPLE_RBF [SHIM_SOURCE]
set -euo pipefail
agent=$1
tool=$2
sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The 80-byte image of "abc".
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

# run NAME IMAGE STATUS INSTALLED_AFTER [LARGEST]: runs the agent on IMAGE
# over an installed file holding "old", and checks its status and what is
# installed after it.
run() {
  local name=$1 image=$2 status=$3 installed=$4
  printf old >installed
  printf stale >installed.staging  # left by an interrupted run
  local got=0
  "$agent" installed ${5:+"$5"} <"$image" >"$name.out" 2>"$name.err" || got=$?
  ((got == status)) || fail "$name: status $got, not $status"
  cmp -s installed "$installed" || fail "$name: the installed file is not $installed"
  [[ ! -e installed.staging ]] || fail "$name: a staging file is left"
}

printf abc >abc.rbf
printf old >old.rbf
run abc abc.dat 0 abc.rbf
run sample sample.dat 0 "$sample"
run header header.dat 1 old.rbf
run payload payload.dat 1 old.rbf
run short short.dat 1 old.rbf
run trailing trailing.dat 1 old.rbf
run limit sample.dat 1 old.rbf 4095

# A size that is not plain digits is refused before anything is read.
for limit in -1 -18446744073709551615 +4096 " 4096" 4294967263 ""; do
  got=0
  "$agent" installed "$limit" <sample.dat >size.out 2>size.err || got=$?
  ((got == 2)) || fail "limit '$limit': status $got, not 2"
  [[ $(cat size.err) == "update_agent: not a bitstream size: $limit" ]] || fail "limit '$limit': $(cat size.err)"
done

# The largest bitstream an image can hold is a limit like any other.
run largest sample.dat 0 "$sample" 4294967262

# A link left at the staging name is removed, never written through.
printf victim >victim
ln -s victim installed.staging
run_got=0
"$agent" installed <abc.dat >link.out 2>link.err || run_got=$?
((run_got == 0)) || fail "link at the staging name: status $run_got"
cmp -s installed abc.rbf || fail "link at the staging name: abc not installed"
[[ $(cat victim) == victim ]] || fail "link at the staging name: the agent wrote through it"

# A rename that fails (a directory holds the installed name) fails the run.
rm -f installed
mkdir installed
touch installed/kept
run_got=0
"$agent" installed <abc.dat >rename.out 2>rename.err || run_got=$?
((run_got == 1)) || fail "failed rename: status $run_got, not 1"
[[ -e installed/kept && ! -e installed.staging ]] || fail "failed rename: the directory changed or a staging file is left"
rm -rf installed

# A directory at the staging name is never removed, even by a refusal.
mkdir installed.staging
printf old >installed
run_got=0
"$agent" installed <header.dat >dir.out 2>dir.err || run_got=$?
((run_got == 1)) && [[ -d installed.staging ]] || fail "a directory at the staging name: status $run_got, or removed"
rmdir installed.staging 2>/dev/null || true

# A name whose staging name no directory can hold is refused before
# anything is read or erased.
long=$(printf 'n%.0s' $(seq 250))
run_got=0
"$agent" "$long" <sample.dat >long.out 2>long.err || run_got=$?
((run_got == 2)) || fail "a name too long for its staging name: status $run_got, not 2"
[[ $(cat long.err) == "update_agent: name too long: $long" && ! -s long.out ]] || fail "a name too long: $(cat long.err)"

# A directory the agent may write but not read cannot be synced after the
# rename: the rename is never made, and the installed file stays.
if ((EUID == 0)) && command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  mkdir dropbox
  printf old >dropbox/installed
  cp "$agent" agent_copy
  chmod 755 agent_copy "$work"
  chown -R 65534:65534 dropbox
  chmod 333 dropbox
  run_got=0
  setpriv --reuid=65534 --regid=65534 --clear-groups ./agent_copy dropbox/installed <sample.dat >drop.out 2>drop.err ||
    run_got=$?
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
  LD_PRELOAD=$work/shim.so AGENT_CALLS=$work/calls "$agent" installed <sample.dat >calls.out 2>calls.err ||
    fail "logged run: status $?"
  expected_calls="fsync $work/installed.staging
rename installed.staging installed
fsync $work"
  [[ $(cat calls) == "$expected_calls" ]] || { fail "the durable calls are, in order:"; cat calls; }
  printf old >installed
  run_got=0
  LD_PRELOAD=$work/shim.so AGENT_FLIP_READBACK=1 "$agent" installed <sample.dat >flip.out 2>flip.err || run_got=$?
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
sound='update_agent: headers sound: component 8192, version 2.1.0.7, 4096 bytes of bitstream; erasing the staging area'
expect sample sample.out "$sound
update_agent: installed installed"
expect header header.out ""
expect header header.err "update_agent: refused before erasing: Image magic: expected 17232293, found 17232128"
expect payload payload.out "$sound"
expect payload payload.err "update_agent: image refused: CRC-32: expected 2779664719, found 4243119185"
expect short short.out "$sound"
expect short short.err "update_agent: image refused: File length: expected 4173, found 4073
update_agent: image refused: Trailer byte: expected 255, found 160
update_agent: image refused: CRC-32: expected 3692141904, found 3449668471"
expect trailing trailing.err "update_agent: image refused: File length: expected 4173, found 4773"
expect limit limit.out ""
expect limit limit.err "update_agent: refused before erasing: Bitstream limit: expected 4095, found 4096"

if ((failures > 0)); then
  exit 1
fi
echo "the update agent installs only whole images"
