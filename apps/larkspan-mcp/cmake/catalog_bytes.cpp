// Build-time step: turns the tool catalog into the bytes the server writes for
// tools/list (sorted keys, compact) and the tool names one a line, so a fresh process
// answers without parsing the catalog, and each tool's input schema on a line of its own
// (`name`, a tab, the schema compact in its own key order), so a call parses only its
// tool's. Each tool gains its MCP annotations from the tool kinds table here.
// Run as: catalog_bytes tools.json list.json names.txt schemas.txt
#include "tool_kinds.hpp"

#include <zorvel/support/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool write_text(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: catalog_bytes TOOLS_JSON LIST_OUT NAMES_OUT SCHEMAS_OUT\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const auto catalog = zorvel::json::parse_ordered(text);
        if (!catalog || !catalog->is_array()) {
            std::fprintf(stderr, "catalog_bytes: %s is not a JSON array\n", argv[1]);
            return 1;
        }
        zorvel::json::Json tools = zorvel::json::Json::array();
        std::string names;
        std::string schemas;
        for (const auto& tool : *catalog) {
            const auto name = tool.at("name").get<std::string>();
            auto annotations =
                larkspan::mcp::tool_kinds::annotations(name, tool.at("title").get<std::string>());
            // A tool without a kind, or whose kind the access gate contradicts, breaks the build.
            if (!annotations) {
                std::fprintf(stderr, "catalog_bytes: %s\n", annotations.error().c_str());
                return 1;
            }
            auto listed = zorvel::json::to_sorted(tool);
            listed["annotations"] = std::move(*annotations);
            tools.push_back(std::move(listed));
            names += name;
            names += '\n';
            schemas += name + '\t' + zorvel::json::dump_compact(tool.at("inputSchema")) + '\n';
        }
        const std::string list = zorvel::json::dump_compact(zorvel::json::Json{{"tools", tools}});
        if (!write_text(argv[2], list) || !write_text(argv[3], names)
            || !write_text(argv[4], schemas)) {
            std::fprintf(stderr, "catalog_bytes: cannot write the outputs\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "catalog_bytes: %s\n", e.what());
        return 1;
    }
}
