#!/usr/bin/env bash
# Sets up, builds everything with warnings as errors, and runs the whole test suite; at the
# end it prints the wall and CPU time each phase took.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}

# The CPU time of every process this script waited for so far (bash's `times`, children's
# line), in hundredths of a second. `times` runs in this shell: a subshell has its own count.
times_file=$(mktemp)
children_cpu_into() {
    local -n result=$1
    local user system
    times >"$times_file"
    read -r user system < <(tail -n 1 "$times_file")
    result=$(($(to_centiseconds "$user") + $(to_centiseconds "$system")))
}
to_centiseconds() {
    local value=${1%s} minutes seconds whole fraction
    minutes=${value%%m*}
    seconds=${value#*m}
    whole=${seconds%%.*}
    fraction=${seconds#*.}000
    echo $((10#$minutes * 6000 + 10#$whole * 100 + 10#${fraction:0:2}))
}
phases=()
phase() {
    local name=$1 wall_start=$SECONDS cpu_start=0 cpu_end=0 status=0
    shift
    children_cpu_into cpu_start
    "$@" || status=$?
    children_cpu_into cpu_end
    local cpu=$((cpu_end - cpu_start))
    phases+=("$(printf '%-15s %5d s wall %7d.%02d s CPU' "$name" $((SECONDS - wall_start)) \
        $((cpu / 100)) $((cpu % 100)))")
    return $status
}
ctest_log=$(mktemp)
# The table, then ctest's closing line again, so the run still ends on the runner's verdict.
report() {
    if ((${#phases[@]})); then
        echo "test.sh: time by phase (on $(nproc) cores):"
        printf '  %s\n' "${phases[@]}"
        # Whether git and the probes ran in the sandbox here, as the suite's sandbox test said;
        # the repeats that force it off print their own line, which speaks only when the person
        # forced it off too.
        local forced='sandbox: off (LARKSPAN_SANDBOX=off)'
        [[ ${LARKSPAN_SANDBOX:-} == off ]] && forced='no line says this'
        { grep -h '^this machine: sandbox: ' "$build_dir/Testing/Temporary/LastTest.log" \
            2>/dev/null || true; } | grep -v -F -e "$forced" | head -n 1 |
            sed 's/^this machine: /test.sh: /' || true
        grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" || true
    fi
    rm -f "$times_file" "$ctest_log"
}
trap report EXIT

phase install bash "$here/scripts/setup.sh"

# The desktop is named too: a tree first configured by run-mcp.sh has it off. The build type
# is the one run-mcp.sh gives a new tree, and it is named so that a tree configured otherwise
# (an older run-mcp.sh wrote RelWithDebInfo) is built as the suite checks it. A new tree
# compiles through ccache when it is installed; a configured one keeps what it has, so the
# two commands build the same way in either order.
options=(-DCMAKE_BUILD_TYPE=Release -DLARKSPAN_WERROR=ON -DLARKSPAN_BUILD_TESTS=ON
    -DLARKSPAN_BUILD_DESKTOP=ON)
if [[ ! -f "$build_dir/CMakeCache.txt" ]] && command -v ccache >/dev/null 2>&1; then
    options+=(-DLARKSPAN_CCACHE=ON)
fi
phase configure cmake -S "$here" -B "$build_dir" -G Ninja "${options[@]}"
phase build cmake --build "$build_dir" --parallel "$(nproc)"
cd "$build_dir"
# Most entries spend much of their time waiting on their children, servers and pages, so two
# run per core; the real windows run one at a time (tests/desktop). The fuzz corpora are
# replayed once more through a sanitizer build of their own, made in a tree inside this one by
# the entry `sanitized_tree_build` at the lowest priority while the rest runs
# (tests/fuzz/CMakeLists.txt says why and what it holds).
run_tests() {
    ctest --output-on-failure --parallel "$((2 * $(nproc)))" --timeout 300 | tee "$ctest_log"
}
phase tests run_tests
