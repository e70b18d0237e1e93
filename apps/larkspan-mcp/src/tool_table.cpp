/*
 * Registers tool handlers by name and looks them up, gathering registration mistakes in
 * `problems_` instead of stopping at the first.
 */
#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/tool_table.hpp>

namespace larkspan::mcp {

namespace {

// Built by appending: g++ 12 at -O3 warns falsely on chained temporaries here.
std::string problem(std::string_view name, std::string_view what) {
    std::string text = "`";
    text += name;
    text += "` ";
    text += what;
    return text;
}

} // namespace

void ToolTable::add(std::string_view name, ToolHandler handler) {
    if (!catalog::is_tool_name(name)) {
        problems_.push_back(problem(name, "is not a catalog tool name"));
        return;
    }
    if (!handler) {
        problems_.push_back(problem(name, "was registered without a handler"));
        return;
    }
    // The first handler for a name stays; a repeat is noted and dropped. `find` hands out a
    // pointer into this map, or null for a name that was not accepted.
    if (!handlers_.emplace(std::string(name), std::move(handler)).second)
        problems_.push_back(problem(name, "was registered twice"));
}

const ToolHandler* ToolTable::find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

} // namespace larkspan::mcp
