#!/usr/bin/env bash
# Installs the reference MCP filesystem server (Node.js) that bench/mcp_startup_bench
# starts beside larkspan-mcp, from its lock file; skipped while installed from the same lock.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
dir="$here/bench/mcp-peer"
stamp="$dir/node_modules/.larkspan-lock.sha256"
want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    exit 0
fi
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
