#!/usr/bin/env bash
# usage: bash tools/relative-deps.sh FOLDER RELATIVE [FOLDER RELATIVE ...] -- COMPILE-COMMAND...
# The build's compiler launcher in a checkout whose path Ninja cannot read back from a dependency file
# (it ends a path at a quote, '&', '*', ';', '?' and a few others), which would take every file of the
# checkout for a missing one and compile its units again on every build. Runs the compile, then writes,
# in the dependency file it made (-MF FILE), each path below a FOLDER as the same path below RELATIVE
# (the FOLDER as the compile's own folder reaches it), so that no path the checkout's name is in is
# left there. A FOLDER is matched as the compiler writes it there: a space as '\ ', '#' as '\#' and '$'
# as '$$'.
folders=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  folders+=("$1" "${2-}")
  shift $(($# >= 2 ? 2 : 1))
done
shift
depfile=
previous=
for word in "$@"; do
  case "$previous" in -MF) depfile=$word ;; esac
  case "$word" in -MF?*) depfile=${word#-MF} ;; esac
  previous=$word
done
status=0
"$@" || status=$?
if [ "$status" -eq 0 ] && [ -n "$depfile" ] && [ -f "$depfile" ]; then
  deps=$(<"$depfile")
  for ((i = 0; i < ${#folders[@]}; i += 2)); do
    written=${folders[i]//\$/\$\$}
    written=${written//#/\\#}
    written=${written// /\\ }
    deps=${deps//"$written/"/"${folders[i + 1]%/}/"}
  done
  printf '%s\n' "$deps" >"$depfile.relative" && mv -f "$depfile.relative" "$depfile" || status=1
fi
exit "$status"
