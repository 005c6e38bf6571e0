# What the scripts that run the device's C units on other CPUs share:
# sourced by image_check_cpus.sh and signature_check_cpus.sh, after they
# set source_dir, host_test and work.

warnings=(-std=c99 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror)
include=(-I "$source_dir/include")

skip() {
  echo "SKIPPED: $1" >&2
  exit 77
}

need() {
  command -v "$1" >/dev/null || skip "$1 is not installed (Debian package $2)"
}

# cross_check LABEL COMPILER QEMU SOURCE... [-- FLAGS...]: builds SOURCE...
# with COMPILER, runs it under QEMU, and requires the status 0 and the
# transcript of $host_test.
cross_check() {
  local label=$1 compiler=$2 qemu=$3
  shift 3
  local sources=() flags=()
  while (($# > 0)) && [[ $1 != -- ]]; do
    sources+=("$1")
    shift
  done
  (($# > 0)) && shift && flags=("$@")
  [[ -f $work/host.txt ]] || "$host_test" >"$work/host.txt"
  "$compiler" "${warnings[@]}" -O2 -static "${flags[@]}" "${include[@]}" "${sources[@]}" -o "$work/test"
  if ! "$qemu" "$work/test" >"$work/cpu.txt"; then
    cat "$work/cpu.txt"
    echo "the test failed under $qemu $label" >&2
    exit 1
  fi
  if ! diff -u "$work/host.txt" "$work/cpu.txt"; then
    echo "the transcript under $qemu $label differs from the host's" >&2
    exit 1
  fi
  echo "$qemu $label: $(tail -n 1 "$work/cpu.txt"), the same transcript as on the host"
}
