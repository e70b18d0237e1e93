#!/usr/bin/env bash
# Runs test programs in a chroot made here, where bubblewrap cannot start: a private mount
# namespace, the machine's root bound read-only, an empty /tmp and HOME, this clone read-only
# and the folders named writable. The kernel lets no chrooted process create a user namespace, so the
# sandbox's trial run fails there as it does in any chroot or in a container without user
# namespaces. Needs root, or user namespaces to make the chroot in; elsewhere it says why
# and exits 77 (skipped). Where bubblewrap cannot start already, the programs run as they are.
# Usage: without_bubblewrap.sh WRITABLE_DIR... -- PROGRAM ARGS... [-- PROGRAM ARGS...]...
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
bwrap=/usr/bin/bwrap

bwrap_starts() {
    [[ -x $bwrap ]] && "$bwrap" --unshare-all --ro-bind / / --dev /dev /bin/true 2>"$1"
}

# Each program with its arguments, one after another; every one runs, the first failure
# gives the status.
run_programs() {
    local status=0 argv=()
    for arg in "$@" --; do
        if [[ $arg == -- ]]; then
            if ((${#argv[@]})); then
                echo "without_bubblewrap: ${argv[*]}"
                "${argv[@]}" || { ((status)) || status=$?; }
            fi
            argv=()
        else
            argv+=("$arg")
        fi
    done
    return "$status"
}

case ${1:-} in
--chrooted)
    shift
    said=$(mktemp)
    if bwrap_starts "$said"; then
        echo "without_bubblewrap: bubblewrap still starts in the chroot; nothing would be shown" >&2
        exit 1
    fi
    echo "without_bubblewrap: bubblewrap cannot start here: $(head -n 1 "$said")"
    rm -f "$said"
    mkdir -p /tmp/home
    export HOME=/tmp/home TMPDIR=/tmp
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
    cd /tmp
    run_programs "$@"
    exit $?
    ;;
--in-namespace)
    root=$2
    shift 2
    mount --rbind / "$root"
    mount -o remount,bind,ro "$root"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    # The clone itself, read-only, where the new /tmp would hide it (a clone under /tmp).
    source_root=$(cd "$(dirname "$self")/.." && pwd)
    mkdir -p "$root$source_root"
    mount --rbind "$source_root" "$root$source_root"
    mount -o remount,bind,ro "$root$source_root"
    while [[ $# -gt 0 && $1 != -- ]]; do
        mkdir -p "$root$1" # a folder under /tmp is not in the new /tmp yet
        mount --bind "$1" "$root$1"
        shift
    done
    exec chroot "$root" /bin/bash "$self" --chrooted "$@"
    ;;
esac

# Outside: the writable folders by their real paths, then the namespace.
writable=()
while [[ $# -gt 0 && $1 != -- ]]; do
    writable+=("$(realpath "$1")")
    shift
done
said=$(mktemp)
root=$(mktemp -d) # the chroot's mount point, empty again once the namespace is gone
trap 'rm -f "$said"; rmdir "$root"' EXIT
if ! bwrap_starts "$said"; then
    echo "without_bubblewrap: bubblewrap cannot start here already ($(head -n 1 "$said")); running as it is"
    run_programs "$@"
    exit $?
fi
if [[ $(id -u) -eq 0 ]]; then
    enter=(unshare --mount --propagation private)
else
    enter=(unshare --user --map-root-user --mount --propagation private)
fi
if ! "${enter[@]}" /bin/true 2>"$said"; then
    echo "without_bubblewrap: skipped: no mount namespace to make a chroot in ($(head -n 1 "$said"))"
    exit 77
fi
"${enter[@]}" /bin/bash "$self" --in-namespace "$root" "${writable[@]}" "$@"
