#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with clang 16 (address and undefined-behaviour
# sanitizers on) and runs each target for a bounded time, starting from its committed corpus.
# New inputs land in the build tree's working corpus (kept from run to run); each run's logs and
# any crash, hang or leak go to a folder of their own under fuzz-runs/, so no run deletes what an
# earlier one found. Nothing lands in the repository.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 60 s, every target)
#        scripts/fuzz.sh --reach   counts the tools whose handler the JSON-RPC corpora reach and
#                                  the tools past their lookups, and the daemon-reply calls and
#                                  daemon routes the hostile server served, and fails unless all
#                                  get through (tests/fuzz/handler_reach.py); fuzzes nothing
#        scripts/fuzz.sh --configure-only DIR   configures a new fuzz tree in DIR (emptied first)
#                                  and stops; installs nothing, and exits 77 without clang 16
#                                  (the suite's check that the fuzz tree configures)
# FUZZ_DESKTOP=ON also builds the desktop backend, for the targets over its reply readers
# (it needs the desktop's packages).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
reach=0
configure_only=0
build_dir=${FUZZ_BUILD_DIR:-$here/build-fuzz}
if [[ ${1:-} == --reach ]]; then
    reach=1
    set -- 0 json_rpc_line json_rpc_line_write daemon_http_reply
elif [[ ${1:-} == --configure-only ]]; then
    configure_only=1
    build_dir=${2:?fuzz: --configure-only needs the folder to configure in}
    set --
fi
seconds=${1:-60}
shift || true
corpora="$here/tests/fuzz/corpus"

if ((configure_only)); then
    if ! command -v clang++-16 >/dev/null 2>&1; then
        echo "fuzz: clang 16 is not installed here (scripts/fuzz.sh installs it): the fuzz tree was not configured"
        exit 77
    fi
    rm -rf "$build_dir"
else
    bash "$here/scripts/setup.sh" --packages-only "$here/scripts/packages/fuzz/clang.list"
fi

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

# Line tables are all a report and the coverage need, and cost much less to build than full
# debug information; ccache, when there is one, makes a later build of the same code short.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DLARKSPAN_CCACHE=ON)
fi
CC=clang-16 CXX=clang++-16 cmake -S "$here" -B "$build_dir" -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DLARKSPAN_BUILD_FUZZ=ON -DLARKSPAN_BUILD_TESTS=ON \
    -DLARKSPAN_BUILD_DESKTOP="${FUZZ_DESKTOP:-OFF}" -DLARKSPAN_DESKTOP_BUILD_UI=OFF
((configure_only)) && exit 0
cmake --build "$build_dir" --parallel "${FUZZ_JOBS:-4}" \
    --target larkspan_ub_check "${targets[@]/#/larkspan_fuzz_}"

# Undefined behaviour and a bad read halt a run and print where; the check program proves this
# build does, with a signed overflow and a read past a heap block.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for fault in 2147483647 heap_read; do
    if "$build_dir/tests/fuzz/larkspan_ub_check" "$fault" >/dev/null 2>&1; then
        echo "fuzz: a planted fault ($fault) does not stop a program of this build" >&2
        exit 1
    fi
done

if ((reach)); then
    # The coverage report names functions through the symbolizer of the compiler that built them.
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-16 || echo /usr/lib/llvm-16/bin/llvm-symbolizer)}
    exec python3 "$here/tests/fuzz/handler_reach.py" "$build_dir"
fi

# This run's folder, named by its start; a second run in the same second gets its own too.
runs="$build_dir/fuzz-runs"
mkdir -p "$runs"
run=$(mktemp -d "$runs/$(date +%Y%m%d-%H%M%S)-XXXX")
failed=()
for name in "${targets[@]}"; do
    work="$build_dir/fuzz-corpus/$name"
    artifacts="$run/$name"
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
    echo "fuzz: failures in ${failed[*]}; inputs and logs under $run/" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a failure; logs under $run/"
