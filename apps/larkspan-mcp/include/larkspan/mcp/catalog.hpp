// The static tool and resource catalogs, kept as data files compiled into the program.
#pragma once

#include <zorvel/support/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp::catalog {

inline constexpr std::size_t k_tool_count = 134;
inline constexpr std::size_t k_resource_count = 12;

// The 134 tool definitions in catalog order, each an object with the keys name, title,
// description and inputSchema in that order.
[[nodiscard]] const zorvel::json::OrderedJson& tools();

// The tool names in catalog order.
[[nodiscard]] const std::vector<std::string>& tool_names();

// The input schema of the tool `name`, as the catalog holds it (its own key order); null
// for a name the catalog does not hold. Parses that tool's schema alone, once.
[[nodiscard]] const zorvel::json::OrderedJson* input_schema(std::string_view name);

// The tools/list result as written on the wire: {"tools":[...]} with every object's keys
// sorted, compact; made at build time from the catalog.
[[nodiscard]] std::string_view tools_list_result_text();

// True when `name` is exactly a catalog tool name.
[[nodiscard]] bool is_tool_name(std::string_view name);

// The 12 resource definitions (uri, name, title, description, mimeType) in catalog order.
[[nodiscard]] const zorvel::json::OrderedJson& resources();

// The --list-tools text: pretty JSON, keys of each tool in declared order, final "\n".
[[nodiscard]] std::string list_tools_text();

} // namespace larkspan::mcp::catalog
