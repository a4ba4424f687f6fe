# bash completion for quarvel: its options, the values some of them take, and after a source or
# -o the files of the formats it reads and writes (and directories, to go into).

_quarvel() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local options='--width --height --size --fit --shrink-only -o --output -d --out-dir --suffix -f --force
    --skip-existing -j --jobs --threads --threshold --format --full-coverage --dialogue-boxes --no-sync
    -v --verbose -q --quiet --preview -h --help --version'
  local IFS=$'\n'
  case $prev in
    --width | --height | --size | --fit | --suffix | -j | --jobs | --threads)
      return ;;  # a number, a size or a text: nothing to offer
    --threshold)
      COMPREPLY=($(compgen -W $'auto\n128\n50%' -- "$cur"))
      return ;;
    --format)
      COMPREPLY=($(compgen -W $'pcx\npbm\npgm\nppm\npnm\npam\npng\ntif\ntiff' -- "$cur"))
      return ;;
    -d | --out-dir)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
  esac
  if [[ $cur == -* ]]; then
    IFS=$' \n'
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  local restore
  restore=$(shopt -p extglob nocasematch)
  shopt -s extglob nocasematch
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@(pcx|pbm|pgm|ppm|pnm|pam|png|tif|tiff)' -- "$cur"))
  eval "$restore"
}

complete -F _quarvel quarvel
