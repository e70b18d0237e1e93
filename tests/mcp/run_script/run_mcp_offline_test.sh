#!/usr/bin/env bash
# scripts/run-mcp.sh on a built tree: starts with nothing to install, configure or download,
# without a network (its own network namespace where the kernel allows one, npm's registry and
# every proxy pointed at a closed port, apt and npm replaced by recorders), and answers
# `initialize`. The second of two starts has nothing to do and must answer within 2 s; its
# time is printed.
# Usage: run_mcp_offline_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
limit_ms=${LARKSPAN_RUN_MCP_LIMIT_MS:-2000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/ws"
for tool in apt-get apt sudo npm npx curl wget; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
done
real_cmake=$(command -v cmake)
printf '#!/bin/sh\necho "cmake $*" >>"%s/cmake-calls"\nexec "%s" "$@"\n' "$work" "$real_cmake" >"$work/bin/cmake"
chmod +x "$work/bin"/*

closed=http://127.0.0.1:9/
runner=()
if unshare -rn true 2>/dev/null; then
    runner=(unshare -rn)
else
    echo "note: no network namespace here; relying on the closed registry and proxies"
fi

start_server() {
    printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"offline-check","version":"1"}}}' |
        env PATH="$work/bin:$PATH" BUILD_DIR="$build" npm_config_registry=$closed \
            http_proxy=$closed https_proxy=$closed HTTP_PROXY=$closed HTTPS_PROXY=$closed ALL_PROXY=$closed \
            timeout 60 "${runner[@]}" bash "$src/scripts/run-mcp.sh" "$work/ws" 2>"$work/stderr" | head -n 1
}

# The first start may still find something to build (a tree built by the test command);
# the second has nothing to do.
start=$(date +%s%N)
first=$(start_server)
echo "first start answered after $((($(date +%s%N) - start) / 1000000)) ms"
[[ "$first" == *'"serverInfo"'* ]] || echo "note: the first start gave no initialize result"
start=$(date +%s%N)
reply=$(start_server)
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "the second start answered initialize after ${elapsed_ms} ms"

fail=0
if [[ "$reply" != *'"serverInfo"'* || "$reply" != *'"id":1'* ]]; then
    echo "FAIL: no initialize result; reply: ${reply:-<none>}"
    echo "--- stderr:"; cat "$work/stderr"
    fail=1
fi
if [[ -s "$work/calls" ]]; then
    echo "FAIL: the start ran programs that install or download:"; cat "$work/calls"
    fail=1
fi
if [[ -s "$work/cmake-calls" ]]; then
    cat "$work/cmake-calls"
    echo "FAIL: the start configured the build tree again (above)"
    fail=1
fi
if ((elapsed_ms > limit_ms)); then
    echo "FAIL: a start with nothing to do took ${elapsed_ms} ms (bound ${limit_ms} ms)"
    echo "--- stderr:"; cat "$work/stderr"
    fail=1
fi
exit $fail
