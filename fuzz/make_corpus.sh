#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz target into DIR (default
# fuzz/corpus): sound and damaged images, typical command lines, and
# round-trip inputs.
set -euo pipefail
out=${1:-$(dirname "$0")/corpus}
mkdir -p "$out"/{fuzz_image_reader,fuzz_options,fuzz_round_trip,fuzz_image_check,fuzz_signature_check,fuzz_minisign_files}

# The image of "abc", version 1.2.3, as packaging writes it.
abc='\xa5\xf1\x06\x01\x04\x00\x00\x00\x06\x00\x00\x00\x06\x00\x00\x00'
abc+='\x24\x00\x00\x00\x28\x00\x00\x00\x03\x00\x00\x00\x03\x00\x00\x00'
abc+='\x01\x00\x02\x00\x03\x00\x00\x00\x4f\x53\x01\x20\x23\x10\x00\x20'
abc+='\x00\x00\x00\x5f\x03\x00\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00'
abc+='\x00\x00\x00\x00\x00\x00\x7b\x01\x61\x62\x63\xff\xa4\x82\x4a\x24'
printf "$abc" >"$out/fuzz_image_reader/abc.dat"
printf "$abc" | head -c 48 >"$out/fuzz_image_reader/headers.dat"
printf "$abc" | head -c 40 >"$out/fuzz_image_reader/image-header.dat"
printf '\xa5\xf1\x06\x01' >"$out/fuzz_image_reader/magic.dat"

i=0
for line in \
  'divezedoroze' \
  'divezedoroze\0--version=1.2.3\0in.rbf\0out.dat' \
  'divezedoroze\0--version=0x1234\0--component=0x3fff\0--silicon=A7\0in.rbf' \
  'divezedoroze\0--quillomere\0--component=-1\0--version=-1.0.0\0in.rbf' \
  'divezedoroze\0--report\0--verify\0--extract\0in.dat\0out.rbf' \
  'divezedoroze\0--timestamp=0xffffffff\0--diagnostic\0--high_power\0--engineering\0--uncompressed\0--version=1.300.2.9\0in.rbf' \
  'divezedoroze\0--help' \
  'divezedoroze\0-q\0--verify\0--json\0a.dat\0b.dat\0c.dat' \
  'divezedoroze\0--json\0--version=1.0.0\0in.rbf' \
  'divezedoroze\0--sha256\0--extract\0a.dat\0b.rbf' \
  'divezedoroze\0--quiet\0-V' \
  'divezedoroze\0--component=4294975488\0--version=4294967297.2.3\0x' \
  'divezedoroze\0--version=16.256.16.65535\0--component=0x3fff\0--\0-in.rbf\0-' \
  'divezedoroze\0--verify\0a.dat\0--json\0b.dat' \
  'divezedoroze\0--report\0in.dat\0out.dat\0-q'; do
  printf "$line" >"$out/fuzz_options/seed$((i++))"
done

printf '\x01\x00\x02\x00\x03\x00\x00\x00\x00\x00\x20\x00\x00\x00\x5f\x02abc' >"$out/fuzz_round_trip/abc"
printf '\xff\xff\xff\xff\xff\xff\xff\xff\x1f\xff\x1f\xff\xff\xff\xff\x07' >"$out/fuzz_round_trip/empty"
head -c 5000 /dev/urandom >"$out/fuzz_round_trip/random"

# The image check: 16 control bytes (chunk sizes, resume point, payload
# limit), then the image the round-trip seed "abc" packages to: whole, cut
# short, with a byte after it, and under a limit it is over.
controls=('\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x00\x00\x00\x00\x00\x01'
          '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x28\x00\x02\x00\x00\x00'
          '\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8\xc8')
i=0
for control in "${controls[@]}"; do
  printf "$control$abc" >"$out/fuzz_image_check/whole$i"
  printf "$control$abc" | head -c 91 >"$out/fuzz_image_check/short$i"
  printf "$control${abc}x" >"$out/fuzz_image_check/trailing$i"
  i=$((i + 1))
done

# The signature check: 4 control bytes (chunk sizes, resume point, and bit 0
# of the last: a key file rather than a signature file), then minisign's
# files for the key of tests/signature_sample.h: its signature of the
# sample image, the same cut short, and its public key.
signature='untrusted comment: signature from minisign secret key\n'
signature+='RURMA0aCA+ZDL+YbAyaK2BWVS6WIVPjlqZV3QVaF5T3pFJaqAv00Ubp2wsR7FmiLYOPe5DT/sZMgUVoYtCydML/m6UCT0J8K9gI=\n'
signature+='trusted comment: version:1.2.3.0 silicon:A5\n'
signature+='daBHo7qA5vkzjtWpARLEqWumU0XbOOjnoHQvMd2mgUFPj7zUWVcrIJVbn8kD37EJ2upFbGNZr66kIKjCA1f/CA==\n'
key='untrusted comment: minisign public key 2F43E6038246034C\n'
key+='RWRMA0aCA+ZDL9Z2pgRAIzBhEGsOCGlKCkKvU4+vWeyMUxD05mgZgy+6\n'
printf "\x07\x1d\x10\x00$signature" >"$out/fuzz_signature_check/signature"
printf "\x3c\x01\x05\x00$signature" | head -c 150 >"$out/fuzz_signature_check/short"
printf "\x01\x01\x00\x01$key" >"$out/fuzz_signature_check/key"

# The host's parsers of minisign's files: the same signature and public key,
# and the test key pair minisign made (a secret key with no passphrase).
printf "$signature" >"$out/fuzz_minisign_files/signature"
printf "$key" >"$out/fuzz_minisign_files/public_key"
cp "$(dirname "$0")/../tests/data/signing_test.key" "$out/fuzz_minisign_files/secret_key"
