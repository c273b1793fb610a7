#!/usr/bin/env bash
# Runs every benchmark program of a build once, briefly (each benchmark for the least time it allows),
# and judges no figure: it fails when a program is missing, cannot run or a benchmark reports an error,
# so that a benchmark that no longer runs is noticed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=()
for source in bench/*.cpp; do
  name=$(basename "$source" .cpp)
  program="$build/bench/$name"
  if [ ! -x "$program" ]; then
    echo "bench-once: $name is not built in $build"
    failed+=("$name")
    continue
  fi
  start=$(date +%s%N)
  if ! output=$("$program" --benchmark_min_time=0.000001 --benchmark_color=false 2>&1); then
    printf '%s\n' "$output"
    failed+=("$name")
  elif grep -q "ERROR OCCURRED" <<<"$output"; then
    grep "ERROR OCCURRED" <<<"$output"
    failed+=("$name")
  fi
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  printf 'bench-once: %-28s %4d.%d s\n' "$name" $((ms / 1000)) $((ms % 1000 / 100))
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "bench-once: failed: ${failed[*]}"
  exit 1
fi
