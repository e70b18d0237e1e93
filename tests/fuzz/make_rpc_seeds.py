#!/usr/bin/env python3
"""Writes one well-formed `tools/call` line per tool of the MCP catalog into the corpora of the
two JSON-RPC targets, and a libFuzzer dictionary of the tool and argument names. Run it again
when the catalog changes and commit what it writes:

    python3 tests/fuzz/make_rpc_seeds.py

Required arguments are filled by type, with values that name the fuzz fixture's own project,
files and keys, so a call gets past its first error. The same seeds are the calls of the MCP
golden replies (tests/mcp/golden/golden_replies_test.cpp), on the same workspace
(libs/zorvel-test-support, record_workspace.hpp): a seed that changes changes a golden."""
import json
import pathlib

here = pathlib.Path(__file__).resolve().parent
catalog = json.loads((here.parent.parent / "apps/larkspan-mcp/catalog/tools.json").read_text())

# Values the fixture workspace of the targets holds (record_workspace.cpp): the project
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
    # A dry run plans the tree's reads and sends no credential anywhere.
    "hydrate_tree_from_provider": {"path": "app/docs", "dry_run": True},
    # The hydration request, and the plan, are for the project still to be cloned.
    "list_project_hydration_requests": {"project": "lib"},
    "get_project_hydration_plan": {"project": "lib"},
    "hydrate_ready_projects": {"project": "lib"},
    # A person's local env file, which the local rule the fixture's rule fix wrote covers.
    "explain_rules": {"path": "app/.env.local"},
    "explain_env_command": {"command": "test"},
    "repair_vault": {"prune_orphans": True},
    "repair_state_index": {"prune_missing": True},
}


# The records the fixture holds (make_records in record_workspace.cpp), with the ids a new
# database gives them there, by the tools that look them up and the argument that names them.
# The snapshot's id depends on when it was taken: the targets put it where a call says
# "@snapshot". handler_reach.py also sends each of these calls with an id no record has, to
# tell a handler that went on with its record from one that stopped at its lookup.
plan, upload_session, native_operation = 1, 1, 1
# The plan's first upload is staged, its part claimed, with an upload session; the second
# staged, its part pending; the third met a conflict when it was staged; the fourth is still to
# be staged; the fifth's part failed; the sixth has an upload session of the local provider
# (session 2), the seventh too (session 3) with its part uploaded; the eighth is pending, no
# worker's yet.
staged_operation, second_operation, changed_operation = 1, 2, 3
unstaged_operation, failed_part_operation, localfs_operation, pending_operation = 4, 5, 6, 8
uploaded_session = 3
hydration_request, vault_pull_request, worktree_session, hydration_lease, secret_lease = 12, 13, 1, 1, 1
records = {}
for tool in ("get_sync_readiness", "list_sync_conflicts", "localfs_preview_plan", "localfs_run_plan"):
    records[tool] = {"plan_id": plan}
for tool in ("plan_staged_object_parts", "complete_staged_object_part", "fail_staged_object_part"):
    records[tool] = {"operation_id": staged_operation}
for tool in ("claim_staged_object_part", "create_upload_session"):
    records[tool] = {"operation_id": second_operation}
records["stage_sync_operation"] = {"operation_id": unstaged_operation}
records["retry_staged_object_part"] = {"operation_id": failed_part_operation}
records["localfs_upload_part"] = {"operation_id": localfs_operation}
records["localfs_run_operation"] = {"operation_id": pending_operation}
records["abort_upload_session"] = {"session_id": upload_session}
for tool in ("complete_upload_session", "localfs_complete_upload"):
    records[tool] = {"session_id": uploaded_session}
# The first native operation is claimed, the second failed, the third pending.
for tool in ("refresh_native_adapter_operation", "complete_native_adapter_operation",
             "fail_native_adapter_operation", "cancel_native_adapter_operation"):
    records[tool] = {"operation_id": native_operation}
