# bash completion for fcd, the First Choice database tool.
# Installed as share/bash-completion/completions/fcd; to try it without
# installing: source tools/fcd/completion/fcd.bash

# Files. For a database (no second argument) only databases (.fol, .fcd in
# any case) and directories while one matches what is typed, else any file.
_fcd_files() {
    local cur=$1 f
    local -a all=() preferred=()
    compopt -o filenames 2>/dev/null
    mapfile -t all < <(compgen -f -- "$cur")
    if [[ $2 == any ]]; then
        COMPREPLY+=("${all[@]}")
        return
    fi
    for f in "${all[@]}"; do
        if [[ -d $f ]]; then
            preferred+=("$f")
        else
            case ${f,,} in
                *.fol | *.fcd) preferred+=("$f") ;;
            esac
        fi
    done
    local -i databases=0
    for f in "${preferred[@]}"; do [[ -d $f ]] || databases+=1; done
    if ((databases > 0)); then
        COMPREPLY+=("${preferred[@]}")
    else
        COMPREPLY+=("${all[@]}")
    fi
}

# The options of a command ('' for those before the command).
_fcd_options() {
    local read='--encoding --salvage --fields --exclude'
    case $1 in
        info) echo '--encoding --salvage -f --format -h --help' ;;
        fields) echo "$read -f --format -h --help" ;;
        show) echo "$read --limit --with-position --no-pager -h --help" ;;
        export) echo "$read --limit -f --format -o --output --no-header --with-position -j --jobs
                      --types --century-pivot --table --append --delimiter --line-ending
                      --bom -q --quiet
                      --dialect -h --help" ;;
        record) echo "$read -n --number -f --format --no-header --with-position -h --help" ;;
        schema) echo "$read --table --types --century-pivot
                      --dialect --with-fields -h --help" ;;
        salvage) echo '-o --output --report -h --help' ;;
        '') echo '--module --version -h --help' ;;
    esac
}

# Whether an option takes a value, as the next word.
_fcd_takes_value() {
    case $1 in
        --module | --encoding | --fields | --exclude | --limit | -f | --format | -o | --output | -j | --jobs | --types | \
            --century-pivot | --table | --delimiter | --line-ending | -n | --number | --report | \
            --dialect)
            return 0 ;;
    esac
    return 1
}

# The values of an option: fixed names, files, or nothing to offer.
_fcd_values() {
    local command=$1 option=$2 cur=$3
    local values=
    case $option in
        -f | --format)
            case $command in
                info) values='text json' ;;
                fields) values='text json csv' ;;
                record) values='text csv tsv json ndjson' ;;
                *) values='csv tsv json ndjson sqlite sql' ;;
            esac ;;
        --encoding) values='cp437 cp850 cp1252 latin1 raw cp865 cp852 cp860 cp863' ;;
        --types) values='infer' ;;
        --dialect) values='sqlite postgres mysql' ;;
        --line-ending) values='lf crlf' ;;
        --delimiter) values='tab ,' ;;
        -o | --output | --report | --module)
            _fcd_files "$cur" any
            return ;;
        *) return ;;
    esac
    COMPREPLY+=($(compgen -W "$values" -- "$cur"))
}

_fcd() {
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # --option=value, split by readline at '=' (COMP_WORDBREAKS) or not.
    local option=
    if [[ $cur == '=' && $prev == -* ]]; then
        option=$prev cur=
    elif [[ $prev == '=' ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == -* ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    elif _fcd_takes_value "$prev"; then
        option=$prev
    fi

    # The command: the first word that is neither an option nor its value.
    local command= i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --module ]]; then
            [[ ${COMP_WORDS[i + 1]} == '=' ]] && ((i++))
            ((i++))
        elif [[ $word != -* && $word != '=' ]]; then
            command=$word
            break
        fi
    done

    if [[ -n $option ]]; then
        local before=${#COMPREPLY[@]}
        _fcd_values "$command" "$option" "$cur"
        # Values completed inside one --option=value word keep their option.
        if [[ ${COMP_WORDS[COMP_CWORD]} == --*=* ]]; then
            local j
            for ((j = before; j < ${#COMPREPLY[@]}; j++)); do
                COMPREPLY[j]="$option=${COMPREPLY[j]}"
            done
        fi
        return 0
    fi
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(_fcd_options '')" -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'info fields show export record schema salvage' -- "$cur"))
        fi
        return 0
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_fcd_options "$command")" -- "$cur"))
        return 0
    fi
    _fcd_files "$cur"
    return 0
}

complete -F _fcd fcd
