#!/usr/bin/env bash
# The README's two commands work in either order, and again after each other, on one clone:
# the real scripts/run-mcp.sh, test.sh and build.sh with the real cmake, ninja and g++, on a
# small copy whose one program stands in for the server (built with the server's settings and
# link) and whose one test stands in for the suite. Each start must serve, each test run must
# pass, and every run leaves the tree at the one build type the suite checks, so the server is
# never built with flags the suite did not: the second command compiles nothing of the
# server's, and no build carries debug information. The real server's size is printed.
# Usage: script_order_test.sh SOURCE_DIR [SERVER BUILD_TYPE]
set -euo pipefail
src=$1
server=${2:-}
server_build_type=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {
    local tree=$1
    mkdir -p "$tree/scripts" "$tree/cmake" "$tree/apps/larkspan-mcp"
    cp "$src/scripts/run-mcp.sh" "$src/scripts/test.sh" "$src/scripts/build.sh" "$tree/scripts/"
    cp "$src/cmake/LarkspanSettings.cmake" "$src/cmake/LarkspanProgram.cmake" "$src/cmake/"*.c \
        "$tree/cmake/"
    # The package step is not what is checked here.
    printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
    cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(larkspan LANGUAGES C CXX)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/cmake")
option(LARKSPAN_WERROR "Treat warnings as errors" OFF)
option(LARKSPAN_SANITIZE "Sanitizers" OFF)
option(LARKSPAN_BUILD_TESTS "Tests" ON)
option(LARKSPAN_BUILD_DESKTOP "Desktop" ON)
option(LARKSPAN_BUILD_FUZZ "Fuzz" OFF)
include(LarkspanSettings)
include(LarkspanProgram)
add_subdirectory(apps/larkspan-mcp)
if(LARKSPAN_BUILD_TESTS)
    enable_testing()
    add_test(NAME stand_in COMMAND larkspan-mcp --check)
endif()
CMAKE
    cat >"$tree/apps/larkspan-mcp/CMakeLists.txt" <<'CMAKE'
add_executable(larkspan-mcp main.cpp)
target_link_libraries(larkspan-mcp PRIVATE larkspan_settings larkspan_warnings)
larkspan_lean_program(larkspan-mcp)
CMAKE
    cat >"$tree/apps/larkspan-mcp/main.cpp" <<'CPP'
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string words = "served";
    for (int i = 1; i < argc; ++i)
        words += " " + std::string(argv[i]);
    std::puts(words.c_str());
    return 0;
}
CPP
}

fail=0
build_type() { sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/build/CMakeCache.txt"; }

# Each command is told whether it may compile the server: only the first build of a tree,
# or the first after its build type changed.
run_mcp() {
    local tree=$1 name=$2 compiles=$3 out
    if ! out=$(bash "$tree/scripts/run-mcp.sh" "$work/ws" </dev/null 2>"$work/stderr"); then
        echo "FAIL $name: the start failed"; tail -n 20 "$work/stderr"; fail=1; return
    fi
    if [[ "$out" != "served --root $work/ws" ]]; then
        echo "FAIL $name: the server was not started: ${out:-<none>}"; fail=1; return
    fi
    check_tree "$tree" "$name" "$compiles" "$work/stderr"
}

run_tests() {
    local tree=$1 name=$2 compiles=$3
    if ! bash "$tree/scripts/test.sh" >"$work/test-out" 2>&1; then
        echo "FAIL $name: the test command failed"; tail -n 20 "$work/test-out"; fail=1; return
    fi
    if ! grep -q "100% tests passed" "$work/test-out"; then
        echo "FAIL $name: the test command ran no passing test"; tail -n 20 "$work/test-out"; fail=1
        return
    fi
    check_tree "$tree" "$name" "$compiles" "$work/test-out"
}

# Not `readelf | grep -q`: under pipefail, grep leaving early fails readelf with SIGPIPE.
has_debug_info() { [[ $(readelf -S --wide "$1") == *.debug_* ]]; }

check_tree() {
    local tree=$1 name=$2 compiles=$3 log=$4 type binary=$1/build/apps/larkspan-mcp/larkspan-mcp
    type=$(build_type "$tree")
    if [[ "$type" != Release ]]; then
        echo "FAIL $name: the tree is configured as '${type:-<none>}'"; fail=1
    elif [[ "$compiles" == no ]] && grep -q "Building CXX object apps/larkspan-mcp/" "$log"; then
        echo "FAIL $name: the server was compiled again:"; grep "Building CXX" "$log"; fail=1
    elif has_debug_info "$binary"; then
        echo "FAIL $name: the server carries debug information"; fail=1
    else
        echo "ok $name (the stand-in server: $(stat -c %s "$binary") bytes)"
    fi
}

mkdir -p "$work/ws"
make_tree "$work/first-run"
run_mcp "$work/first-run" "run, on a fresh clone" yes
run_tests "$work/first-run" "run, then test" no
run_mcp "$work/first-run" "run, test, then run" no
run_tests "$work/first-run" "run, test, run, then test" no

make_tree "$work/first-test"
run_tests "$work/first-test" "test, on a fresh clone" yes
run_mcp "$work/first-test" "test, then run" no
run_tests "$work/first-test" "test, run, then test" no
run_mcp "$work/first-test" "test, run, test, then run" no

# A tree an older run command configured and built as RelWithDebInfo: the test command builds
# it as it checks, without debug information, and the run command then reuses that.
make_tree "$work/old-tree"
cmake -S "$work/old-tree" -B "$work/old-tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_DESKTOP=OFF >/dev/null
ninja -C "$work/old-tree/build" larkspan-mcp >/dev/null
has_debug_info "$work/old-tree/build/apps/larkspan-mcp/larkspan-mcp" ||
    { echo "FAIL the old tree was built without debug information"; fail=1; }
run_tests "$work/old-tree" "an old RelWithDebInfo tree, then test" yes
run_mcp "$work/old-tree" "an old RelWithDebInfo tree, test, then run" no

# The suite's own server, as the test command built it.
if [[ -n "$server" && "$server_build_type" == Release ]]; then
    if has_debug_info "$server"; then
        echo "FAIL the server carries debug information"; fail=1
    else
        echo "ok the server: $(stat -c %s "$server") bytes, no debug information"
    fi
elif [[ -n "$server" ]]; then
    echo "note: this tree is built as ${server_build_type:-<none>}; the server's size is not checked"
fi
exit $fail
