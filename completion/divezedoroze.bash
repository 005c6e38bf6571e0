# bash completion for divezedoroze                         -*- shell-script -*-
#
# Options are completed only before the first file name: the tool reads
# nothing after it as an option. The first file is the RBF bitstream when
# packaging, and the DAT image after --report, --verify or --extract (the
# last of them wins); the second is the DAT image that packaging writes, or
# the RBF bitstream that --extract writes; --verify takes any number of DAT
# images.
#
# "-" counts as a file name wherever it stands: standard input as the DAT
# image read, standard output as the file written (the bitstream to
# package cannot be standard input).
#
# Works with or without the bash-completion package: it uses _filedir when
# that is loaded, and compgen otherwise.

# Offers the directories and the files named *.EXT (any case) that begin
# with $cur; with no EXT, every file.
_divezedoroze_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir ${1:+"$1"}
        return
    fi
    local pattern='*.' c i file
    for ((i = 0; i < ${#1}; i++)); do
        c=${1:i:1}
        pattern+="[$c${c^^}]"
    done
    COMPREPLY=()
    while IFS= read -r file; do
        # shellcheck disable=SC2053 # $pattern is a pattern
        if [[ -d $file || -z $1 || $file == $pattern ]]; then
            COMPREPLY+=("$file")
        fi
    done < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    return 0
}

_divezedoroze()
{
    local options='--report --verify --extract --component= --version= --silicon=
        --normal_power --high_power --production --engineering --timestamp=
        --help -h -q --quiet --json --sha256 -V
        --sign= --passphrase-file= --key= --signature=
        --quillomere --diagnostic --uncompressed --compressed'
    local silicon='A3 A4 A5 A7 D3 D4 D5 D7'

    # Rejoin what COMP_WORDBREAKS split: "--silicon=A" is one argument to
    # the tool but three words in COMP_WORDS. A word that follows the one
    # before it with no blank in between belongs to it.
    local -a words=()
    local rest=${COMP_LINE:0:COMP_POINT} blanks i
    for ((i = 0; i <= COMP_CWORD; i++)); do
        blanks=${rest%%[^[:blank:]]*}
        rest=${rest#"$blanks"}
        if ((i > 0)) && [[ -z $blanks ]]; then
            words[-1]+=${COMP_WORDS[i]}
        else
            words+=("${COMP_WORDS[i]}")
        fi
        rest=${rest#"${COMP_WORDS[i]}"}
    done
    local cur=${words[-1]}
    local -i last=${#words[@]}-1

    # The mode, and how many file names come before the word completed;
    # after "--" every word is a file name.
    local mode=package word
    local -i files=0 ended=0
    for word in "${words[@]:1:last-1}"; do
        if ((files > 0 || ended)) || [[ $word != -* || $word == - ]]; then
            files+=1
        elif [[ $word == -- ]]; then
            ended=1
        else
            case $word in
                --report) mode=report ;;
                --verify) mode=verify ;;
                --extract) mode=extract ;;
            esac
        fi
    done

    COMPREPLY=()
    if ((files == 0 && !ended)) && [[ $cur == -* ]]; then
        case $cur in
            --silicon=*)
                COMPREPLY=($(compgen -W "$silicon" -- "${cur#--silicon=}"))
                # Readline replaces only what follows the '=' when '=' breaks
                # words; otherwise the whole argument.
                if [[ $COMP_WORDBREAKS != *=* ]]; then
                    COMPREPLY=("${COMPREPLY[@]/#/--silicon=}")
                fi
                ;;
            --sign=* | --key=* | --signature=* | --passphrase-file=*)
                # A file: minisign names its keys *.key and *.pub, and its
                # signatures *.minisig.
                local option=${cur%%=*}= extension=
                case $option in
                    --sign=) extension=key ;;
                    --key=) extension=pub ;;
                    --signature=) extension=minisig ;;
                esac
                cur=${cur#"$option"}
                _divezedoroze_files "$extension"
                if [[ $COMP_WORDBREAKS != *=* ]]; then
                    COMPREPLY=("${COMPREPLY[@]/#/$option}")
                fi
                ;;
            *=*)
                # A number of the user's own: nothing to offer.
                ;;
            *)
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
                if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
                    compopt -o nospace 2>/dev/null
                fi
                ;;
        esac
        return 0
    fi

    case $mode:$files in
        package:0 | extract:1) _divezedoroze_files rbf ;;
        package:1 | report:0 | extract:0 | verify:*) _divezedoroze_files dat ;;
    esac
    return 0
}
complete -F _divezedoroze divezedoroze

# ex: filetype=sh
