#!/usr/bin/env bash
# Installs the reference MCP filesystem server (Node.js) that bench/mcp_startup_bench
# starts beside larkspan-mcp, from its lock file; skipped while installed from the same lock.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/lib/npm-ci.sh"
npm_ci_stamped "$here/bench/mcp-peer"
