#!/usr/bin/env bash
# Installs the official MCP TypeScript SDK client that tests/mcp/sdk drives larkspan-mcp with;
# skipped while installed from the same lock.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/lib/npm-ci.sh"
npm_ci_stamped "$here/tests/mcp/sdk"