records["retry_native_adapter_operation"] = {"operation_id": native_operation + 1}
records["claim_native_adapter_operation"] = {"operation_id": native_operation + 2}
for tool in ("approve_project_hydration", "deny_project_hydration", "fulfill_project_hydration",
             "approve_agent_request", "deny_agent_request", "fulfill_agent_request"):
    records[tool] = {"event_id": hydration_request}
for tool in ("approve_vault_pull", "deny_vault_pull"):
    records[tool] = {"event_id": vault_pull_request}
records["get_snapshot"] = {"snapshot_id": "@snapshot"}
records["get_worktree_session"] = {"id": worktree_session}
records["handoff_agent"] = {"id": worktree_session}
records["revoke_hydration_lease"] = {"id": hydration_lease}
records["revoke_secret_lease"] = {"id": secret_lease}
# A path whose record is its active hydration lease.
records["hydrate_path_from_localfs"] = {"path": "app/docs/guide.md"}
# The daemon's records (zorvel/test/fixture_daemon.hpp): a provider hydration job, a remote-command job
# and the command it runs, a direct transfer.
provider_job, remote_job, transfer, remote_command = 7, 11, "t1", "cmd-1"
for tool in ("get_provider_hydration_job", "retry_provider_hydration_job"):
    records[tool] = {"job_id": provider_job}
for tool in ("get_remote_command_execution_job", "cancel_remote_command_execution_job"):
    records[tool] = {"job_id": remote_job}
records["queue_remote_command_execution"] = {"command_id": remote_command}
for tool in ("approve_direct_transfer", "deny_direct_transfer", "cancel_direct_transfer",
             "run_direct_transfer_provider_request"):
    records[tool] = {"transfer_id": transfer}

# The seeds meant to end in a refusal, by tool, with the words it starts with; every other
# seed answers with a record (or, in read-only mode, the access gate's refusal naming it).
# None is: the fixture holds each record in a state its tool acts on, and the MCP goldens keep
# each kind of refusal with calls of their own.
refusals = {}

# What stands for a record no one made, of the same type as the real one.
missing = {int: 987654321, str: "fuzz-missing"}
missing_path = "app/README.md"

# The arguments that name something of the fixture other than a record (its project, a file,
# a key of its contract, a declared command), for the tools that look up nothing else: the
# same call naming what the fixture does not hold tells a handler that went on from one that
# stopped at the lookup, as for the records.
fixture_names = ("project", "path", "key", "name", "bucket", "command")
missing_fixture = {"project": "fuzz-missing", "path": "fuzz-missing/none.txt",
                   "key": "FUZZ_MISSING", "name": "FUZZ_MISSING", "bucket": "fuzz-missing",
                   "command": "fuzz-missing"}


def looked_up(name, arguments):
    """The arguments of a call that name what the fixture holds: its records, else its names."""
    if name in records:
        return dict(records[name])
    return {key: arguments[key] for key in fixture_names if key in arguments}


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
    given = dict(by_tool.get(tool["name"], {}))
    given.update(records.get(tool["name"], {}))
    names += [name for name in given if name not in names]
    arguments = {name: given.get(name, value_for(name, properties.get(name, {}))) for name in names}
    return call_line(tool["name"], arguments, number)


def call_line(name, arguments, number):
    return json.dumps({"jsonrpc": "2.0", "id": number, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}},
                      separators=(",", ":"), sort_keys=True) + "\n"


def without_records(line):
    """The same call naming no record or name the fixture holds (None when it names none)."""
    call = json.loads(line)
    tool = call["params"]["name"]
    arguments = call["params"]["arguments"]
    named = looked_up(tool, arguments)
    if not named:
        return None
    for name, value in named.items():
        if tool not in records:
            arguments[name] = missing_fixture[name]
        else:
            arguments[name] = missing_path if name == "path" else missing[type(value)]
    return call_line(tool, arguments, call["id"])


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
