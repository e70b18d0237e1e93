#!/usr/bin/env python3
"""Counts, from the committed corpora, how far the JSON-RPC targets get into each tool and
which routes of the daemon-reply target the hostile server answered:

- reach: the tools whose handler an input entered, from libFuzzer's own coverage output: each
  program runs its corpus once (-runs=0) and prints every function it entered
  (-print_coverage=1). A tool's handler is what its group's `table.add("tool", handler)` names:
  a function of that file, or the lambda written there.
- past its lookups: a reached tool whose seed names a record of the fixture (make_rpc_seeds.py's
  `records`), or else its project, a file, a key or a command (`fixture_names`), is past its
  lookups when its reply differs from the reply to the same call naming what the fixture does
  not hold (each such seed is sent once more that way); a reply that only repeats the name it
  was given is the lookup's refusal. A tool that names nothing is past them when its seed
  answers with a record (no error). The targets write each call and its reply to
  LARKSPAN_FUZZ_REACH_LOG.
- routes served: each call of the daemon-reply target whose request reached the loopback
  server, so the hostile reply was read, and each daemon route the server's tools name
  (`routes::k_...` in their sources) that some call's request took.

- seeds answered: each committed tool seed answers with a record, or with the refusal it is
  meant to meet (the access gate's, naming the tool, or one make_rpc_seeds.py's `refusals`
  names); any other error is a seed that stopped short.

Prints the figures per target, names each tool, seed, call and route short of them, and exits
1 unless every tool of the catalog reaches its handler and gets past its lookups, every seed
is answered and every call and route of the daemon-reply target was served. scripts/fuzz.sh --reach builds
the programs and runs this (the daemon-reply program is built here when it is missing):

    python3 tests/fuzz/handler_reach.py BUILD_DIR
    python3 tests/fuzz/handler_reach.py --tables   (reads the tables only: the suite's check)
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here))
import make_rpc_seeds  # noqa: E402  (the seeds' records and their stand-ins)

source_root = here.parent.parent
tools_dir = source_root / "apps/larkspan-mcp/src/tools"
targets = ("json_rpc_line", "json_rpc_line_write")
reply_target = "daemon_http_reply"

registration = re.compile(r'table\.add\(\s*"([a-z0-9_]+)"\s*,\s*(?:&\s*)?([A-Za-z_]\w*|\[)')
covered = re.compile(r"^COVERED_FUNC: hits: [1-9]\d* edges: \d+/\d+ (.*) (\S+):(\d+)$")
# Folders the fixtures live in: another run, another name.
volatile = re.compile(r"/tmp/larkspan-test-[A-Za-z0-9]+")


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


def run(binary, corpus, coverage):
    """One run of the corpus: (its output, the reach log's records)."""
    env = dict(os.environ)
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
    with tempfile.TemporaryDirectory() as scratch:
        log_path = pathlib.Path(scratch) / "reach.log"
        env["LARKSPAN_FUZZ_REACH_LOG"] = str(log_path)
        command = [str(binary), "-runs=0"] + (["-print_coverage=1"] if coverage else [])
        with tempfile.TemporaryFile(mode="w+") as out:
            done = subprocess.run(command + [str(corpus)], stdout=out, stderr=subprocess.STDOUT,
                                  env=env, check=False)
            out.seek(0)
            text = out.read()
        if done.returncode != 0:
            sys.stderr.write(text[-4000:])
            sys.exit(f"handler_reach: {binary.name} failed on {corpus} (exit {done.returncode})")
        log = [json.loads(line) for line in log_path.read_text().splitlines()] \
            if log_path.exists() else []
    return text, log


def entered(text, binary):
    """(function, file name, line) of each function one run entered."""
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


def seed_calls(log, seeds):
    """tool -> what the log holds of its committed seed (the call with the seed's id and name)."""
    out = {}
    for record in log:
        call = record.get("call", {})
        seed = seeds.get(call.get("name"))
        if seed is not None and record.get("id") == seed["id"]:
            out[call["name"]] = record
    return out


def shown(record, names, real=None):
    """The reply as text; with `real`, the stand-ins it repeats put back to the real values."""
    text = volatile.sub("<root>", json.dumps(record["reply"], sort_keys=True))
    if real is not None:
        given = record["call"].get("arguments", {})
        for name in names:
            text = text.replace(json.dumps(given.get(name)).strip('"'),
                                json.dumps(real["call"]["arguments"].get(name)).strip('"'))
    return text


def past_lookups(binary, log, reached, scratch):
    """The reached tools that got past their lookups."""
    seeds = {}
    for path in sorted((here / "corpus" / binary.name.removeprefix("larkspan_fuzz_")).glob("tool_*")):
        line = path.read_text()
        call = json.loads(line)
        seeds[call["params"]["name"]] = {"id": call["id"], "line": line}
    # Each seed naming a record, once more naming none.
    variants = pathlib.Path(scratch) / binary.name
    variants.mkdir()
    for tool, seed in seeds.items():
        line = make_rpc_seeds.without_records(seed["line"])
        if line is not None:
            (variants / ("tool_" + tool)).write_text(line)
    _, variant_log = run(binary, variants, coverage=False)
    with_record = seed_calls(log, seeds)
    without = seed_calls(variant_log, seeds)
    past = set()
    unnamed = set()
    for tool in reached:
        seed = with_record.get(tool)
        names = make_rpc_seeds.looked_up(tool, seed["call"].get("arguments", {})) if seed else {}
        if not names:
            # Nothing to look up: past it once its call answers with a record.
            unnamed.add(tool)
            if seed is not None and not seed["reply"].get("isError", True):
                past.add(tool)
        elif tool in with_record and tool in without and \
                shown(with_record[tool], names) != shown(without[tool], names, with_record[tool]):
            past.add(tool)
    return past, unnamed, unanswered(log, seeds)


def refused_by_name(tool, reply):
    """Whether an error reply is the refusal its seed meets by design: the access gate's, which
    names the tool it blocked, or the one make_rpc_seeds.py names for that tool."""
    if not reply.get("isError", False):
        return False
    content = reply.get("content") or [{}]
    text = content[0].get("text", "") if isinstance(content[0], dict) else ""
    if re.match(r"MCP [a-z-]+ mode blocked `" + re.escape(tool) + "`: ", text):
        return True
    named = make_rpc_seeds.refusals.get(tool)
    return named is not None and text.startswith(named)


def unanswered(log, seeds):
    """The seeds whose reply is neither a record nor their named refusal: (tool, its text)."""
    out = []
    calls = seed_calls(log, seeds)
    for tool in sorted(seeds):
        record = calls.get(tool)
        if record is None:
            out.append((tool, "no reply"))
            continue
        reply = record["reply"]
        if reply.get("isError", True) is False or refused_by_name(tool, reply):
            continue
        content = reply.get("content") or [{}]
        text = content[0].get("text", "") if isinstance(content[0], dict) else json.dumps(reply)
        out.append((tool, text))
    return out


def daemon_calls():
    """The tools the daemon-reply target calls, by their place in its table."""
    text = (here / "peer_reply_targets.cpp").read_text()
    table = text[text.index("k_daemon_calls[] = {"):]
    table = table[:table.index("\n};")]
    return re.findall(r'^\s*\{"([a-z0-9_]+)",', table, flags=re.M)


def daemon_routes():
    """(method, path) -> its name, for each daemon route the server's tools name."""
    text = (source_root / "libs/zorvel-core/include/zorvel/daemon/routes.hpp").read_text()
    declared = {m.group(1): (m.group(2).upper(), m.group(3)) for m in re.finditer(
        r'Route (k_\w+)\{\s*(get|post),\s*"([^"]+)"(?:,\s*"[^"]*")?\s*\}', text)}
    named = set()
    for path in tools_dir.glob("*.cpp"):
        named.update(re.findall(r"routes::(k_\w+)", path.read_text()))
    unknown = named - declared.keys()
    if unknown:
        sys.exit(f"handler_reach: routes the tools name are not in routes.hpp: {sorted(unknown)}")
    return {declared[name]: name for name in named}


def route_of(request, routes):
    """The route a request line took: of those it fits, the one with the fewest `{...}`."""
    parts = request.split(" ")
    if len(parts) < 2:
        return None
    method, path = parts[0], parts[1].split("?", 1)[0]
    fits = []
    for (route_method, pattern), name in routes.items():
        shape = "/".join("[^/]+" if re.fullmatch(r"\{\w+\}", piece) else re.escape(piece)
                         for piece in pattern.split("/"))
        if route_method == method and re.fullmatch(shape, path):
            fits.append((pattern.count("{"), name))
    return min(fits)[1] if fits else None


def routes_served(build):
    """Whether every call and every route the tools name was served."""
    binary = build / f"larkspan_fuzz_{reply_target}"
    if not binary.exists():
        jobs = os.environ.get("FUZZ_JOBS", "4")
        subprocess.run(["cmake", "--build", str(build.parent.parent), "--parallel", jobs,
                        "--target", binary.name], check=True)
    _, log = run(binary, here / "corpus" / reply_target, coverage=False)
    calls = daemon_calls()
    routes = daemon_routes()
    served_calls = set()
    served_routes = set()
    for record in log:
        if record.get("requests"):
            served_calls.add(record["call"])
        for request in record.get("requests", []):
            name = route_of(request, routes)
            if name is not None:
                served_routes.add(name)
    print(f"{reply_target}: {len(served_calls)} of {len(calls)} calls had their request served, "
          f"{len(served_routes)} of {len(routes)} daemon routes the tools name were served")
    for index, tool in enumerate(calls):
        if index not in served_calls:
            print(f"  not served: call {index} ({tool})")
    for (method, path), name in sorted(routes.items(), key=lambda item: item[1]):
        if name not in served_routes:
            print(f"  route not served: {name} ({method} {path})")
    return len(served_calls) == len(calls) and len(served_routes) == len(routes)


def tables():
    """Reads what the count is made from, without running anything: a source whose form the
    readers no longer fit fails here, in the suite, not first in a fuzzing run."""
    catalog = [tool["name"] for tool in
               json.loads((source_root / "apps/larkspan-mcp/catalog/tools.json").read_text())]
    missing = sorted(set(catalog) - handlers().keys())
    if missing:
        sys.exit(f"handler_reach: no handler found for {missing}")
    if not daemon_calls():
        sys.exit("handler_reach: the daemon-reply target's call table reads empty")
    routes = daemon_routes()
    print(f"handler_reach: {len(catalog)} handlers, {len(daemon_calls())} daemon calls and "
          f"{len(routes)} daemon routes read")
    return 0


def main():
    if sys.argv[1:] == ["--tables"]:
        return tables()
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]) / "tests/fuzz"
    catalog = [tool["name"] for tool in
               json.loads((source_root / "apps/larkspan-mcp/catalog/tools.json").read_text())]
    table = handlers()
    reached = {}
    past = {}
    errors = []
    with tempfile.TemporaryDirectory() as scratch:
        for target in targets:
            binary = build / f"larkspan_fuzz_{target}"
            text, log = run(binary, here / "corpus" / target, coverage=True)
            functions = entered(text, binary)
            reached[target] = {tool for tool in catalog if tool in table
                               and any(reaches(table[tool], f) for f in functions)}
            past[target], unnamed, ended = past_lookups(binary, log, reached[target], scratch)
            errors += [(target, tool, text) for tool, text in ended]
            print(f"{target}: {len(reached[target])} of {len(catalog)} reach their handler, "
                  f"{len(past[target])} get past their lookups "
                  f"({len(reached[target]) - len(unnamed)} measured against a call naming what "
                  f"the fixture does not hold, {len(unnamed)} that look nothing up by their "
                  f"answer)")
    both = set().union(*reached.values())
    beyond = set().union(*past.values())
    print(f"{len(both)} of {len(catalog)} tools reach their handler, "
          f"{len(beyond)} of {len(catalog)} get past their lookups")
    for tool in catalog:
        if tool not in both:
            print(f"  not reached: {tool}" + ("" if tool in table else " (no handler)"))
        elif tool not in beyond:
            print(f"  stopped at a lookup: {tool}")
    seed_count = sum(len(list((here / "corpus" / t).glob("tool_*"))) for t in targets)
    print(f"{seed_count - len(errors)} of {seed_count} tool seeds answer with a record or their "
          f"named refusal")
    for target, tool, text in errors:
        print(f"  ends in an error: {target} {tool}: {text[:200]}")
    served = routes_served(build)
    return 0 if len(both) == len(catalog) and len(beyond) == len(catalog) and served \
        and not errors else 1


if __name__ == "__main__":
    sys.exit(main())
