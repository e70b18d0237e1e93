#!/usr/bin/env python3
"""Writes one well-formed `tools/call` line per tool of the MCP catalog into the corpora of the
two JSON-RPC targets, and a libFuzzer dictionary of the tool and argument names. Run it again
when the catalog changes and commit what it writes:

    python3 tests/fuzz/make_rpc_seeds.py

Required arguments are filled by type, with values that name the fuzz fixture's own project,
files and keys, so a call gets past its first error."""
import json
import pathlib

here = pathlib.Path(__file__).resolve().parent
catalog = json.loads((here.parent.parent / "apps/larkspan-mcp/catalog/tools.json").read_text())

# Values the fixture workspace of the targets holds (json_rpc_line_target.cpp).
by_name = {
    "project": "app",
    "path": "app/README.md",
    "target": "app-feature",
    "branch": "main",
    "key": "API_URL",
    "name": "API_URL",
    "worker": "fuzz",
    "bucket": "backup",
    "command": "npm test",
    "root": ".",
}


def value_for(name, schema):
    if "enum" in schema:
        return schema["enum"][0]
    kind = schema.get("type")
    if kind == "boolean":
        return name == "dry_run"
    if kind == "integer":
        return 1
    if kind == "number":
        return 1
    if kind == "array":
        return []
    if kind == "object":
        return {}
    if name in by_name:
        return by_name[name]
    if name.endswith("_path"):
        return "app/README.md"
    if name.endswith("_id"):
        return "1"
    return "x"


def seed_line(tool, number):
    schema = tool.get("inputSchema", {})
    properties = schema.get("properties", {})
    arguments = {name: value_for(name, properties.get(name, {}))
                 for name in schema.get("required", [])}
    return json.dumps({"jsonrpc": "2.0", "id": number, "method": "tools/call",
                       "params": {"name": tool["name"], "arguments": arguments}},
                      separators=(",", ":"), sort_keys=True) + "\n"


def main():
    words = set()
    for target in ("json_rpc_line", "json_rpc_line_write"):
        folder = here / "corpus" / target
        for old in folder.glob("tool_*"):
            old.unlink()
        for number, tool in enumerate(catalog, start=1):
            (folder / ("tool_" + tool["name"])).write_text(seed_line(tool, number))
    for tool in catalog:
        words.add(tool["name"])
        words.update(tool.get("inputSchema", {}).get("properties", {}).keys())
    words.update(["jsonrpc", "2.0", "method", "params", "arguments", "tools/call", "tools/list",
                  "resources/read", "resources/list", "initialize", "ping", "id", "name", "uri"])
    lines = ['"%s"' % json.dumps(word)[1:-1].replace('"', '\\"') for word in sorted(words)]
    lines += ['"\\"%s\\""' % json.dumps(word)[1:-1] for word in sorted(words)]
    (here / "json_rpc.dict").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
