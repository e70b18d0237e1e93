#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (scripts/packages/*.list),
# skipping what is installed, then runs the extra steps in scripts/setup.d/*.sh.
# Usage: setup.sh [--packages-only] [--mcp] [EXTRA.list...]
#   --mcp: only what larkspan-mcp needs to build and run (packages/mcp.list), no extra steps.
#   EXTRA.list: further lists, e.g. the fuzz script's.
# Nothing here touches the network when every package is installed and every stamp holds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

steps=1
apt_options=()
lists=("$here"/packages/*.list)
extra=()
for arg in "$@"; do
    case "$arg" in
        --packages-only) steps=0 ;;
        --mcp) steps=0; lists=("$here/packages/mcp.list"); apt_options=(--no-install-recommends) ;;
        *) extra+=("$arg") ;;
    esac
done
lists+=("${extra[@]}")

mapfile -t packages < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

# One dpkg-query for the whole list: a start with everything installed stays fast.
declare -A installed=()
while read -r name state; do
    [[ "$state" == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for pkg in "${packages[@]}"; do
    if [[ -z "${installed[$pkg]:-}" ]]; then
        # Node.js from another Debian source may bundle npm; take the commands as present.
        case "$pkg" in
            npm) command -v npm >/dev/null 2>&1 && continue ;;
            nodejs) command -v node >/dev/null 2>&1 && continue ;;
        esac
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} > 0)); then
    # The package names are Debian 12's: elsewhere apt would stop on the first it lacks.
    # /etc/os-release is a list of shell assignments.
    os_id=$(. /etc/os-release 2>/dev/null && echo "${ID:-}:${VERSION_CODENAME:-}")
    if [[ $os_id != debian:bookworm ]]; then
        this=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
        echo "setup: needs Debian 12 (bookworm); this is ${this:-a system without /etc/os-release}" >&2
        echo "setup: the missing packages are: ${missing[*]}" >&2
        exit 1
    fi
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        # Without root and without sudo nothing can be installed: say what to run as root.
        if ! command -v sudo >/dev/null 2>&1; then
            echo "setup: these Debian packages are missing, and installing them needs root (there is no sudo here):" >&2
            echo "setup: run as root, then run this command again:" >&2
            echo "  apt-get update && apt-get install -y ${apt_options[*]:+${apt_options[*]} }${missing[*]}" >&2
            exit 1
        fi
        sudo_cmd=(sudo)
    fi
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q "${apt_options[@]}" -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

((steps)) || exit 0
for step in "$here"/setup.d/*.sh; do
    [[ -e "$step" ]] || continue
    bash "$step"
done
