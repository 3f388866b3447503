# bash completion for vx: commands, their options, option values, and archive files where an
# archive is expected. Needs nothing from the bash-completion package beyond loading this file.

# The word as typed, without its shell quoting: a leading quote, or backslashes before characters.
_vx_dequote() {
  local word=$1 out= i
  case $word in
    \'* | \"*) printf '%s' "${word:1}"; return ;;
  esac
  for ((i = 0; i < ${#word}; i++)); do
    if [[ ${word:i:1} == '\' ]]; then ((i++)); fi
    out+=${word:i:1}
  done
  printf '%s' "$out"
}

# Fills COMPREPLY with folders and, if $1 is "archives", the files that look like archives.
_vx_files() {
  local cur line
  cur=$(_vx_dequote "$2")
  local -a found=()
  compopt -o filenames 2>/dev/null
  while IFS= read -r line; do
    if [[ -d $line ]]; then
      found+=("$line")
    elif [[ $1 != archives ]]; then
      found+=("$line")
    else
      case ${line,,} in
        *.zip | *.zipx | *.z[0-9][0-9] | *.zx[0-9][0-9] | *.jar | *.apk | *.7z | *.[0-9][0-9][0-9] | \
        *.rar | *.r[0-9][0-9] | *.exe | *.sfx | *.tar | *.tar.* | *.tgz | *.tbz | *.tbz2 | *.txz | *.tzst | \
        *.gz | *.bz2 | *.xz | *.zst | *.lz4 | *.lzma | *.tlz | *.lz | *.z | *.taz | *.iso | *.cab | *.lzh | *.lha | \
        *.cpio | *.ar | *.deb | *.udeb | *.rpm | *.xar)
          found+=("$line") ;;
      esac
    fi
  done < <(compgen -f -- "$cur")
  COMPREPLY=("${found[@]}")
}

_vx() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="list test extract cat create probe add delete rename l t x c --help --version"

  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi

  local command=${COMP_WORDS[1]} options
  case $command in
    list | l | test | t) options="--json --charset --exclude --ask-password -p --password-stdin --help" ;;
    extract | x) options="--json --charset --output -o --overwrite --exclude --ask-password -p --password-stdin --quiet -q --help" ;;
    cat) options="--json --charset --exclude --ask-password -p --password-stdin --quiet -q --help" ;;
    create | c) options="--json --charset --format --level --volume --plain-names --exclude --ask-password -p --password-stdin --quiet -q --help" ;;
    probe) options="--json --help" ;;
    add) options="--json --charset --level --to --exclude --ask-password -p --password-stdin --quiet -q --help" ;;
    delete | rename) options="--json --ask-password -p --password-stdin --quiet -q --help" ;;
    *) return ;;
  esac

  case $prev in
    --charset) COMPREPLY=($(compgen -W "auto utf8 gbk shiftjis big5 cp437 ibm437 cp866 windows-1251 koi8r eucjp euckr" -- "$cur")); return ;;
    --overwrite) COMPREPLY=($(compgen -W "overwrite skip rename" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "zip 7z tar tar.gz tar.bz2 tar.xz tar.zst tar.lz4 gz bz2 xz zst lz4" -- "$cur")); return ;;
    --exclude) return ;;  # a pattern, which nothing can guess
    --level) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    --volume) COMPREPLY=($(compgen -W "100M 700M 1G 4G" -- "$cur")); return ;;
    --to) return ;;  # a folder inside the archive, which only the archive knows
    -o | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$(_vx_dequote "$cur")")
      return ;;
  esac

  # Count the operands before the cursor: options and their values are not operands.
  local i word operands=0 options_done=
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $options_done && $word == -- ]]; then options_done=1; continue; fi
    if [[ -z $options_done && $word == -* ]]; then
      case $word in --charset | --overwrite | --format | --level | --volume | --to | --exclude | -o | --output) ((i++)) ;; esac
      continue
    fi
    ((operands++))
  done

  if [[ -z $options_done && $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --" -- "$cur"))
    return
  fi

  case $command in
    list | l | test | t | extract | x | cat)
      # The archive first; after it, entry paths, patterns or numbers, which only the archive knows.
      ((operands == 0)) && _vx_files archives "$cur"
      ;;
    create | c) _vx_files any "$cur" ;;
    probe) ((operands == 0)) && _vx_files any "$cur" ;;
    add) if ((operands == 0)); then _vx_files archives "$cur"; else _vx_files any "$cur"; fi ;;
    delete | rename) ((operands == 0)) && _vx_files archives "$cur" ;;
  esac
}

complete -F _vx vx
