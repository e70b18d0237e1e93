#include "tool_kinds.hpp"

#include <map>

#include <larkspan/mcp/access_gate.hpp>
#include <larkspan/mcp/arguments.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Only a JSON boolean counts as given; anything else is "not given".
bool is_true(const Json& arguments, std::string_view name) {
    return args::flag(arguments, name) == true;
}

bool is_false(const Json& arguments, std::string_view name) {
    return args::flag(arguments, name) == false;
}

bool is_not_true(const Json& arguments, std::string_view name) {
    return !is_true(arguments, name);
}

bool is_not_false(const Json& arguments, std::string_view name) {
    return !is_false(arguments, name);
}

struct Rule {
    bool (*refuses)(const Json& arguments);
    std::string_view reason;
};

const std::map<std::string_view, Rule>& access_rules() {
    static const std::map<std::string_view, Rule> table = {
        {"S", {[](const Json&) { return true; }, "state-changing MCP tool is disabled"}},
        {"G1", {[](const Json& a) { return is_true(a, "fetch"); }, "Git fetch is disabled"}},
        {"G2",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "state index repair is disabled unless `dry_run` is true"}},
        {"G3",
         {[](const Json& a) { return is_true(a, "confirmed") && is_not_true(a, "dry_run"); },
          "bulk project hydration is disabled unless `dry_run` is true"}},
        {"G4",
         {[](const Json&) { return true; },
          "hydration request proposals are disabled in read-only mode"}},
        {"G5",
         {[](const Json&) { return true; },
          "direct-transfer request proposals are disabled in read-only mode"}},
        {"G6", {[](const Json&) { return true; }, "path materialization is disabled"}},
        {"G7",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "Linux FUSE read hydration queueing is disabled unless `dry_run` is true"}},
        {"G8",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "Linux FUSE ready-read hydration queueing is disabled unless `dry_run` is true"}},
        {"G9",
         {[](const Json& a) { return is_true(a, "apply"); },
          "native adapter operation staging is disabled unless `apply` is false"}},
        {"G10",
         {[](const Json& a) { return is_true(a, "apply"); },
          "Windows Cloud Files queue repair apply is disabled unless `apply` is false"}},
        {"G11",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "provider hydration execution is disabled unless `dry_run` is true"}},
        {"G12",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "local vault repair is disabled unless `dry_run` is true"}},
        {"G13",
         {[](const Json&) { return true; },
          "vault pull request proposals are disabled in read-only mode"}},
        {"G14",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "audit pruning is disabled unless `dry_run` is true"}},
        {"G15",
         {[](const Json& a) { return is_true(a, "apply"); },
          "package-manager pin apply is disabled unless `apply` is false"}},
        {"G16",
         {[](const Json&) { return true; },
          "setup version probing is disabled because it executes local tool commands"}},
        {"G17",
         {[](const Json& a) { return is_true(a, "verify_setup"); },
          "strict setup verification is disabled because it writes readiness cache"}},
        {"G18",
         {[](const Json& a) { return is_true(a, "execute") || is_false(a, "dry_run"); },
          "worktree execution is disabled"}},
        {"G19",
         {[](const Json& a) { return is_not_false(a, "fresh"); },
          "fresh worktree previews require Git fetch; pass `fresh: false`"}},
        {"G20",
         {[](const Json& a) { return is_not_false(a, "fetch"); },
          "Git fetch is disabled; pass `fetch: false`"}},
        {"G21",
         {[](const Json& a) { return is_not_true(a, "dry_run"); },
          "local env rule repair is disabled unless `dry_run` is true"}},
        {"G22",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "cloud policy repair is disabled unless `dry_run` is true"}},
        {"G23",
         {[](const Json& a) { return is_false(a, "dry_run"); },
          "policy audit pruning is disabled unless `dry_run` is true"}},
        {"G24",
         {[](const Json& a) { return is_not_false(a, "persist"); },
          "snapshot persistence is disabled; pass `persist: false`"}},
    };
    return table;
}

} // namespace

std::string
reject_restricted(McpAccessMode mode, std::string_view tool_name, std::string_view reason) {
    std::string text = "MCP ";
    text += access_mode_label(mode);
    text += " mode blocked `";
    text += tool_name;
    text += "`: ";
    text += reason;
    text += ". Restart larkspan-mcp with a less restricted access mode to allow this action.";
    return text;
}

std::optional<std::string>
access_gate(McpAccessMode mode, std::string_view tool_name, const Json& arguments) {
    if (mode == McpAccessMode::full)
        return std::nullopt;
    const auto* cells = tool_kinds::gate_cells(tool_name);
    if (cells == nullptr)
        return std::nullopt;
    const auto& keys = mode == McpAccessMode::read_only ? cells->read_only : cells->cloud_agent;
    for (auto key : keys) {
        const Rule& rule = access_rules().at(key);
        if (rule.refuses(arguments))
            return reject_restricted(mode, tool_name, rule.reason);
    }
    return std::nullopt;
}

} // namespace larkspan::mcp
