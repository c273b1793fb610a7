# Read by tools/sim.sh and tools/test.sh (bash): what they need of the checkout's path before anything
# is built, and how they name a path in a line to be run.

# A word as a POSIX shell reads it back whole: bare when it holds only characters no shell treats
# specially, else in single quotes (a quote within as '\'').
shell_word() {
  case "$1" in
    '' | *[!A-Za-z0-9_./:,+=@%-]*) printf "'%s'" "${1//\'/\'\\\'\'}" ;;
    *) printf '%s' "$1" ;;
  esac
}

# Refuses (exit 2), naming the path, a checkout whose path the build cannot be made in: CMake fails on a
# double quote, ';', '\', '#', '<', '>', '|', "${" or a line feed in it (some of them making folders
# outside the checkout on the way), and takes '*', '?' and '[' as a pattern where it looks for the
# sources (so that it finds none, or another folder's); Ninja fails on "$(", and the compiler cache on
# any other '$'; a tab or another control character is refused with them. Spaces, single quotes and
# every other character build, test and run. Called as: check_checkout_path SCRIPT-NAME CHECKOUT.
check_checkout_path() {
  local LC_ALL=C
  case "$2" in
    *[\"\;\\\#\<\>\|\$\*\?\[]* | *[[:cntrl:]]*)
      printf '%s: the checkout %s cannot be built in: its path holds one of " $ \\ ; # < > | * ? [ or a control character (a tab, a line feed), which CMake, Ninja or the compiler cache cannot take; a path with spaces, single quotes or other characters can be. Move the checkout (or clone it) to such a path.\n' \
        "$1" "$(printf '%q' "$2")" >&2
      exit 2
      ;;
  esac
}
