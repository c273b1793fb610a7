#!/usr/bin/env bash
# usage: bash tools/sim.sh [-j N] [OPTION...] COMMAND [OPTION...]
# Sets up what is missing, builds vexak-sim and runs it with the given arguments. A -j N (or -jN) before
# the command is the script's, wherever it stands among the tool's options there: the build runs N jobs
# at once, 1 to 1024 (the build tool's default otherwise), and of several the last counts, as the build
# tool takes them. The command is the first word that is neither an option nor an option's value, as the
# tool finds it; every other word goes to vexak-sim as it is, in its order (the tool itself takes no -j,
# so nothing of its own is lost). The tool runs where the script was called from, so that a path the user
# gives (--state DIR) means what it means there, and learns that the script started it, so that the lines
# it prints to be run start with the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/checkout-path.sh"
# A line the user is given to run starts with the script's absolute path, so that it runs from any folder.
self="bash $(shell_word "$root/tools/sim.sh")"
usage() {
  echo "usage: $self [-j N] [OPTION...] COMMAND [OPTION...]  (-j N: build with N jobs, 1 to 1024; 'help' lists the commands)" >&2
}
check_checkout_path sim.sh "$root"
jobs=()
before=()  # the tool's options before the command
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=(-j "${2-}"); shift $(($# >= 2 ? 2 : 1)) ;;
    -j*) jobs=(-j "${1#-j}"); shift ;;
    # The tool's options that take a value: the value is never the command.
    --model | --state | --fail | --head)
      before+=("$1"); shift
      if [ $# -gt 0 ]; then before+=("$1"); shift; fi
      continue ;;
    -*) before+=("$1"); shift; continue ;;
    *) break ;;
  esac
  # Checked as each comes: a later one does not hide a wrong one.
  if ! [[ "${jobs[1]}" =~ ^[1-9][0-9]{0,3}$ ]] || [ "${jobs[1]}" -gt 1024 ]; then
    echo "sim.sh: -j takes a number of build jobs from 1 to 1024, not '${jobs[1]}'" >&2
    usage
    exit 2
  fi
done
# The tool's help follows the script's own line.
help=false
case "${1-}" in help) help=true ;; esac
for word in "${before[@]}"; do
  case "$word" in -h | --help) help=true ;; esac
done
if $help; then usage; fi
set -- "${before[@]}" "$@"
(cd "$root" && bash tools/bootstrap)
# The first build is silent for minutes: say what is being built.
if [ ! -f "$root/build/build.ninja" ] || [ ! -x "$root/build/tools/vexak-sim" ]; then
  echo "sim.sh: building vexak-sim and the driver core in $root/build (the first build takes several minutes; -j N sets its jobs)" >&2
fi
# A good build stays quiet; a failed one shows the compiler's errors without the progress lines around
# them, and nothing is run.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# Configure only a build that has never been configured: the build itself runs the configure and the
# generators again when their inputs (CMake files, register-map descriptions, generators) change.
(cd "$root" && { [ -f build/build.ninja ] || cmake --preset default; } &&
  cmake --build --preset default --target vexak-sim "${jobs[@]}") >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
  echo "sim.sh: the build failed (exit $status); vexak-sim was not run" >&2
  exit "$status"
fi
rm -f "$log"
# An absolute path: the tool prints it in the lines it gives to be run, which then run from any folder.
VEXAK_SIM_SCRIPT="$root/tools/sim.sh" exec "$root/build/tools/vexak-sim" "$@"
