#!/usr/bin/env bash
# scripts/run-mcp.sh builds when, and only when, something the server is built from changed:
# the real script on a small copy of the tree's shape, with a recording `ninja` that "links"
# a stand-in server, so each case shows whether the start built before it served.
# Usage: run_mcp_rebuild_test.sh SOURCE_DIR
set -euo pipefail
src=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
build=$tree/build
mkdir -p "$tree/scripts" "$tree/cmake" "$tree/libs/zorvel-core/src" "$tree/libs/zorvel-provider/src" \
    "$tree/apps/larkspan-mcp/src" "$tree/apps/desktop/ui" "$tree/tests/mcp" "$build" "$work/bin"
cp "$src/scripts/run-mcp.sh" "$tree/scripts/"
# The package step is not what is checked here.
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
for file in CMakeLists.txt cmake/LarkspanSettings.cmake libs/zorvel-core/src/a.cpp \
    libs/zorvel-provider/src/p.cpp apps/larkspan-mcp/src/main.cpp apps/desktop/ui/App.tsx \
    tests/mcp/t.cpp build/build.ninja build/CMakeCache.txt; do
    echo "// $file" >"$tree/$file"
done
# The recording ninja links a server that says it was started; `$EDIT_DURING_BUILD` names
# a file it changes while it "builds".
cat >"$work/bin/ninja" <<EOF
#!/bin/sh
echo "ninja \$*" >>"$work/ninja-calls"
if [ -n "\${EDIT_DURING_BUILD:-}" ]; then sleep 0.05; echo edit >>"\$EDIT_DURING_BUILD"; fi
mkdir -p "$build/apps/larkspan-mcp"
printf '#!/bin/sh\necho served "\$@"\n' >"$build/apps/larkspan-mcp/larkspan-mcp"
chmod +x "$build/apps/larkspan-mcp/larkspan-mcp"
EOF
chmod +x "$work/bin/ninja"

fail=0
# start NAME EXPECT(build|serve): one start of the real script; it must answer, and build
# first exactly when EXPECT says so.
start() {
    local name=$1 expect=$2
    rm -f "$work/ninja-calls"
    local out
    if ! out=$(env PATH="$work/bin:$PATH" BUILD_DIR="$build" bash "$tree/scripts/run-mcp.sh" "$work" 2>"$work/stderr"); then
        echo "FAIL $name: the start failed"; cat "$work/stderr"; fail=1; return
    fi
    local built=serve
    [[ -s "$work/ninja-calls" ]] && built=build
    if [[ "$out" != "served --root $work" ]]; then
        echo "FAIL $name: the server was not started: ${out:-<none>}"; fail=1
    elif [[ "$built" != "$expect" ]]; then
        echo "FAIL $name: expected '$expect', the start did '$built'"; fail=1
    else
        echo "ok $name: $built"
    fi
    unset EDIT_DURING_BUILD
    # File times move in clock ticks of a few milliseconds: the next change lands in a later one.
    sleep 0.05
}

start "no server yet" build
start "nothing changed" serve
# Each case changes one thing, then starts; a build is followed by a start with nothing to do.
while IFS='|' read -r name change expect; do
    eval "$change"
    start "$name" "$expect"
    if [[ "$expect" == build ]]; then start "$name, then nothing" serve; fi
done <<CASES
a changed core source|echo x >>"$tree/libs/zorvel-core/src/a.cpp"|build
a changed provider source|echo x >>"$tree/libs/zorvel-provider/src/p.cpp"|build
a changed server source|echo x >>"$tree/apps/larkspan-mcp/src/main.cpp"|build
a changed top CMake list|echo x >>"$tree/CMakeLists.txt"|build
a changed CMake module|echo x >>"$tree/cmake/LarkspanSettings.cmake"|build
an added file with an old time|cp -p "$tree/libs/zorvel-core/src/a.cpp" "$tree/libs/zorvel-core/src/b.cpp"|build
a removed file|rm "$tree/libs/zorvel-core/src/b.cpp"|build
a reconfigured tree|echo x >>"$build/build.ninja"|build
a changed cache|echo x >>"$build/CMakeCache.txt"|build
a deleted server|rm "$build/apps/larkspan-mcp/larkspan-mcp"|build
a change the server is not built from|echo x >>"$tree/apps/desktop/ui/App.tsx"; echo x >>"$tree/tests/mcp/t.cpp"|serve
CASES

# A file changed while the build runs is newer than that build: the next start builds again.
EDIT_DURING_BUILD=$tree/libs/zorvel-core/src/a.cpp
export EDIT_DURING_BUILD
echo x >>"$tree/apps/larkspan-mcp/src/main.cpp"
start "a change made during a build" build
start "the start after it" build
start "and then nothing" serve

# A tree the test command built (no stamp of this script yet) with nothing newer than the
# server: the first start already has nothing to do.
rm -f "$build/.larkspan-run-mcp.stamp"
touch "$build/apps/larkspan-mcp/larkspan-mcp"
start "a tree built elsewhere" serve
rm -f "$build/.larkspan-run-mcp.stamp"
echo x >>"$tree/libs/zorvel-core/src/a.cpp"
start "a tree built elsewhere, then changed" build
exit $fail
