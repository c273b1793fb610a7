#!/usr/bin/env bash
# usage: bash tools/test.sh [-j N] [CTEST-OPTION...]
# Sets up what is missing, builds the default configuration and runs the whole test suite. The arguments
# go to ctest; a -j N (or -jN, or ctest's long forms --parallel N, --jobs N, --parallel=N, --jobs=N) among
# them, 1 to 1024, sets the jobs of the build as well as of the tests, and of the build the quoted-checkout
# test makes (otherwise the build tool's default, the preset's 8 test programs at once, and 2); of several
# the last counts, as ctest takes them. A -h or --help anywhere shows this
# script's help, and nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/checkout-path.sh
# A line the user is given to run starts with the script's absolute path, so that it runs from any folder.
self="bash $(shell_word "$root/tools/test.sh")"
for word in "$@"; do
  case "$word" in
    -h | --help)
      echo "usage: $self [-j N] [CTEST-OPTION...]"
      echo "  builds the default configuration, then runs every test program (ctest --preset default);"
      echo "  -j N runs N build jobs and N test programs at once (1 to 1024; of several -j the last counts;"
      echo "  also written -jN, --parallel N, --jobs N, --parallel=N or --jobs=N); without it, the build"
      echo "  tool's default jobs and 8 test programs at once;"
      echo "  other options go to ctest as they are (ctest --help lists them)"
      exit 0 ;;
  esac
done
check_checkout_path test.sh "$root"
jobs=()
for ((i = 1; i <= $#; i++)); do
  case "${!i}" in
    -j | --parallel | --jobs) next=$((i + 1)); jobs=(-j "${!next-}") ;;
    --parallel=* | --jobs=*) jobs=(-j "${!i#*=}") ;;
    -j*) jobs=(-j "${!i#-j}") ;;
    *) continue ;;
  esac
  # Checked as each comes: a later one does not hide a wrong one.
  if ! [[ "${jobs[1]}" =~ ^[1-9][0-9]{0,3}$ ]] || [ "${jobs[1]}" -gt 1024 ]; then
    echo "test.sh: -j takes a number of jobs from 1 to 1024, not '${jobs[1]}' ($self --help)" >&2
    exit 2
  fi
done
# The quoted-checkout test builds with the same jobs.
if [ ${#jobs[@]} -gt 0 ]; then export VEXAK_TEST_JOBS=${jobs[1]}; fi
bash tools/bootstrap
# Configure only a build that has never been configured: the build itself runs the configure and the
# generators again when their inputs (CMake files, register-map descriptions, generators) change.
[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default "${jobs[@]}"
ctest --preset default "$@"
