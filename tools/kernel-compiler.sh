#!/usr/bin/env bash
# usage: bash tools/kernel-compiler.sh CONFIGURED KERNEL COMMAND...
# Runs a compile of the kernel-ready object with the kernel's compiler: COMMAND is the build's compile
# command (its compiler launchers first, when there are any), whose first word naming the configured
# compiler CONFIGURED is replaced by KERNEL. The launchers (the compiler cache) then see, and cache by,
# the compiler that runs.
set -euo pipefail
configured=$1 kernel=$2
shift 2
command=()
replaced=false
for word in "$@"; do
  if ! $replaced && [ "$word" = "$configured" ]; then
    command+=("$kernel")
    replaced=true
  else
    command+=("$word")
  fi
done
if ! $replaced; then
  echo "kernel-compiler.sh: no '$configured' in the compile command" >&2
  exit 2
fi
exec "${command[@]}"
