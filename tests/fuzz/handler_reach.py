#!/usr/bin/env python3
"""Counts the tools whose handler the committed corpora of the two JSON-RPC targets reach, from
libFuzzer's own coverage output: each target's program runs its corpus once (-runs=0) and prints
every function it entered (-print_coverage=1). A tool's handler is what its group's
`table.add("tool", handler)` names: a function of that file, or the lambda written there.
Prints "N of M" (M the catalog's tools) and each tool whose handler no input entered; exits 1
unless every one was. scripts/fuzz.sh --reach builds the programs and runs this:

    python3 tests/fuzz/handler_reach.py BUILD_DIR
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

here = pathlib.Path(__file__).resolve().parent
source_root = here.parent.parent
tools_dir = source_root / "apps/larkspan-mcp/src/tools"
targets = ("json_rpc_line", "json_rpc_line_write")

registration = re.compile(r'table\.add\(\s*"([a-z0-9_]+)"\s*,\s*(?:&\s*)?([A-Za-z_]\w*|\[)')
covered = re.compile(r"^COVERED_FUNC: hits: [1-9]\d* edges: \d+/\d+ (.*) (\S+):(\d+)$")


def handlers():
    """tool -> (file name, first line, last line, function name or None for a lambda)."""
    found = {}
    for path in sorted(tools_dir.glob("*.cpp")):
        text = path.read_text()
        adds = [(text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2))
                for m in registration.finditer(text)]
        for index, (line, tool, handler) in enumerate(adds):
            if tool in found:
                sys.exit(f"handler_reach: `{tool}` is registered twice")
            # A lambda's body starts on its registration's line and ends before the next one.
            last = adds[index + 1][0] - 1 if index + 1 < len(adds) else text.count("\n") + 1
            found[tool] = (path.name, line, last, None if handler == "[" else handler)
    return found


def entered(binary, corpus):
    """(function, file name, line) of each function one run of the corpus entered."""
    env = dict(os.environ)
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
    with tempfile.TemporaryFile(mode="w+") as log:
        run = subprocess.run([str(binary), "-runs=0", "-print_coverage=1", str(corpus)],
                             stdout=log, stderr=subprocess.STDOUT, env=env, check=False)
        log.seek(0)
        text = log.read()
    if run.returncode != 0:
        sys.stderr.write(text[-4000:])
        sys.exit(f"handler_reach: {binary.name} failed on its corpus (exit {run.returncode})")
    functions = []
    for line in text.splitlines():
        m = covered.match(line)
        if m and "/src/tools/" in m.group(2):
            functions.append((m.group(1), pathlib.PurePath(m.group(2)).name, int(m.group(3))))
    if not functions:
        sys.exit(f"handler_reach: {binary.name} printed no coverage of the tool groups")
    return functions


def reaches(handler, function):
    file_name, first, last, name = handler
    signature, function_file, line = function
    if function_file != file_name:
        return False
    signature = signature.replace("(anonymous namespace)", "")
    if name is None:
        return "operator()" in signature and first <= line <= last
    return signature.split("(", 1)[0].endswith("::" + name)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]) / "tests/fuzz"
    catalog = [tool["name"] for tool in
               json.loads((source_root / "apps/larkspan-mcp/catalog/tools.json").read_text())]
    table = handlers()
    reached = {}
    for target in targets:
        functions = entered(build / f"larkspan_fuzz_{target}", here / "corpus" / target)
        reached[target] = {tool for tool in catalog if tool in table
                           and any(reaches(table[tool], f) for f in functions)}
        print(f"{target}: {len(reached[target])} of {len(catalog)}")
    both = set().union(*reached.values())
    print(f"{len(both)} of {len(catalog)} tools reach their handler")
    for tool in catalog:
        if tool not in both:
            print(f"  not reached: {tool}" + ("" if tool in table else " (no handler)"))
    return 0 if len(both) == len(catalog) else 1


if __name__ == "__main__":
    sys.exit(main())
