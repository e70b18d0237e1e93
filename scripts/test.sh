#!/usr/bin/env bash
# Sets up, builds everything with warnings as errors, and runs the whole test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
# The desktop is named too: a tree first configured by run-mcp.sh has it off. The build type
# is the one run-mcp.sh gives a new tree, and it is named so that a tree configured otherwise
# (an older run-mcp.sh wrote RelWithDebInfo) is built as the suite checks it.
BUILD_DIR=$build_dir bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_WERROR=ON \
    -DLARKSPAN_BUILD_TESTS=ON -DLARKSPAN_BUILD_DESKTOP=ON
# The fuzz corpora are replayed once more through a sanitizer build of their own, made in a
# tree inside this one (tests/fuzz/CMakeLists.txt says why and what it holds). A tree without
# the target has no such replay; its entries fail when the build was never made.
if ninja -C "$build_dir" -t query larkspan_sanitized_replay >/dev/null 2>&1; then
    cmake --build "$build_dir" --target larkspan_sanitized_replay
fi
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
