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

# Values the fixture workspace of the targets holds (json_rpc_line_target.cpp): the project
# `app`, the project `lib` still to be cloned, the daemon's reply server.
by_name = {
    "project": "app",
    "path": "app/README.md",
    "target": "app-feature",
    "branch": "main",
    "key": "API_TOKEN",
    "name": "API_TOKEN",
    "package_manager": "pnpm@8.15.0",
    "worker": "fuzz",
    "bucket": "backup",
    "command": "npm test",
    "root": ".",
    # The hosted service is reached only through the daemon, and S3 at a closed loopback port.
    "endpoint": "http://127.0.0.1:9",
}


# Where one name means another thing: a project folder, the placeholder the local provider
# holds, the folder above it, or a command the contract declares.
placeholder = "app/docs/guide.md"
by_tool = {
    "hydrate_project": {"path": "lib"},
    "request_project_hydration": {"path": "app"},
    "repair_project_remote": {"path": "app"},
    "materialize_path": {"path": placeholder},
    "request_hydration_lease": {"path": placeholder},
    "hydrate_path_from_localfs": {"path": placeholder},
    "pin_path": {"path": placeholder},
    "mark_path_evictable": {"path": placeholder},
    "clear_availability_intent": {"path": placeholder},
    "queue_linux_fuse_read_hydration": {"path": placeholder},
    "hydrate_tree_from_localfs": {"path": "app/docs"},
    "hydrate_tree_from_provider": {"path": "app/docs"},
    "explain_env_command": {"command": "test"},
    "repair_vault": {"prune_orphans": True},
    "repair_state_index": {"prune_missing": True},
}


def value_for(name, schema):
    if "enum" in schema:
        return schema["enum"][0]
    kind = schema.get("type")
    if kind == "boolean":
        # Decisions go ahead, so they reach their request.
        return name in ("dry_run", "confirmed")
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
    names = list(schema.get("required", []))
    # A project is named even where it may be left out, so the call looks at the fixture's
    # project rather than at the root.
    if "project" in properties and "project" not in names:
        names.append("project")
    names += [name for name in by_tool.get(tool["name"], {}) if name not in names]
    arguments = {name: by_tool.get(tool["name"], {}).get(name, value_for(name, properties.get(name, {})))
                 for name in names}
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
