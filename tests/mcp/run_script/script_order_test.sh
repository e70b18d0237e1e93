#!/usr/bin/env bash
# The README's two commands work in either order, and again after each other, on one clone:
# the real scripts/run-mcp.sh, test.sh and build.sh with the real cmake, ninja and g++, on a
# small copy whose one program stands in for the server and whose one test stands in for the
# suite. Each start must serve, each test run must pass, and every run leaves the tree at the
# one build type the suite checks, so the server is never built with flags the suite did not.
# Usage: script_order_test.sh SOURCE_DIR
set -euo pipefail
src=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {
    local tree=$1
    mkdir -p "$tree/scripts" "$tree/cmake" "$tree/apps/larkspan-mcp"
    cp "$src/scripts/run-mcp.sh" "$src/scripts/test.sh" "$src/scripts/build.sh" "$tree/scripts/"
    cp "$src/cmake/LarkspanSettings.cmake" "$tree/cmake/"
    # The package step is not what is checked here.
    printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
    cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(larkspan LANGUAGES CXX)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/cmake")
option(LARKSPAN_WERROR "Treat warnings as errors" OFF)
option(LARKSPAN_SANITIZE "Sanitizers" OFF)
option(LARKSPAN_BUILD_TESTS "Tests" ON)
option(LARKSPAN_BUILD_DESKTOP "Desktop" ON)
option(LARKSPAN_BUILD_FUZZ "Fuzz" OFF)
include(LarkspanSettings)
add_subdirectory(apps/larkspan-mcp)
if(LARKSPAN_BUILD_TESTS)
    enable_testing()
    add_test(NAME stand_in COMMAND larkspan-mcp --check)
endif()
CMAKE
    cat >"$tree/apps/larkspan-mcp/CMakeLists.txt" <<'CMAKE'
add_executable(larkspan-mcp main.cpp)
target_link_libraries(larkspan-mcp PRIVATE larkspan_settings larkspan_warnings)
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

run_mcp() {
    local tree=$1 name=$2 out
    if ! out=$(bash "$tree/scripts/run-mcp.sh" "$work/ws" </dev/null 2>"$work/stderr"); then
        echo "FAIL $name: the start failed"; tail -n 20 "$work/stderr"; fail=1; return
    fi
    if [[ "$out" != "served --root $work/ws" ]]; then
        echo "FAIL $name: the server was not started: ${out:-<none>}"; fail=1; return
    fi
    check_type "$tree" "$name"
}

run_tests() {
    local tree=$1 name=$2
    if ! bash "$tree/scripts/test.sh" >"$work/test-out" 2>&1; then
        echo "FAIL $name: the test command failed"; tail -n 20 "$work/test-out"; fail=1; return
    fi
    if ! grep -q "100% tests passed" "$work/test-out"; then
        echo "FAIL $name: the test command ran no passing test"; tail -n 20 "$work/test-out"; fail=1
        return
    fi
    check_type "$tree" "$name"
}

check_type() {
    local type
    type=$(build_type "$1")
    if [[ "$type" != Release ]]; then
        echo "FAIL $2: the tree is configured as '${type:-<none>}'"; fail=1
    else
        echo "ok $2"
    fi
}

mkdir -p "$work/ws"
make_tree "$work/first-run"
run_mcp "$work/first-run" "run, on a fresh clone"
run_tests "$work/first-run" "run, then test"
run_mcp "$work/first-run" "run, test, then run"
run_tests "$work/first-run" "run, test, run, then test"

make_tree "$work/first-test"
run_tests "$work/first-test" "test, on a fresh clone"
run_mcp "$work/first-test" "test, then run"
run_tests "$work/first-test" "test, run, then test"
run_mcp "$work/first-test" "test, run, test, then run"

# A tree an older run command configured as Release: the test command builds it as it checks.
make_tree "$work/old-release"
cmake -S "$work/old-release" -B "$work/old-release/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_DESKTOP=OFF >/dev/null
run_tests "$work/old-release" "an old Release tree, then test"
run_mcp "$work/old-release" "an old Release tree, test, then run"
exit $fail
