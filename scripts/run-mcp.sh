#!/usr/bin/env bash
# Sets up, builds and serves MCP over stdio on the workspace given (default: current dir).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
workspace=${1:-$PWD}
bash "$here/scripts/setup.sh" >&2
bash "$here/scripts/build.sh" -DLARKSPAN_BUILD_TESTS=OFF >&2
exec "${BUILD_DIR:-$here/build}/apps/larkspan-mcp/larkspan-mcp" --root "$workspace"
