#!/usr/bin/env bash
# Sets up what is missing, builds vexak-sim and runs it with the given arguments. The tool runs where the
# script was called from, so that a path the user gives (--state DIR) means what it means there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && bash tools/bootstrap)
# The first build is silent for a minute or so: say what is being built.
if [ ! -f "$root/build/build.ninja" ] || [ ! -x "$root/build/tools/vexak-sim" ]; then
  echo "sim.sh: building vexak-sim and the driver core in $root/build (the first build takes a minute or so)" >&2
fi
# A good build stays quiet; a failed one shows the compiler's errors without the progress lines around
# them, and nothing is run.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# Configure only a build that has never been configured: the build itself runs the configure and the
# generators again when their inputs (CMake files, register-map descriptions, generators) change.
(cd "$root" && { [ -f build/build.ninja ] || cmake --preset default; } &&
  cmake --build --preset default --target vexak-sim) >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
  echo "sim.sh: the build failed (exit $status); vexak-sim was not run" >&2
  exit "$status"
fi
rm -f "$log"
exec "$root/build/tools/vexak-sim" "$@"
