#include <zorvel/env/explain.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::env {
namespace {

std::u32string code_points(std::string_view s) {
    const std::string valid = text::lossy_utf8(s);
    std::u32string out;
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

} // namespace

std::uint64_t levenshtein_distance(std::string_view a, std::string_view b) {
    const auto x = code_points(a);
    const auto y = code_points(b);
    std::vector<std::uint64_t> prev(y.size() + 1);
    std::vector<std::uint64_t> cur(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        prev[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::uint64_t substitution = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitution});
        }
        std::swap(prev, cur);
    }
    return prev[y.size()];
}

std::vector<std::string> suggest_env_command_names(const EnvContract& contract,
                                                   std::string_view query) {
    const std::string q = text::ascii_lower(query);
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (const auto& command : contract.commands) {
        const std::string n = text::ascii_lower(command.name);
        const bool overlap = n.find(q) != std::string::npos || q.find(n) != std::string::npos;
        const std::uint64_t score = levenshtein_distance(q, n) + (overlap ? 0 : 2);
        if (score <= 3 || n.starts_with(q) || q.starts_with(n))
            kept.emplace_back(score, command.name);
    }
    std::stable_sort(kept.begin(), kept.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept.size() && i < 3; ++i)
        out.push_back(kept[i].second);
    return out;
}

EnvCommandNotFoundReport env_command_not_found_report(const EnvContract& contract,
                                                      std::string_view command) {
    EnvCommandNotFoundReport report;
    report.command = std::string(command);
    report.suggestions = suggest_env_command_names(contract, command);
    report.message = "env command `" + report.command + "` was not found in the env contract";
    if (report.suggestions.size() == 1) {
        report.message += ". Did you mean `" + report.suggestions[0] + "`?";
    } else if (report.suggestions.size() > 1) {
        std::string names;
        for (std::size_t i = 0; i < report.suggestions.size(); ++i)
            names += (i > 0 ? ", `" : "`") + report.suggestions[i] + "`";
        report.message += ". Did you mean one of: " + names + "?";
    }
    return report;
}

std::string env_command_not_found_message(const EnvContract& contract, std::string_view command) {
    return env_command_not_found_report(contract, command).message;
}

Result<EnvCommandExplainReport>
explain_env_command_with_sources(const EnvContract& contract,
                                 const std::set<std::string>& env_names,
                                 const std::set<std::string>& vault_keys,
                                 std::string_view command) {
    EnvCheckReport check = check_with_sources(contract, env_names, vault_keys);
    const auto found = std::find_if(check.commands.begin(),
                                    check.commands.end(),
                                    [&](const auto& c) { return c.name == command; });
    if (found == check.commands.end())
        return fail(ZorvelError::invalid_command(env_command_not_found_message(contract, command)));
    const std::set<std::string> required(found->requires_.begin(), found->requires_.end());
    const std::set<std::string> missing(found->missing.begin(), found->missing.end());

    EnvCommandExplainReport report;
    report.project = contract.project;
    report.command = *found;
    for (const auto& v : check.variables) {
        if (required.contains(v.name))
            report.variables.push_back(v);
    }
    for (auto& a : check.repair_actions) {
        if ((a.command && *a.command == found->name) || missing.contains(a.target))
            report.repair_actions.push_back(std::move(a));
    }
    report.next_actions = action_texts(report.repair_actions);
    report.action_groups = env_action_groups(contract.project, report.repair_actions);
    return report;
}

Result<EnvCommandExplainReport> explain_env_command(const EnvContract& contract,
                                                    const std::set<std::string>& vault_keys,
                                                    std::string_view command) {
    return explain_env_command_with_sources(contract, process_env_names(), vault_keys, command);
}

void to_json(json::OrderedJson& out, const EnvCommandExplainReport& r) {
    out = json::OrderedJson::object();
    out["project"] = optional_json(r.project);
    out["command"] = r.command;
    out["variables"] = r.variables;
    out["repair_actions"] = r.repair_actions;
    out["action_groups"] = r.action_groups;
    out["next_actions"] = r.next_actions;
    out["file_contents_returned"] = r.file_contents_returned;
    out["secret_values_returned"] = r.secret_values_returned;
}

void to_json(json::OrderedJson& out, const EnvCommandNotFoundReport& r) {
    out = json::OrderedJson::object();
    out["code"] = r.code;
    out["message"] = r.message;
    out["command"] = r.command;
    out["suggestions"] = r.suggestions;
    out["child_args_returned"] = r.child_args_returned;
    out["references_returned"] = r.references_returned;
    out["file_contents_returned"] = r.file_contents_returned;
    out["secret_values_returned"] = r.secret_values_returned;
}

} // namespace zorvel::env
