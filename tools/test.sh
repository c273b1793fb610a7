#!/usr/bin/env bash
# Sets up what is missing, builds the default configuration and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap
# Configure only a build that has never been configured: the build itself runs the configure and the
# generators again when their inputs (CMake files, register-map descriptions, generators) change.
[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default "$@"
