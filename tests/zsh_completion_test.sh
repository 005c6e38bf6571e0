#!/bin/sh
# Types each line of a table into an interactive zsh on a pseudo-terminal,
# presses Tab, and compares what the completion system offers with what
# the table expects. What "divezedoroze -" offers is checked against the
# option scanner's own list of names, which the option_names executable
# prints.
# Usage: zsh_completion_test.sh <directory holding _divezedoroze> <option_names executable>
# Exits 77 (skipped) when zsh, or its zsh/zpty module, is not installed.
if [ -z "${ZSH_VERSION:-}" ]; then
  command -v zsh >/dev/null 2>&1 || { echo "zsh is not installed: skipped"; exit 77; }
  exec zsh -f "$0" "$@"
fi
emulate -R zsh
export LC_ALL=C
setopt err_exit no_unset pipe_fail
zmodload zsh/zpty 2>/dev/null || { echo "zsh has no zsh/zpty: skipped"; exit 77; }
completions=${1:A}
[[ -f $completions/_divezedoroze ]] || { echo "no _divezedoroze in $completions"; exit 1; }
names=${2:A}
# Every option the tool takes but "--", which the completion does not
# offer; a value's '=' is its suffix, not part of the word. Sorted.
all_options=(${(f)"$($names)"})
all_options=(${(o)${${all_options:#--}%=}})
(( $#all_options )) || { echo "$names printed no option names"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- $work' EXIT
cd -- $work
touch a.rbf b.RBF c.dat D.DAT notes.txt image.dat.bak k.key k.pub c.dat.minisig
mkdir sub

# Each case: the line up to the cursor, "|", then every word offered,
# sorted (the '=' after an option is its suffix, not part of the word).
cases=(
  "divezedoroze -|${(j: :)all_options}"
  'divezedoroze --sil|--silicon'
  'divezedoroze --ver|--verify --version'
  'divezedoroze --silicon=|A3 A4 A5 A7 D3 D4 D5 D7'
  'divezedoroze --silicon=A|A3 A4 A5 A7'
  'divezedoroze --silicon=D5|D5'
  'divezedoroze --sign=|k.key sub'
  'divezedoroze --verify --key=|k.pub sub'
  'divezedoroze --verify --signature=|c.dat.minisig sub'
  'divezedoroze |a.rbf b.RBF sub'
  'divezedoroze --version=1.2.3 --silicon=A7 |a.rbf b.RBF sub'
  'divezedoroze --version=1.2.3 a.rbf |D.DAT c.dat sub'
  'divezedoroze --version=1.2.3 a.rbf c.dat |'
  'divezedoroze a.rbf -|'
  'divezedoroze a.rbf --extract |'
  'divezedoroze --report |D.DAT c.dat sub'
  'divezedoroze --verify |D.DAT c.dat sub'
  'divezedoroze --verify c.dat |D.DAT c.dat sub'
  'divezedoroze --verify c.dat D.DAT |D.DAT c.dat sub'
  'divezedoroze --report c.dat |'
  'divezedoroze -q --json --verify |D.DAT c.dat sub'
  'divezedoroze --extract |D.DAT c.dat sub'
  'divezedoroze --extract c.dat |a.rbf b.RBF sub'
  'divezedoroze --extract c.dat a.rbf |'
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

# Every word that compadd would add is printed after a \x1e byte, and the
# end of the completion is a \x1f byte; the typed text is echoed too, but
# holds those bytes only as escapes.
offers() {  # $1: the line
  local line=$1 l
  local -a offered
  integer tries=0
  zpty shell env TERM=dumb zsh -f -i
  zpty -w shell "unset zle_bracketed_paste; PS1=''; cd -- ${(q)work}; fpath=(${(q)completions} \$fpath)"
  zpty -w shell 'autoload -Uz compinit; compinit -u -D'
  zpty -w shell 'compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi;
    local -a found; builtin compadd -O found "$@"; (( $#found )) && print -rl -- $'\''\x1e'\''${^found};
    builtin compadd "$@"; }'
  zpty -w shell 'comppostfuncs=(completion_done); completion_done() { print -r -- $'\''\x1f'\''; }'
  zpty -w -n shell "$line"$'\t'
  while (( tries++ < 400 )); do
    if zpty -r -t shell l; then
      [[ $l == *$'\x1f'* ]] && break
      if [[ $l == *$'\x1e'* ]]; then
        l=${l##*$'\x1e'}
        offered+=(${l%%[$'\r\n']*})
      fi
      l=
    else
      sleep 0.05
    fi
  done
  zpty -d shell
  (( tries < 400 )) || { print -r -- "no end of completion"; return; }
  print -r -- ${(ou)offered}
}

failures=0
for case in $cases; do
  line=${case%|*}
  expected=${case##*|}
  offered=$(offers $line)
  if [[ $offered != $expected ]]; then
    print -r -- "  line:     \"$line\""
    print -r -- "  expected: \"$expected\""
    print -r -- "  offered:  \"$offered\""
    failures=1
  fi
done
if (( failures )); then
  echo "zsh completion: failed"
  exit 1
fi
echo "zsh completion: ok"
