#!/usr/bin/env bash
# Installs what larkspan-mcp needs (only that), builds only it, and serves MCP over stdio on
# the workspace given (default: current dir). Once built, a start with nothing to do installs,
# configures and downloads nothing, so it works offline.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
workspace=${1:-$PWD}
build_dir=${BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh" --mcp >&2
# A configured tree is left as it is (the test command's options stay); Ninja re-runs CMake
# itself when a CMake file changed.
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_DESKTOP=OFF >&2
fi
# Ninja straight away (one process fewer than `cmake --build`); it re-runs CMake when needed.
ninja -C "$build_dir" larkspan-mcp >&2
exec "$build_dir/apps/larkspan-mcp/larkspan-mcp" --root "$workspace"
