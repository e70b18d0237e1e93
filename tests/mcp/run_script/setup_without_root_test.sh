#!/usr/bin/env bash
# A user who is not root and has no sudo is told what to run as root, and nothing is tried:
# the setup stops with status 1 and prints one `apt-get install` line naming what is missing,
# for the server's packages and for the suite's. `id` and the package query are stubs, and
# the PATH holds no sudo.
# Usage: setup_without_root_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
for tool in cat sed grep sort dirname; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 || echo uid=1000\n' >"$work/bin/id"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\nexit 1\n' "$work" >"$work/bin/apt-get"
chmod +x "$work/bin/id" "$work/bin/dpkg-query" "$work/bin/apt-get"

fail=0
# option | one package its lists name
for row in "--mcp|cmake" "|ccache"; do
    IFS='|' read -r option package <<<"$row"
    status=0
    PATH="$work/bin" "$BASH" "$src/scripts/setup.sh" $option </dev/null >"$work/out" 2>"$work/err" ||
        status=$?
    line=$(grep -E '^  apt-get update && apt-get install -y ' "$work/err" || true)
    if [[ $status -ne 1 ]]; then
        echo "FAIL ${option:-suite}: status $status, not 1"; cat "$work/err"; fail=1
    elif [[ $(grep -c 'apt-get install' "$work/err") -ne 1 || -z "$line" ]]; then
        echo "FAIL ${option:-suite}: not one install line:"; cat "$work/err"; fail=1
    elif [[ " $line " != *" $package "* ]]; then
        echo "FAIL ${option:-suite}: \`$package\` is not in: $line"; fail=1
    elif ! grep -q 'needs root' "$work/err"; then
        echo "FAIL ${option:-suite}: root is not named:"; cat "$work/err"; fail=1
    elif [[ -e "$work/calls" ]]; then
        echo "FAIL ${option:-suite}: apt-get was run:"; cat "$work/calls"; fail=1
    else
        echo "ok ${option:-suite}: $line"
    fi
    rm -f "$work/calls"
done
exit $fail
