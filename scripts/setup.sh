#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (scripts/packages/*.list),
# skipping what is installed, then runs the extra steps in scripts/setup.d/*.sh.
# Usage: setup.sh [--packages-only] [EXTRA.list...]  (extra lists, e.g. the fuzz script's)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

steps=1
lists=("$here"/packages/*.list)
for arg in "$@"; do
    case "$arg" in
        --packages-only) steps=0 ;;
        *) lists+=("$arg") ;;
    esac
done

mapfile -t packages < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        # Node.js from another Debian source may bundle npm; take the commands as present.
        case "$pkg" in
            npm) command -v npm >/dev/null 2>&1 && continue ;;
            nodejs) command -v node >/dev/null 2>&1 && continue ;;
        esac
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

((steps)) || exit 0
for step in "$here"/setup.d/*.sh; do
    [[ -e "$step" ]] || continue
    bash "$step"
done
