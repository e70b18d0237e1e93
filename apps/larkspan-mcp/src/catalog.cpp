#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace embedded {
std::string_view tools_json();
std::string_view resources_json();
std::string_view tools_list_bytes();
std::string_view tool_names_bytes();
std::string_view tool_schemas_bytes();
} // namespace embedded

namespace catalog {
namespace {

using zorvel::json::OrderedJson;

// The embedded files are part of the build, so a parse failure is a broken build.
OrderedJson parse_embedded(std::string_view text, const char* what) {
    auto parsed = zorvel::json::parse_ordered(text);
    if (!parsed) {
        std::fprintf(stderr,
                     "Error: embedded %s catalog is invalid: %s\n",
                     what,
                     parsed.error().message().c_str());
        std::abort();
    }
    return std::move(*parsed);
}

} // namespace

const OrderedJson& tools() {
    static const OrderedJson value = parse_embedded(embedded::tools_json(), "tool");
    return value;
}

const std::vector<std::string>& tool_names() {
    // From the build-time name list: asking for names must not parse the catalog.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        out.reserve(k_tool_count);
        std::string_view rest = embedded::tool_names_bytes();
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            out.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        return out;
    }();
    return names;
}

const OrderedJson* input_schema(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<OrderedJson>, std::less<>> parsed;
    const std::lock_guard lock(mutex);
    if (const auto it = parsed.find(name); it != parsed.end())
        return it->second ? &*it->second : nullptr;
    // One line per tool: its name, a tab, its schema.
    std::optional<OrderedJson> schema;
    for (std::string_view rest = embedded::tool_schemas_bytes(); !rest.empty();) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '\t') {
            schema = parse_embedded(line.substr(name.size() + 1), "tool schema");
            break;
        }
    }
    const auto it = parsed.emplace(std::string(name), std::move(schema)).first;
    return it->second ? &*it->second : nullptr;
}

std::string_view tools_list_result_text() {
    return embedded::tools_list_bytes();
}

bool is_tool_name(std::string_view name) {
    static const std::vector<std::string> sorted = [] {
        auto out = tool_names();
        std::sort(out.begin(), out.end());
        return out;
    }();
    return std::binary_search(sorted.begin(),
                              sorted.end(),
                              name,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

const OrderedJson& resources() {
    static const OrderedJson value = parse_embedded(embedded::resources_json(), "resource");
    return value;
}

std::string list_tools_text() {
    return zorvel::json::dump_pretty(tools()) + "\n";
}

} // namespace catalog
} // namespace larkspan::mcp
