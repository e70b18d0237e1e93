#!/usr/bin/env bash
# Sets up, builds and serves MCP over stdio on the workspace given (default: current dir).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
workspace=${1:-$PWD}
build_dir=${BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh" >&2
cmake -S "$here" -B "$build_dir" -G Ninja >&2
cmake --build "$build_dir" --parallel "$(nproc)" --target larkspan-mcp >&2
exec "$build_dir/apps/larkspan-mcp/larkspan-mcp" --root "$workspace"
