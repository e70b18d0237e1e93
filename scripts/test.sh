#!/usr/bin/env bash
# Sets up, builds everything with warnings as errors, and runs the whole test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
BUILD_DIR=$build_dir bash "$here/scripts/build.sh" -DLARKSPAN_WERROR=ON -DLARKSPAN_BUILD_TESTS=ON
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
