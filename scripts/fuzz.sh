#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with clang 16 (address and undefined-behaviour
# sanitizers on) and runs each target for a bounded time, starting from its committed corpus.
# New inputs and any crash, hang or leak land in the build tree, never in the repository.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 60 s, every target)
# FUZZ_DESKTOP=ON also builds the desktop backend, for the targets over its reply readers
# (it needs the desktop's packages).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build_dir=${FUZZ_BUILD_DIR:-$here/build-fuzz}
corpora="$here/tests/fuzz/corpus"

bash "$here/scripts/setup.sh" --packages-only "$here/scripts/packages/fuzz/clang.list"

targets=("$@")
if ((${#targets[@]} == 0)); then
    for dir in "$corpora"/*/; do
        name=$(basename "$dir")
        case "$name" in
        desktop_daemon_reply | hosted_reply) [[ ${FUZZ_DESKTOP:-OFF} == ON ]] || continue ;;
        esac
        targets+=("$name")
    done
fi

CC=clang-16 CXX=clang++-16 cmake -S "$here" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_BUILD_FUZZ=ON -DLARKSPAN_BUILD_TESTS=ON \
    -DLARKSPAN_BUILD_DESKTOP="${FUZZ_DESKTOP:-OFF}" -DLARKSPAN_DESKTOP_BUILD_UI=OFF
cmake --build "$build_dir" --parallel "${FUZZ_JOBS:-4}" \
    --target larkspan_ub_check "${targets[@]/#/larkspan_fuzz_}"

# Undefined behaviour halts a run and prints where; the check program proves this build does.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if "$build_dir/tests/fuzz/larkspan_ub_check" 2147483647 >/dev/null 2>&1; then
    echo "fuzz: undefined behaviour does not stop a program of this build" >&2
    exit 1
fi

failed=()
for name in "${targets[@]}"; do
    work="$build_dir/fuzz-corpus/$name"
    artifacts="$build_dir/fuzz-artifacts/$name"
    rm -rf "$artifacts"
    mkdir -p "$work" "$artifacts"
    echo "fuzz: $name for ${seconds}s"
    # The JSON-RPC targets start from one call per tool and know the tool and argument names
    # (tests/fuzz/make_rpc_seeds.py writes both from the catalog).
    extra=()
    case "$name" in
    json_rpc_line | json_rpc_line_write) extra=(-dict="$here/tests/fuzz/json_rpc.dict") ;;
    esac
    # The outer bound catches a run whose timeout report itself hangs (it symbolizes the
    # stack while the hung input may hold the allocator's lock).
    if ! timeout -k 5 $((seconds + 60)) \
        "$build_dir/tests/fuzz/larkspan_fuzz_$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 "${extra[@]}" \
        -artifact_prefix="$artifacts/" "$work" "$corpora/$name" 2>"$artifacts/log.txt" ||
        grep -q 'runtime error:' "$artifacts/log.txt"; then
        failed+=("$name")
        grep -E '^(==[0-9]+==ERROR|SUMMARY|ALARM|fuzz property)|runtime error:' "$artifacts/log.txt" >&2 || true
    fi
    # The edges and features reached at the end, then how many inputs ran and were new.
    grep -E '^#[0-9]+[[:space:]]+DONE' "$artifacts/log.txt" | tail -n 1 || true
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$artifacts/log.txt" | sort -u || true
done

if ((${#failed[@]} > 0)); then
    echo "fuzz: failures in ${failed[*]}; inputs under $build_dir/fuzz-artifacts/" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a failure"
