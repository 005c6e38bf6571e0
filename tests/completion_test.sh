#!/bin/sh
# Runs the bash completion function as readline would call it, for a table
# of command lines, once on its own and once with the bash-completion
# package loaded (when it is installed), and compares what it offers.
# What "divezedoroze -" offers is checked against the option scanner's own
# list of names, which the option_names executable prints.
# Usage: completion_test.sh <completion/divezedoroze.bash> <option_names executable>
# Exits 77 (skipped) when bash is not installed.
if [ -z "${BASH_VERSION:-}" ]; then
  command -v bash >/dev/null 2>&1 || { echo "bash is not installed: skipped"; exit 77; }
  exec bash "$0" "$@"
fi
set -euo pipefail
script=$(realpath "$1")
names=$(realpath "$2")
# Every option the tool takes, sorted, but "--": the completion does not
# offer the end of the options.
all_options=$("$names" | grep -vx -e -- | LC_ALL=C sort | paste -sd ' ')
[[ -n $all_options ]] || { echo "$names printed no option names"; exit 1; }
bash_completion=/usr/share/bash-completion/bash_completion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.rbf b.RBF c.dat D.DAT notes.txt image.dat.bak k.key k.pub c.dat.minisig
mkdir sub

# Each case: the line up to the cursor, then "|", then every word offered,
# sorted, separated by spaces (nothing after "|": nothing offered).
cases=(
  # Options, and the values of --silicon=.
  "divezedoroze -|$all_options"
  'divezedoroze --sil|--silicon='
  'divezedoroze --ver|--verify --version='
  'divezedoroze --high_power --co|--component= --compressed'
  'divezedoroze --q|--quiet --quillomere'
  'divezedoroze --silicon=|A3 A4 A5 A7 D3 D4 D5 D7'
  'divezedoroze --silicon=A|A3 A4 A5 A7'
  'divezedoroze --silicon=D5|D5'
  'divezedoroze --silicon=X|'
  'divezedoroze --version=1.2|'
  'divezedoroze --nothing|'
  # The files the signature options take.
  'divezedoroze --sign=|k.key sub'
  'divezedoroze --version=1.2.3 --sign=k|k.key'
  'divezedoroze --verify --key=|k.pub sub'
  'divezedoroze --verify --signature=|c.dat.minisig sub'
  'divezedoroze --sign=k.key --passphrase-file=n|notes.txt'
  # Packaging: a bitstream, then the image to write, then nothing.
  'divezedoroze |a.rbf b.RBF sub'
  'divezedoroze --version=1.2.3 --silicon=A7 |a.rbf b.RBF sub'
  'divezedoroze --version=1.2.3 a|a.rbf'
  'divezedoroze --version=1.2.3 a.rbf |D.DAT c.dat sub'
  'divezedoroze --version=1.2.3 a.rbf c.dat |'
  # Nothing after the first file is an option.
  'divezedoroze a.rbf -|'
  'divezedoroze a.rbf --verify |'
  'divezedoroze a.rbf --extract |'
  # The modes that read images; --verify takes any number.
  'divezedoroze --report |D.DAT c.dat sub'
  'divezedoroze --verify |D.DAT c.dat sub'
  'divezedoroze --verify c|c.dat'
  'divezedoroze --verify c.dat |D.DAT c.dat sub'
  'divezedoroze --verify c.dat D.DAT |D.DAT c.dat sub'
  'divezedoroze --report c.dat |'
  'divezedoroze -q --json --verify --json |D.DAT c.dat sub'
  'divezedoroze --extract |D.DAT c.dat sub'
  'divezedoroze --extract c.dat |a.rbf b.RBF sub'
  'divezedoroze --extract c.dat a.rbf |'
  'divezedoroze su|sub'
  # The last mode given wins.
  # After --, every word is a file name, and so is - alone.
  'divezedoroze --version=1.2.3 -- |a.rbf b.RBF sub'
  'divezedoroze --version=1.2.3 -- a.rbf |D.DAT c.dat sub'
  'divezedoroze --version=1.2.3 -- -x.rbf |D.DAT c.dat sub'
  'divezedoroze --version=1.2.3 - |D.DAT c.dat sub'
  # - as the image read is standard input, and a file name like any other.
  'divezedoroze --verify - |D.DAT c.dat sub'
  'divezedoroze --extract - |a.rbf b.RBF sub'
  'divezedoroze --report --extract c.dat |a.rbf b.RBF sub'
  'divezedoroze --extract --verify c.dat |D.DAT c.dat sub'
  'divezedoroze --verify --extract c.dat a.rbf |'
)

# Prints, for each case that fails, the line, what was expected and what
# was offered, and "ok" when none does. Splits the line as readline does
# with the default COMP_WORDBREAKS: at blanks, and around each '='.
run_cases() {
  local case line expected offered w failures=0
  local -a raw
  for case in "${cases[@]}"; do
    line=${case%|*}
    expected=${case##*|}
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=()
    read -ra raw <<<"$line"
    for w in "${raw[@]}"; do
      while [[ $w == *=* ]]; do
        [[ -n ${w%%=*} ]] && COMP_WORDS+=("${w%%=*}")
        COMP_WORDS+=("=")
        w=${w#*=}
      done
      [[ -n $w ]] && COMP_WORDS+=("$w")
    done
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _divezedoroze divezedoroze "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    offered=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ' || true)
    if [[ $offered != "$expected" ]]; then
      printf '  line:     "%s"\n  expected: "%s"\n  offered:  "%s"\n' "$line" "$expected" "$offered"
      failures=1
    fi
  done
  return $failures
}

check() {  # $1: a description; the rest: the command that loads the completion
  local description=$1
  shift
  if ! (
    "$@"
    [[ $(complete -p divezedoroze) == 'complete -F _divezedoroze divezedoroze' ]] ||
      { echo "  divezedoroze is not bound to _divezedoroze"; exit 1; }
    run_cases
  ); then
    echo "bash completion $description: failed"
    exit 1
  fi
  echo "bash completion $description: ok"
}

load_alone() { source "$script"; }
load_with_package() { source "$bash_completion"; source "$script"; }

check "on its own" load_alone
if [[ -f $bash_completion ]]; then
  check "with bash-completion" load_with_package
else
  echo "bash completion with bash-completion: not installed, not checked"
fi
