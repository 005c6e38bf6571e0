#!/usr/bin/env bash
# Measures divezedoroze against the cost of copying the file at all.
#
#   bench/compare.sh [SIZE_MIB] [RUNS] [DIR]
#
# Makes a random SIZE_MIB file (default 1024) in DIR (default: tmpfs),
# packages it, and prints medians of RUNS (default 11) alternating runs of
# each group: packaging against a read/write copy (`dd bs=256K`, the floor
# for a tool that must see every byte), the same copy synced
# (`conv=fsync`, as packaging syncs the image before it is committed), and
# `cat in.rbf > out` (a copy inside the kernel); --verify and cksum against
# `cat image.dat > /dev/null`, --report on the large image against a
# 78-byte one, packaging with --sha256 against what a user does without it
# (`dd`, then `sha256sum` of the bitstream and of the image), the digest
# throughput of `--verify --sha256` beside `sha256sum`'s, extraction from
# a file against `cat image.dat > out` and from a pipe to a pipe (which
# holds the bitstream in TMPDIR, here the same tmpfs, until the image has
# passed) against the same pipeline through `cat`, and the peak RSS of
# packaging a one-byte and the large file, and of extracting from a pipe;
# and signing as it packages (with a key made by minisign, no passphrase)
# against packaging, then `minisign -S` of the image, and --verify --key
# against --verify, then `minisign -V`, with the peak RSS of signing.
# Uses the tool built in build/default/ (or $DIVEZEDOROZE), hyperfine,
# /usr/bin/time and minisign, and installs the last three with apt-get if
# they are missing.
set -euo pipefail

