#!/usr/bin/env bash
# Builds the web UI and runs its unit tests under Node.js 18.20 (Debian 12's own) with a
# Debian-12-era npm, whatever Node.js the machine has: both come from the npm registry's
# `node` and `npm` packages, installed from a committed lock into the build tree. The UI is
# copied there too, so the source tree's node_modules is never touched.
# Usage: node18_check.sh UI_DIR WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui_dir=$1
work=$2
tools="$work/tools"
copy="$work/ui"

# Where the machine's own Node.js is already 18.20 with a Debian-12-era npm, ui_build and
# ui_unit_tests (through the same npm) build and test the UI under exactly that: a second
# copy here would repeat them.
own_node=$(node --version 2>/dev/null || true)
own_npm=$("${LARKSPAN_UI_NPM:-npm}" --version 2>/dev/null || true)
if [[ "$own_node" == v18.20.* && "$own_npm" == 9.* ]]; then
    echo "node18-check: this machine's own Node.js is $own_node (npm $own_npm):" \
        "ui_build and ui_unit_tests build and test the UI under it, so this copy would repeat them"
    exit 77
fi

mkdir -p "$work"
want=$(cat "$here/node18/package-lock.json" | sha256sum | cut -d' ' -f1)
if [[ ! -f "$tools/.stamp" || "$(cat "$tools/.stamp")" != "$want" ]]; then
    rm -rf "$tools"
    mkdir -p "$tools"
    cp "$here/node18/package.json" "$here/node18/package-lock.json" "$tools/"
    (cd "$tools" && npm ci --no-audit --no-fund --prefer-offline --loglevel=error)
    echo "$want" > "$tools/.stamp"
fi

export PATH="$tools/node_modules/.bin:$PATH"
version=$(node --version)
echo "node18-check: Node.js $version, npm $(npm --version)"
if [[ "$version" != v18.20.* ]]; then
    echo "node18-check: expected Node.js 18.20, got $version" >&2
    exit 1
fi

# A fresh copy of the sources; node_modules stays while its lock is unchanged.
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name node_modules -exec rm -rf {} +
find "$ui_dir" -mindepth 1 -maxdepth 1 ! -name node_modules ! -name dist -exec cp -r {} "$copy/" \;
bash "$here/../../scripts/setup.d/ui.sh" "$copy"

cd "$copy"
npm run build --silent -- --outDir "$work/dist" --emptyOutDir
test -f "$work/dist/index.html"
npm test
