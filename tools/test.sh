#!/usr/bin/env bash
# Sets up what is missing, builds the default configuration and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default "$@"
