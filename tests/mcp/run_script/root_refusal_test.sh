#!/usr/bin/env bash
# A workspace root that is not a folder is refused at start, by the server and by the run
# command alike: one line on standard error that names it and says why (and, for a `~` no
# shell expanded, says so and names the expansion when that is a folder), status 2, nothing
# on standard output, nothing created or changed, and the run command installs and builds
# nothing first (its setup, cmake and ninja are recorders here).
# Usage: root_refusal_test.sh SOURCE_DIR SERVER
set -euo pipefail
src=$1
server=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home" "$work/cases"
for tool in apt-get sudo dpkg-query cmake ninja; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
done
chmod +x "$work/bin"/*
printf 'notes\n' >"$work/cases/notes.txt"
ln -s "$work/cases/nowhere" "$work/cases/dangling"

# name | root as typed | $HOME/code exists | the expected line
cases=(
    "missing|$work/cases/wrokspace|no|Error: workspace root \`$work/cases/wrokspace\` does not exist"
    "a file|$work/cases/notes.txt|no|Error: workspace root \`$work/cases/notes.txt\` is not a folder"
    "under a file|$work/cases/notes.txt/sub|no|Error: workspace root \`$work/cases/notes.txt/sub\` does not exist"
    "a link to nowhere|$work/cases/dangling|no|Error: workspace root \`$work/cases/dangling\` does not exist"
    "~ unexpanded, expansion there|~/code|yes|Error: workspace root \`~/code\` does not exist: no shell expanded its \`~\`; did you mean \`$work/home/code\`?"
    "~ unexpanded, expansion missing|~/code|no|Error: workspace root \`~/code\` does not exist: no shell expanded its \`~\`"
)

tree() { find "$work/cases" "$work/home" -printf '%p %y %s %T@\n' | LC_ALL=C sort; }

fail=0
check() {
    local name=$1 expected=$2 status=$3
    local got
    got=$(cat "$work/err")
    if [[ $status -ne 2 ]]; then
        echo "FAIL $name: status $status, not 2"; fail=1
    elif [[ "$got" != "$expected" ]]; then
        printf 'FAIL %s:\n  got:      %s\n  expected: %s\n' "$name" "$got" "$expected"; fail=1
    elif [[ -s "$work/out" ]]; then
        echo "FAIL $name: wrote to standard output: $(head -c 200 "$work/out")"; fail=1
    elif [[ "$(tree)" != "$before" ]]; then
        echo "FAIL $name: the start changed the folders:"; diff <(echo "$before") <(tree) || true; fail=1
    elif [[ -s "$work/calls" ]]; then
        echo "FAIL $name: the run command installed or built first:"; cat "$work/calls"; fail=1
    else
        echo "ok $name"
    fi
}

# An empty argument is refused by both, as a mistake (an unset variable, quoted), never served
# as the current folder.
before=$(tree)
status=0
(cd "$work/cases" && HOME=$work/home "$server" --root "" </dev/null >"$work/out" 2>"$work/err") ||
    status=$?
check "server, empty" \
    "Error: option \`--root\` needs a value that is not empty; \`larkspan-mcp --help\` lists the options" \
    "$status"
status=0
(cd "$work/cases" && HOME=$work/home PATH="$work/bin:$PATH" BUILD_DIR="$work/no-build" \
    bash "$src/scripts/run-mcp.sh" "" </dev/null >"$work/out" 2>"$work/err") || status=$?
check "run command, empty" \
    "Error: the workspace argument is empty; name a folder, or give none to serve the current one" \
    "$status"

for row in "${cases[@]}"; do
    IFS='|' read -r name root home_entry expected <<<"$row"
    rm -rf "$work/home/code"
    [[ "$home_entry" == yes ]] && mkdir "$work/home/code"
    before=$(tree)
    status=0
    (cd "$work/cases" && HOME=$work/home "$server" --root "$root" </dev/null >"$work/out" 2>"$work/err") ||
        status=$?
    check "server, $name" "$expected" "$status"
    status=0
    (cd "$work/cases" && HOME=$work/home PATH="$work/bin:$PATH" BUILD_DIR="$work/no-build" \
        bash "$src/scripts/run-mcp.sh" "$root" </dev/null >"$work/out" 2>"$work/err") || status=$?
    check "run command, $name" "$expected" "$status"
    if [[ -e "$work/no-build" ]]; then
        echo "FAIL run command, $name: a build folder was made"; fail=1
    fi
done
exit $fail
