# Sourced by the npm steps of setup.d: installs a folder's npm packages from its lock file.
#   npm_ci_stamped DIR [STAMP_EXTRA]
# Skipped while DIR/node_modules holds a stamp of the same lock (and STAMP_EXTRA, e.g. the
# Node.js version for native bindings). Installs into a temporary sibling and swaps it in only
# when complete, so a failed or offline run keeps the tree that worked.
npm_ci_stamped() {
    local dir extra want stamp work old
    dir=$(cd "$1" && pwd)
    extra=${2:-}
    want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)${extra:+ $extra}"
    stamp="$dir/node_modules/.larkspan-lock.sha256"
    if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
        return 0
    fi
    if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
        echo "setup: node or npm is missing; install the nodejs and npm packages first" >&2
        return 1
    fi
    echo "setup: npm ci in $dir (Node.js $(node --version))" >&2
    # A sibling left by an interrupted run is ours to sweep.
    rm -rf "$dir"/.npm-ci.*
    work=$(mktemp -d "$dir/.npm-ci.XXXXXX")
    cp "$dir/package.json" "$dir/package-lock.json" "$work/"
    [[ -f "$dir/.npmrc" ]] && cp "$dir/.npmrc" "$work/"
    if ! (cd "$work" && npm ci --no-audit --no-fund --loglevel=error); then
        rm -rf "$work"
        echo "setup: npm ci failed in $dir; kept the installed packages" >&2
        return 1
    fi
    echo "$want" >"$work/node_modules/.larkspan-lock.sha256"
    old=""
    if [[ -e "$dir/node_modules" ]]; then
        old="$work/node_modules.old"
        mv "$dir/node_modules" "$old"
    fi
    mv "$work/node_modules" "$dir/node_modules"
    rm -rf "$work"
}
