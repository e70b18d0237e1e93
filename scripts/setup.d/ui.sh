#!/usr/bin/env bash
# Installs the web UI's npm packages from its lock file; skipped while node_modules was
# installed from the same lock.
set -euo pipefail
ui_dir=$(cd "$(dirname "$0")/../../apps/desktop/ui" && pwd)
stamp="$ui_dir/node_modules/.larkspan-lock.sha256"

if ! command -v npm >/dev/null 2>&1; then
    echo "setup: npm is missing; install the nodejs and npm packages first" >&2
    exit 1
fi

want=$(sha256sum "$ui_dir/package-lock.json" | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    exit 0
fi

echo "setup: npm ci in apps/desktop/ui"
(cd "$ui_dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
