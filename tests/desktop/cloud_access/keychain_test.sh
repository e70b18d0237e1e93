#!/usr/bin/env bash
# Runs the keychain tests against a real Secret Service: gnome-keyring-daemon unlocked with a
# test password on a private session bus, with HOME and XDG_RUNTIME_DIR in a temporary folder.
# Usage: keychain_test.sh TEST_BINARY [gtest args]
set -euo pipefail
if [[ "${1:-}" == "--inner" ]]; then
    shift
    eval "$(printf 'larkspan-test' | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    # The daemon leaves with the session bus when dbus-run-session ends.
    exec "$@"
fi
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "keychain test skipped: $tool is not installed"
        exit 77
    fi
done
work=$(mktemp -d)
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    timeout -k 5 60 dbus-run-session -- bash "$0" --inner "$@" && status=0 || status=$?
rm -rf "$work"
exit "$status"
