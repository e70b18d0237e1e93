#!/usr/bin/env bash
# Installs the reference MCP filesystem server (Node.js) that bench/mcp_startup_bench
# starts beside larkspan-mcp, from its lock file.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/bench/mcp-peer"
npm ci --no-audit --no-fund --loglevel=error
