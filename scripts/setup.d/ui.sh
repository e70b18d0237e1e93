#!/usr/bin/env bash
# Installs the web UI's npm packages from its lock file; skipped while node_modules was
# installed from the same lock under the same Node.js (native bindings differ between them).
# An optional argument names another copy of the UI (the suite's Node.js 18 check).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/lib/npm-ci.sh"
ui_dir=$(cd "${1:-$here/apps/desktop/ui}" && pwd)
if ! command -v node >/dev/null 2>&1; then
    echo "setup: node or npm is missing; install the nodejs and npm packages first" >&2
    exit 1
fi
npm_ci_stamped "$ui_dir" "node $(node --version)"
