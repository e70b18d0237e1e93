#!/usr/bin/env bash
# Installs the web UI's npm packages from its lock file; skipped while node_modules was
# installed from the same lock under the same Node.js (native bindings differ between them).
# An optional argument names another copy of the UI (the suite's Node.js 18 check).
set -euo pipefail
ui_dir=$(cd "${1:-$(dirname "$0")/../../apps/desktop/ui}" && pwd)
stamp="$ui_dir/node_modules/.larkspan-lock.sha256"

if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    echo "setup: node or npm is missing; install the nodejs and npm packages first" >&2
    exit 1
fi

want="$(sha256sum "$ui_dir/package-lock.json" | cut -d' ' -f1) node $(node --version)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    exit 0
fi

echo "setup: npm ci in $ui_dir (Node.js $(node --version))"
(cd "$ui_dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
