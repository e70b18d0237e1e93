#!/usr/bin/env bash
# Runs a test program's cases again with the sandbox forced off (the entry's environment sets
# LARKSPAN_SANDBOX=off), where bubblewrap starts: the allow-lists must hold alone. Where it
# cannot start, the program's shards already ran these cases without it, so the repeat would
# be the same run; the entry says so and is skipped. Whether it starts is the answer of the
# core's own sandbox trial, as its test prints it.
# Usage: sandbox_off_repeat.sh CORE_TESTS PROGRAM [ARGS...]
set -euo pipefail
probe=$1
shift
line=$(env -u LARKSPAN_SANDBOX "$probe" --gtest_color=no \
    --gtest_filter=Sandbox.this_machine_says_whether_it_starts_and_why_not |
    grep -m 1 '^this machine: sandbox: ' || true)
case "$line" in
"this machine: sandbox: on "*)
    exec "$@"
    ;;
"this machine: sandbox: not available here "*)
    echo "sandbox-off repeat: ${line#this machine: }"
    echo "sandbox-off repeat: the shards already ran these cases without the sandbox here;" \
        "forcing it off would run them the same way again"
    exit 77
    ;;
*)
    echo "sandbox-off repeat: the sandbox trial gave no answer (${line:-nothing})" >&2
    exit 1
    ;;
esac
