#!/usr/bin/env bash
# Installs the official MCP TypeScript SDK client that tests/mcp/sdk drives larkspan-mcp with.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/tests/mcp/sdk"
npm ci --no-audit --no-fund
