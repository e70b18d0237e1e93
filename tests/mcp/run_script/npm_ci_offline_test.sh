#!/usr/bin/env bash
# The setup steps' npm install, offline, with a lock that changed since the last install:
# the install fails, and the installed tree stays as it was (no half-installed or missing
# node_modules), with no temporary sibling left behind; a stamped tree is not installed again.
# Usage: npm_ci_offline_test.sh SOURCE_DIR
set -euo pipefail
src=$1
command -v npm >/dev/null || { echo "skipped: npm is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir="$work/project"
mkdir -p "$dir/node_modules"
echo kept >"$dir/node_modules/marker"
printf '{"name":"x","version":"1.0.0","dependencies":{"left-pad":"1.3.0"}}\n' >"$dir/package.json"
printf '%s\n' '{"name":"x","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{"":{"name":"x","version":"1.0.0","dependencies":{"left-pad":"1.3.0"}},"node_modules/left-pad":{"version":"1.3.0","resolved":"http://127.0.0.1:9/left-pad/-/left-pad-1.3.0.tgz","integrity":"sha512-XI5MPzVNApjAyhQzphX8BkmKsKUxD4LdyK24iZeQEeafD6JD0YzY9ZUq3A1X/gSo1Y3ZxAmkgTOVYtaSjv/aG8Q=="}}}' >"$dir/package-lock.json"

fail() { echo "FAIL: $*"; exit 1; }
source "$src/scripts/lib/npm-ci.sh"
export npm_config_registry=http://127.0.0.1:9/ npm_config_fetch_retries=0 npm_config_cache="$work/cache"
if npm_ci_stamped "$dir" >"$work/log" 2>&1; then
    fail "the install succeeded without a network"
fi
[[ "$(cat "$dir/node_modules/marker" 2>/dev/null)" == kept ]] || fail "the installed tree was removed: $(ls -a "$dir")"
compgen -G "$dir/.npm-ci.*" >/dev/null && fail "a temporary install was left behind"

# Once the stamp matches, nothing is fetched.
echo "$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)" >"$dir/node_modules/.larkspan-lock.sha256"
npm_ci_stamped "$dir" || fail "a stamped tree was installed again"
echo "npm install keeps the working tree offline"
