#!/usr/bin/env bash
# Real-window test: larkspan-desktop on a virtual display with its own session bus, a
# temporary HOME and workspace. The probe script calls commands through the page bridge;
# a second start with a larkspan:// URL must exit 0 and hand the URL to the first.
# Usage: window_test.sh DESKTOP_BINARY PROBE_JS ARTIFACT_DIR
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
    for tool in xvfb-run dbus-run-session xdotool import timeout; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "window test skipped: $tool is not installed"
            exit 77
        fi
    done
    work=$(mktemp -d)
    mkdir -p "$work/home" "$work/workspace" "$work/runtime" "$3"
    chmod 700 "$work/runtime"
    # The workspace is named: the folder the program starts in is never taken as one.
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
        LARKSPAN_WORKSPACE="$work/workspace" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
        XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
        XDG_STATE_HOME="$work/home/.local/state" \
        XDG_RUNTIME_DIR="$work/runtime" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
        LARKSPAN_UPDATER_ENDPOINT=http://127.0.0.1:9/downloads/latest.json \
        timeout -k 5 60 xvfb-run -a -s "-screen 0 1280x900x24" \
        dbus-run-session -- bash "$0" --inner "$1" "$2" "$3" "$work" && status=0 || status=$?
    # The web processes may still be flushing caches for a moment after the window closed.
    for _ in 1 2 3 4 5; do rm -rf "$work" 2>/dev/null && break; sleep 0.5; done
    exit "$status"
fi

bin=$2 probe=$3 artifacts=$4 work=$5
log="$work/first.log"
# A workspace of ours (it holds .zorvel/): the first one the page loads gets the run's launch.
mkdir -p "$work/workspace/.zorvel"
cd "$work/workspace"

fail() {
    echo "FAIL: $*"
    echo "--- first instance stdout"; cat "$log" || true
    echo "--- first instance stderr"; tail -n 40 "$work/first.err" || true
    exit 1
}

# Waits until the first instance's log has a line equal to $1, at most $2 seconds.
wait_for_line() {
    local deadline=$((SECONDS + $2))
    while ((SECONDS < deadline)); do
        grep -qxF -- "$1" "$log" 2>/dev/null && return 0
        kill -0 "$first" 2>/dev/null || fail "first instance exited while waiting for: $1"
        sleep 0.2
    done
    fail "timed out waiting for: $1"
}

LARKSPAN_DESKTOP_TEST_PROBE="$probe" "$bin" "larkspan://auth/callback?code=first" \
    >"$log" 2>"$work/first.err" &
first=$!
trap 'kill "$first" 2>/dev/null || true' EXIT

wait_for_line "larkspan-test: ready" 30
expect=(
    "larkspan-test: page Larkspan larkspan-app://localhost/index.html"
    "larkspan-test: resolved suggest_desktop_workspace_root \"$HOME\""
    "larkspan-test: resolved get_desktop_telemetry {\"enabled\":false,\"service_name\":\"larkspan.desktop\",\"launch_count\":1,\"crash_count\":0,\"crash_messages_recorded\":false,\"file_contents_returned\":false,\"secret_values_returned\":false}"
    "larkspan-test: rejected Get_desktop_overview Command Get_desktop_overview not found"
    "larkspan-test: rejected get_desktop_overview invalid args \`root\` for command \`get_desktop_overview\`: invalid type: integer \`7\`, expected a string"
    "larkspan-test: rejected plugin:notification|notify Command plugin:notification|notify not allowed by ACL"
    "larkspan-test: resolved plugin:deep-link|get_current [\"larkspan://auth/callback?code=first\"]"
    "larkspan-test: stayed true larkspan-app://localhost/index.html"
)
for line in "${expect[@]}"; do
    grep -qxF -- "$line" "$log" || fail "missing line: $line"
done

window=""
deadline=$((SECONDS + 10))
while [[ -z "$window" ]] && ((SECONDS < deadline)); do
    window=$(xdotool search --onlyvisible --name '^Larkspan$' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] || sleep 0.2
done
[[ -n "$window" ]] || fail "no window titled Larkspan"
xdotool getwindowgeometry "$window" | grep -q "Geometry: 1180x760" ||
    fail "window geometry: $(xdotool getwindowgeometry "$window")"
sleep 1.5
import -window root "$artifacts/desktop-window.png" || fail "screenshot failed"

set +e
timeout 20 "$bin" "larkspan://workspace/replay?workspace=w1" >"$work/second.log" 2>&1
second=$?
set -e
((second == 0)) || fail "second start exited $second: $(cat "$work/second.log")"
wait_for_line "larkspan-test: deep-link [\"larkspan://workspace/replay?workspace=w1\"]" 10
windows=$(xdotool search --onlyvisible --name '^Larkspan$' 2>/dev/null | wc -l)
((windows == 1)) || fail "expected one Larkspan window, found $windows"

entry="$HOME/.local/share/applications/com.dunmoray.larkspan.handler.desktop"
grep -qx "MimeType=x-scheme-handler/larkspan;" "$entry" || fail "no larkspan: handler entry"

kill "$first"
wait "$first" 2>/dev/null || true

# The launch is counted in the user's state folder; the second start counted none, and the
# workspace the first instance loaded was not written.
telemetry="$XDG_STATE_HOME/larkspan/desktop-telemetry.json"
counts() { tr -d ' \n' <"$telemetry" | grep -o '"launch_count":[0-9]*,"crash_count":[0-9]*'; }
[[ "$(counts)" == '"launch_count":1,"crash_count":0' ]] || fail "telemetry after two starts: $(counts)"
written=$(find "$work/workspace" -mindepth 1 ! -path "$work/workspace/.zorvel")
[[ -z "$written" ]] || fail "the desktop wrote into the workspace: $written"

# A setup hook that cannot register the scheme handler ends start-up with status 101.
touch "$work/not-a-directory"
set +e
XDG_DATA_HOME="$work/not-a-directory" timeout 20 "$bin" >"$work/third.log" 2>&1
third=$?
set -e
((third == 101)) || fail "failed setup exited $third: $(tail -n 5 "$work/third.log")"
grep -q "^Failed to setup app: error encountered during setup hook: " "$work/third.log" ||
    fail "no setup failure message: $(tail -n 5 "$work/third.log")"
# The failed setup ended before any workspace was loaded: it counted nothing.
[[ "$(counts)" == '"launch_count":1,"crash_count":0' ]] || fail "telemetry after failed setup: $(counts)"
written=$(find "$work/workspace" -mindepth 1 ! -path "$work/workspace/.zorvel")
[[ -z "$written" ]] || fail "the failed setup wrote into the workspace: $written"
echo "window test passed; screenshot in $artifacts/desktop-window.png"
