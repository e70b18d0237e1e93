#!/usr/bin/env bash
# Installs what larkspan-mcp needs (only that), builds only it, and serves MCP over stdio on
# the workspace given (default: current dir). Once built, a start with nothing to do installs,
# configures, builds and downloads nothing, so it works offline.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# An empty argument (an unset variable, quoted) is a mistake, never the current folder.
if (($# > 0)) && [[ -z "$1" ]]; then
    echo "Error: the workspace argument is empty; name a folder, or give none to serve the current one" >&2
    exit 2
fi
workspace=${1:-$PWD}
build_dir=${BUILD_DIR:-$here/build}

# A mistyped workspace is refused before anything is installed or built, with the line and
# the status (2) the server gives: a folder that is not there is never served as an empty one.
refuse_workspace() {
    local shown=${workspace//[[:cntrl:]]/?}
    local line="Error: workspace root \`$shown\` does not exist"
    [[ -e "$workspace" ]] && line="Error: workspace root \`$shown\` is not a folder"
    if [[ "$workspace" == "~"* ]]; then
        line+=": no shell expanded its \`~\`"
        # Expanded as a shell would: `~` from HOME, `~name` from the password database.
        local first=${workspace%%/*} rest="" home=""
        [[ "$workspace" == */* ]] && rest=/${workspace#*/}
        if [[ "$first" == "~" ]]; then
            home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
        else
            home=$(getent passwd "${first#\~}" | cut -d: -f6) || home=""
        fi
        if [[ -n "$home" ]]; then
            while [[ ${#home} -gt 1 && "$home" == */ && -n "$rest" ]]; do home=${home%/}; done
            [[ -d "$home$rest" ]] && line+="; did you mean \`${home//[[:cntrl:]]/?}${rest//[[:cntrl:]]/?}\`?"
        fi
    fi
    echo "$line" >&2
    exit 2
}
[[ -d "$workspace" ]] || refuse_workspace

bash "$here/scripts/setup.sh" --mcp >&2
# A configured tree is left as it is (the test command's options stay); Ninja re-runs CMake
# itself when a CMake file changed. A new tree gets the build type the test command uses, so
# the server is built exactly as the suite checks it, whichever command ran first.
# It compiles through ccache when that is installed, as the test command does.
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cache=()
    command -v ccache >/dev/null 2>&1 && cache=(-DLARKSPAN_CCACHE=ON)
    cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_WERROR=ON \
        -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_DESKTOP=OFF "${cache[@]}" >&2
fi
server=$build_dir/apps/larkspan-mcp/larkspan-mcp
stamp=$build_dir/.larkspan-run-mcp.stamp
# What the server is built from: a change to any of these (a folder's time moves when a file
# in it is added, removed or renamed) or a reconfigured tree needs a build.
inputs=()
for input in "$here/CMakeLists.txt" "$here/cmake" "$here/libs/zorvel-core" "$here/libs/zorvel-provider" \
    "$here/apps/larkspan-mcp" "$build_dir/build.ninja" "$build_dir/CMakeCache.txt"; do
    if [[ -e "$input" ]]; then inputs+=("$input"); fi
done
# Even a build with nothing to do costs seconds (Ninja has CMake re-check every source glob),
# so it is skipped when the server is there and nothing it is built from is newer than the
# last build this script saw through (or, before the first one, than the server itself).
nothing_to_build() {
    [[ -x "$server" ]] || return 1
    local since=$stamp
    [[ -f "$since" ]] || since=$server
    local newer
    newer=$(find "${inputs[@]}" -newer "$since" -print -quit 2>/dev/null) || return 1
    [[ -z "$newer" ]]
}
if ! nothing_to_build; then
    # The stamp's time is taken before the build, so a file changed while it runs is newer.
    touch "$stamp.$$.tmp"
    # Ninja straight away (one process fewer than `cmake --build`); it re-runs CMake when needed.
    ninja -C "$build_dir" larkspan-mcp >&2 || { rm -f "$stamp.$$.tmp"; exit 1; }
    mv -f "$stamp.$$.tmp" "$stamp"
fi
exec "$server" --root "$workspace"
