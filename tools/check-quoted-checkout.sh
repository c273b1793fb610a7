#!/usr/bin/env bash
# usage: bash tools/check-quoted-checkout.sh [-j N]
# Copies this checkout (its files as git lists them, uncommitted changes included) into a temporary
# folder whose path holds a space and a single quote ("a user's copy"), and there, as the README does:
# configures the default build, builds the kernel-ready object, one test program and vexak-sim, runs
# the test program and a command of the tool through tools/sim.sh, and builds again. It fails when a
# step fails, when the second build compiles or links anything (nothing changed), or when anything was
# made beside the copy (a command the shell split at the quote makes folders named from pieces of the
# path). The compiler cache serves what other checkouts compiled (without one, the copy builds unoptimised);
# the copy is removed at the end.
set -uo pipefail
# CI runs the whole suite in such a copy already (.ci/run): there this check would build a second one.
if [ -n "${VEXAK_CI_QUOTED_COPY-}" ]; then
  echo "check-quoted-checkout: skipped: this run is CI's own in a quoted copy of the checkout"
  exit 77
fi
source=$(cd "$(dirname "$0")/.." && pwd)
# The jobs tools/test.sh was given, else 2; a -j here counts over both.
jobs=${VEXAK_TEST_JOBS:-2}
case "${1-}" in
  -j) jobs=${2-} ;;
  -j*) jobs=${1#-j} ;;
esac
parent=$(mktemp -d "${TMPDIR:-/tmp}/vexak-quoted.XXXXXX") || exit 1
copy="$parent/a user's copy/vexak"
log="$parent/log"
fail() {
  echo "check-quoted-checkout: $*" >&2
  exit 1
}
run() {
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed in $copy: $*"; }
}

check() {
  mkdir -p "$copy" || exit 1
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # The files git knows or would add, as they are now (a file deleted since is left out).
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [ -e "$source/$file" ] && printf '%s\0' "$file"; done |
      tar -C "$source" --null -T - -cf - | tar -C "$copy" -xf - || fail "could not copy $source"
  else
    tar -C "$source" --exclude='./build*' -cf - . | tar -C "$copy" -xf - || fail "could not copy $source"
  fi
  cd "$copy" || exit 1
  local targets=(--target vexak_kernel_object test_idle vexak-sim)
  # The compiler cache serves the copy what the default build compiled. Where no cache serves (none, or
  # switched off) the copy compiles unoptimised: what is checked is the paths, the programs starting and
  # the second build, not the code.
  local flags=()
  if ! command -v ccache >/dev/null || [ "$(ccache -k disable 2>/dev/null)" != false ]; then
    flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG"
           -DVEXAK_KERNEL_OPTIMIZATION=-O0)
  fi
  run cmake --preset default "${flags[@]}"
  run cmake --build --preset default "${targets[@]}" -j "$jobs"
  [ -f build/kernel/vexak_kernel.o ] || fail "no kernel-ready object in $copy/build/kernel"
  run build/tests/test_idle --gtest_brief=1
  # The README's way: the script finds the built tool and runs it where it was called.
  (cd "$parent/a user's copy" && run bash vexak/tools/sim.sh version) || exit 1
  grep -q '^vexak-sim ' "$log" || { cat "$log" >&2; fail "tools/sim.sh version printed no version"; }
  # Nothing changed: the second build runs no step but its check of the source folders.
  run cmake --build --preset default "${targets[@]}" -j "$jobs"
  if grep -E '^\[[0-9]+/[0-9]+\] ' "$log" | grep -v -F 'Re-checking globbed directories' >&2; then
    fail "the second build ran the steps above, though nothing changed"
  fi
  # Nothing beside the copy: the temporary folder holds the copy's folder and the log alone.
  local outside
  outside=$(cd "$parent" && find . -mindepth 1 -maxdepth 2 ! -path "./a user's copy" ! -path "./a user's copy/vexak" ! -path ./log)
  [ -z "$outside" ] || fail "the build made files outside the checkout: $outside"
  echo "check-quoted-checkout: $copy builds, tests and runs, and builds again without compiling"
}

# The check runs in a process group of its own, and a watchdog in another stops it and removes the copy
# once this script is gone: killed outright (SIGKILL, alone or with its whole process group), the script
# runs no exit trap, and what it left running would go on building in the copy. An interrupt or another
# signal that ends the script runs the exit trap, which does the same at once.
# The script is gone once it ended, reaped or not: a process killed outright stays a zombie until its
# parent reaps it, which may be never where the parent was killed too.
# Read with `read`, as CI's watchdog does (tools/ci-watchdog.sh): were this script to run under set -e,
# `stat=$(<FILE) || ...` would leave it once FILE is gone.
running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
script=$$
set -m
check </dev/null &
work=$!
(while running "$script"; do sleep 1; done
 if [ -d "$parent" ]; then kill -KILL -- -"$work"; rm -rf "$parent"; fi) </dev/null &>/dev/null &
set +m
finished=false
trap '$finished || { kill -KILL -- -"$work" 2>/dev/null; wait "$work" 2>/dev/null; }; rm -rf "$parent"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
wait "$work"
status=$?
finished=true
exit "$status"