size_mib=${1:-1024}
runs=${2:-11}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${DIVEZEDOROZE:-$root/build/default/divezedoroze}
tool=$(realpath -m "$tool")
[[ -x $tool ]] || { echo "no tool at $tool: build it first (cmake --preset default && cmake --build --preset default)" >&2; exit 1; }

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[[ -x /usr/bin/time ]] || need+=(time)
command -v minisign >/dev/null || need+=(minisign)
if ((${#need[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null; }
fi

base=${3:-/dev/shm}
[[ -d $base && -w $base ]] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/divezedoroze-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((size_mib * 1024 * 1024)) /dev/urandom >in.rbf
printf x >tiny.rbf
"$tool" --version=1.0.0 in.rbf image.dat >/dev/null
"$tool" --version=1.0.0 tiny.rbf small.dat >/dev/null
minisign -G -W -p key.pub -s key.sec >/dev/null
minisign -S -s key.sec -m image.dat >/dev/null

# One run of each command, in turn, RUNS times; prints each command's
# median wall time in seconds, one a line, in the order given.
medians() {
  local prepare=$1
  shift
  local -a times
  local i j k count=$#
  for ((i = 0; i < runs; i++)); do
    # Forward on even runs, backward on odd ones, so that no command always
    # follows the same one.
    for ((k = 1; k <= count; k++)); do
      ((i % 2 == 0)) && j=$k || j=$((count + 1 - k))
      hyperfine -N --runs 1 --warmup 0 --prepare "$prepare" --export-csv t.csv "${!j}" >/dev/null 2>&1
      times[j]+="$(awk -F, 'NR == 2 { print $2 }' t.csv) "
    done
  done
  for ((j = 1; j <= count; j++)); do
    tr ' ' '\n' <<<"${times[j]}" | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1f ms", a * 1000 }'; }
# MiB/s of digests over the large image: two (image and bitstream) for the
# tool, one for sha256sum.
rate() { awk -v n="$1" -v t="$2" -v s="$size_mib" 'BEGIN { printf "%.0f MiB/s", n * s / t }'; }

mapfile -t pack < <(medians 'rm -f out.dat out.dd out.sync out.cat' \
  "$tool --version=1.0.0 in.rbf out.dat" \
  "dd if=in.rbf of=out.dd bs=256K status=none" \
  "dd if=in.rbf of=out.sync bs=256K conv=fsync status=none" \
  "sh -c 'cat in.rbf > out.cat'")
mapfile -t check < <(medians 'true' \
  "$tool --verify image.dat" \
  "sh -c 'cat image.dat > /dev/null'" \
  "cksum image.dat")
mapfile -t digest < <(medians 'rm -f out.dat out.dd' \
  "$tool --sha256 --version=1.0.0 in.rbf out.dat" \
  "sh -c 'dd if=in.rbf of=out.dd bs=256K status=none && sha256sum in.rbf out.dd'" \
  "$tool --verify --sha256 image.dat" \
  "sha256sum image.dat")
export TMPDIR=$work
mapfile -t extract < <(medians 'rm -f out.rbf out.cat' \
  "$tool -q --extract image.dat out.rbf" \
  "sh -c 'cat image.dat > out.cat'" \
  "sh -c 'cat image.dat | $tool -q --extract - - > /dev/null'" \
  "sh -c 'cat image.dat | cat > /dev/null'")
mapfile -t sign < <(medians 'rm -f out.dat out.dat.minisig out.ms out.ms.minisig' \
  "$tool --version=1.0.0 --sign=key.sec in.rbf out.dat" \
  "sh -c '$tool --version=1.0.0 in.rbf out.ms && minisign -S -s key.sec -m out.ms'" \
  "$tool --verify --key=key.pub image.dat" \
  "sh -c '$tool --verify image.dat && minisign -V -p key.pub -m image.dat'")
mapfile -t report < <(medians 'true' \
  "$tool --report image.dat" \
  "$tool --report small.dat")

rss() { /usr/bin/time -f %M "$tool" --version=1.0.0 "$1" rss.dat 2>&1 >/dev/null | tail -n 1; }
rss_tiny=$(rss tiny.rbf)
rss_large=$(rss in.rbf)
rss_signed=$(/usr/bin/time -f %M "$tool" --version=1.0.0 --sign=key.sec in.rbf rss.dat 2>&1 >/dev/null | tail -n 1)
rss_piped=$(/usr/bin/time -f %M sh -c "cat image.dat | '$tool' -q --extract - - >/dev/null" 2>&1 | tail -n 1)

echo "$tool, ${size_mib} MiB random file on $(df --output=fstype "$work" | tail -n 1), medians of $runs alternating runs"
echo
echo "| Measure | divezedoroze | baseline | ratio |"
echo "|---|---|---|---|"
echo "| packaging ÷ \`dd if=in.rbf of=out bs=256K\` | $(ms "${pack[0]}") | $(ms "${pack[1]}") | $(ratio "${pack[0]}" "${pack[1]}") |"
echo "| packaging ÷ the same \`dd\` with \`conv=fsync\` | $(ms "${pack[0]}") | $(ms "${pack[2]}") | $(ratio "${pack[0]}" "${pack[2]}") |"
echo "| packaging ÷ \`cat in.rbf > out\` | $(ms "${pack[0]}") | $(ms "${pack[3]}") | $(ratio "${pack[0]}" "${pack[3]}") |"
echo "| \`--verify\` ÷ \`cat image.dat > /dev/null\` | $(ms "${check[0]}") | $(ms "${check[1]}") | $(ratio "${check[0]}" "${check[1]}") |"
echo "| \`cksum image.dat\` ÷ \`cat image.dat > /dev/null\` | $(ms "${check[2]}") | $(ms "${check[1]}") | $(ratio "${check[2]}" "${check[1]}") |"
echo "| packaging with \`--sha256\` ÷ \`dd\`, then \`sha256sum in.rbf out\` | $(ms "${digest[0]}") | $(ms "${digest[1]}") | $(ratio "${digest[0]}" "${digest[1]}") |"
echo "| \`--verify --sha256\` ÷ \`sha256sum image.dat\` | $(ms "${digest[2]}") ($(rate 2 "${digest[2]}")) | $(ms "${digest[3]}") ($(rate 1 "${digest[3]}")) | $(ratio "${digest[2]}" "${digest[3]}") |"
echo "| \`--extract image.dat out\` ÷ \`cat image.dat > out\` | $(ms "${extract[0]}") | $(ms "${extract[1]}") | $(ratio "${extract[0]}" "${extract[1]}") |"
echo "| extraction from a pipe to a pipe ÷ \`cat image.dat > out\` | $(ms "${extract[2]}") | $(ms "${extract[1]}") | $(ratio "${extract[2]}" "${extract[1]}") |"
echo "| extraction from a pipe to a pipe ÷ the same pipeline through \`cat\` | $(ms "${extract[2]}") | $(ms "${extract[3]}") | $(ratio "${extract[2]}" "${extract[3]}") |"
echo "| packaging with \`--sign\` ÷ packaging, then \`minisign -S\` of the image | $(ms "${sign[0]}") | $(ms "${sign[1]}") | $(ratio "${sign[0]}" "${sign[1]}") |"
echo "| \`--verify --key\` ÷ \`--verify\`, then \`minisign -V\` | $(ms "${sign[2]}") | $(ms "${sign[3]}") | $(ratio "${sign[2]}" "${sign[3]}") |"
echo "| \`--report\` on the large image ÷ on a 78-byte one | $(ms "${report[0]}") | $(ms "${report[1]}") | $(ratio "${report[0]}" "${report[1]}") |"
echo "| peak RSS packaging the large file ÷ a one-byte one | ${rss_large} KiB | ${rss_tiny} KiB | +$((rss_large - rss_tiny)) KiB |"
echo "| peak RSS packaging the large file with \`--sign\` ÷ without | ${rss_signed} KiB | ${rss_large} KiB | $(printf %+d $((rss_signed - rss_large))) KiB |"
echo "| peak RSS extracting the large image from a pipe ÷ packaging it | ${rss_piped} KiB | ${rss_large} KiB | $(printf %+d $((rss_piped - rss_large))) KiB |"
