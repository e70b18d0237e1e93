#!/usr/bin/env bash
# Real-window test driven by WebKitWebDriver: larkspan-desktop on a virtual display with its
# own session bus, dunst as the notification server, a temporary HOME and workspace.
# The session's state folder (and so its machine key) is the temporary HOME's: the desktop
# and every stand-in a driver script starts share it, so what one writes the others vouch for.
# With LARKSPAN_WINDOW_FIRST_START set, no workspace is named: a first start as a person
# meets it.
# Usage: webdriver_test.sh DESKTOP_BINARY DRIVER_SCRIPT ARTIFACT_DIR
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
    for tool in xvfb-run dbus-run-session dunst dunstctl WebKitWebDriver node timeout; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "webdriver test skipped: $tool is not installed"
            exit 77
        fi
    done
    work=$(mktemp -d)
    mkdir -p "$work/home" "$work/workspace" "$work/runtime" "$3"
    chmod 700 "$work/runtime"
    # Without a GPU the window draws without compositing, where each WebDriver screenshot
    # waits 15 s for a composited frame; these sessions take many, so they composite.
    named=(LARKSPAN_WORKSPACE="$work/workspace")
    [[ -z "${LARKSPAN_WINDOW_FIRST_START:-}" ]] || named=(LARKSPAN_WINDOW_FIRST_START=1)
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u LARKSPAN_WORKSPACE WEBKIT_FORCE_COMPOSITING_MODE=1 \
        HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
        XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
        XDG_STATE_HOME="$work/home/.local/state" LARKSPAN_TEST_STATE_HOME_SET=1 \
        XDG_RUNTIME_DIR="$work/runtime" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
        "${named[@]}" \
        LARKSPAN_UPDATER_ENDPOINT="${LARKSPAN_UPDATER_ENDPOINT:-http://127.0.0.1:9/downloads/latest.json}" \
        timeout -k 5 "${LARKSPAN_WINDOW_TIMEOUT:-140}" xvfb-run -a -s "-screen 0 1280x900x24" \
        dbus-run-session -- bash "$0" --inner "$1" "$2" "$3" "$work" && status=0 || status=$?
    for _ in 1 2 3 4 5; do rm -rf "$work" 2>/dev/null && break; sleep 0.5; done
    exit "$status"
fi

bin=$2 script=$3 artifacts=$4 work=$5
cd "$work/workspace"
dunst >"$work/dunst.log" 2>&1 &
dunst_pid=$!
trap 'kill "$dunst_pid" 2>/dev/null || true' EXIT
# dunst owns the notification name once dunstctl can reach it.
for _ in $(seq 1 50); do
    dunstctl is-paused >/dev/null 2>&1 && break
    sleep 0.1
done
node "$script" "$bin" "$artifacts" "$work/no-such-workspace"
