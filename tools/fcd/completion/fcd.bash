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

# A word as typed, without its shell quoting: 'a b', "a b", a\ b; a
# leading ~/ is the home folder. Nothing is expanded or run.
_fcd_dequote() {
    local word=$1 out= quote= c i
    [[ $word == '~' || $word == '~/'* ]] && word=$HOME${word:1}
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote= || out+=$c
        elif [[ $c == '\' ]] && [[ $quote != '"' || ${word:i+1:1} == [\"\\\$\`] ]]; then
            ((i++))
            out+=${word:i:1}
        elif [[ $quote == '"' ]]; then
            [[ $c == '"' ]] && quote= || out+=$c
        elif [[ $c == [\'\"] ]]; then
            quote=$c
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

# The fields of a CSV line, into the array _fcd_csv.
_fcd_split_csv() {
    local line=${1%$'\r'} field= c i
    local -i quoted=0
    _fcd_csv=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if ((quoted)); then
            if [[ $c != '"' ]]; then
                field+=$c
            elif [[ ${line:i+1:1} == '"' ]]; then
                field+='"'
                ((i++))
            else
                quoted=0
            fi
        elif [[ $c == '"' ]]; then
            quoted=1
        elif [[ $c == , ]]; then
            _fcd_csv+=("$field")
            field=
        else
            field+=$c
        fi
    done
    _fcd_csv+=("$field")
}

# The fields of the database on the command line, one a line, as --fields
# takes them: the column name, or the field's number for a column that a
# list cannot name (one with a comma, or one that reads as a number or a
# range). The fields are asked of `fcd fields -f csv`, with the line's
# --module, --encoding and --salvage.
_fcd_field_names() {
    local program database= word i
    program=$(_fcd_dequote "${COMP_WORDS[0]}")
    local -a global=() read=()
    local -i after_command=0
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        ((i == COMP_CWORD)) && continue
        word=${COMP_WORDS[i]}
        local value= name=$word
        if [[ $word == --*=* ]]; then
            name=${word%%=*} value=${word#*=}
        elif _fcd_takes_value "$word"; then
            [[ ${COMP_WORDS[i + 1]} == '=' ]] && ((i++))
            ((i++))
            value=${COMP_WORDS[i]}
        elif [[ $word == --salvage ]]; then
            read+=(--salvage)
            continue
        elif [[ $word == -* || $word == '=' ]]; then
            continue
        elif ((!after_command)); then
            after_command=1
            continue
        else
            [[ -z $database ]] && database=$(_fcd_dequote "$word")
            continue
        fi
        case $name in
            --module) global=(--module "$(_fcd_dequote "$value")") ;;
            --encoding) read+=(--encoding "$(_fcd_dequote "$value")") ;;
        esac
    done
    [[ -n $database && $database != - && -f $database ]] || return
    local line
    local -i first=1
    while IFS= read -r line; do
        ((first)) && first=0 && continue
        _fcd_split_csv "$line"
        ((${#_fcd_csv[@]} == 4)) || continue
        local column=${_fcd_csv[3]}
        if [[ $column == *,* || $column =~ ^[0-9]+$ || $column =~ ^[0-9[:blank:]]+-[0-9[:blank:]]+$ ]]; then
            printf '%s\n' "${_fcd_csv[0]}"
        else
            printf '%s\n' "$column"
        fi
    done < <("$program" "${global[@]}" fields "${read[@]}" -f csv -- "$database" 2>/dev/null)
}

# The values of --fields and --exclude: a field's name after the last comma
# of what is typed, the names before it kept. Quoted for the command line,
# unless typed inside an opening quote, which the shell closes.
_fcd_field_values() {
    local cur=$1 quote= listed name candidate
    if [[ $cur == [\'\"]* ]]; then
        quote=${cur:0:1}
        cur=${cur:1}
    else
        cur=$(_fcd_dequote "$cur")
    fi
    listed=
    [[ $cur == *,* ]] && listed=${cur%,*},
    local partial=${cur##*,}
    while IFS= read -r name; do
        [[ $name == "$partial"* ]] || continue
        candidate=$listed$name
        if [[ -z $quote ]]; then
            # A comma needs no escape: only braces make it special.
            printf -v candidate '%q' "$candidate"
            candidate=${candidate//\\,/,}
        fi
        COMPREPLY+=("$candidate")
    done < <(_fcd_field_names)
}

# The options of a command ('' for those before the command).
_fcd_options() {
    local read='--encoding --salvage --fields --exclude'
    case $1 in
        info) echo '--encoding --salvage -f --format -h --help' ;;
        fields) echo "$read -f --format -h --help" ;;
        show) echo "$read --limit --with-position --no-pager -h --help" ;;
        export) echo "$read --limit -f --format -o --output --no-header --with-position -j --jobs
                      --type --date-order --decimal-comma --null --quote
                      --types --century-pivot --table --append --delimiter --line-ending
                      --bom -q --quiet -h --help
                      --stack --stack-column --replace --dialect" ;;
        record) echo "$read -n --number -f --format --no-header --with-position -h --help" ;;
        schema) echo "$read --table --types --century-pivot --type --date-order --decimal-comma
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
            --type | --date-order | --null | --quote | --dialect)
            return 0 ;;
        --stack-column) return 0 ;;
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
                *) values='csv tsv json ndjson sqlite xlsx sql' ;;
            esac ;;
        --encoding) values='cp437 cp850 cp1252 latin1 raw cp865 cp852 cp860 cp863' ;;
        --types) values='infer' ;;
        --dialect) values='sqlite postgres mysql' ;;
        --line-ending) values='lf crlf' ;;
        --date-order) values='dmy mdy ymd' ;;
        --quote) values='minimal all nonnumeric' ;;
        --null)
            # \N quoted, for the shell to keep its backslash.
            local mark
            for mark in NULL "'\\N'"; do
                [[ $mark == "$cur"* ]] && COMPREPLY+=("$mark")
            done
            return ;;
        --delimiter) values='tab ,' ;;
        --fields | --exclude)
            _fcd_field_values "$cur"
            return ;;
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
