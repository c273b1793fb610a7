#!/usr/bin/env bash
# Sets up what is missing, builds vexak-sim and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap
cmake --preset default >/dev/null
cmake --build --preset default --target vexak-sim >/dev/null
exec build/tools/vexak-sim "$@"
