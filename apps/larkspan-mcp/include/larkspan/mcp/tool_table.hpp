// The table that maps each catalog tool name to the function that answers it.
//
// Adding a tool group:
//   1. Write apps/larkspan-mcp/src/tools/<group>_tools.cpp defining
//        void register_<group>_tools(ToolTable& table);
//      which calls table.add("tool_name", handler) once per tool of the group.
//   2. Declare and call it in src/tools/all_tools.cpp (one line each).
//   3. List the source in src/tools/sources.cmake.
//   4. Tests go in tests/mcp/<group>/ with a sources.cmake there
//      (`target_sources(larkspan_mcp_tests PRIVATE <group>/x_test.cpp)`); the fixture
//      tests/mcp/mcp_session.hpp runs the real binary.
// A handler gets the server (root(), mode()), the call's one context (made where the call
// is served: its voice, the state database opened once through <larkspan/mcp/state_access.hpp>,
// the manifest read once, the child PATH, the sandbox record) and the arguments value exactly
// as the call carried it (an empty object when absent; any JSON type otherwise). It returns a
// tool result built with <larkspan/mcp/response.hpp>, or an error text. Arguments are
// read with <larkspan/mcp/arguments.hpp>. The policy
// and access-mode gates have already run when a handler is called. Catalog names without
// a handler answer an error tool result saying the tool is not available in this build.
#pragma once

#include <zorvel/request/context.hpp>
#include <zorvel/support/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp {

class McpServer;

// A tool result object, or an error text that becomes an error tool result.
using ToolOutcome = std::expected<zorvel::json::Json, std::string>;

// The one request context of a call, as every handler takes it.
using Context = zorvel::request::Context;

using ToolHandler = std::function<ToolOutcome(
    const McpServer& server, Context& context, const zorvel::json::Json& arguments)>;

class ToolTable {
public:
    // Registers the handler of one catalog tool. A name outside the catalog or a second
    // handler for a name is kept out of the table and listed by problems().
    void add(std::string_view name, ToolHandler handler);

    // The handler for an exact, case-sensitive name, or null.
    [[nodiscard]] const ToolHandler* find(std::string_view name) const;

    [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }

    // Registration mistakes, one sentence each; empty when every add() was sound.
    [[nodiscard]] const std::vector<std::string>& problems() const { return problems_; }

private:
    std::map<std::string, ToolHandler, std::less<>> handlers_;
    std::vector<std::string> problems_;
};

// Fills the table with every tool group (src/tools/all_tools.cpp).
void register_all_tools(ToolTable& table);

} // namespace larkspan::mcp
