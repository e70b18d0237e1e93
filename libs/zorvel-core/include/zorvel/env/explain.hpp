// Explaining one contract command, and "did you mean" suggestions for unknown names.
#pragma once

#include <zorvel/env/check.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::env {

struct EnvCommandExplainReport {
    std::optional<std::string> project{};
    EnvCommandCheck command{};
    std::vector<EnvVarCheck> variables{};
    std::vector<EnvRepairAction> repair_actions{};
    std::vector<EnvActionGroup> action_groups{};
    std::vector<std::string> next_actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct EnvCommandNotFoundReport {
    std::string code = "env_command_not_found";
    std::string message{};
    std::string command{};
    std::vector<std::string> suggestions{};
    bool child_args_returned = false;
    bool references_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// `InvalidCommand` with the not-found message when the contract lacks the command.
[[nodiscard]] Result<EnvCommandExplainReport>
explain_env_command_with_sources(const EnvContract& contract,
                                 const std::set<std::string>& env_names,
                                 const std::set<std::string>& vault_keys,
                                 std::string_view command);

[[nodiscard]] Result<EnvCommandExplainReport> explain_env_command(
    const EnvContract& contract, const std::set<std::string>& vault_keys, std::string_view command);

[[nodiscard]] EnvCommandNotFoundReport env_command_not_found_report(const EnvContract& contract,
                                                                    std::string_view command);

[[nodiscard]] std::string env_command_not_found_message(const EnvContract& contract,
                                                        std::string_view command);

// A command name longer than this (in characters) is never offered as a suggestion.
inline constexpr std::size_t k_max_suggested_name_chars = 256;

// At most three names, best first. The cost is linear in the query and the names: a pair
// whose lengths differ by more than the score threshold is never compared cell by cell.
[[nodiscard]] std::vector<std::string> suggest_env_command_names(const EnvContract& contract,
                                                                 std::string_view query);

// Levenshtein distance over Unicode scalar values.
[[nodiscard]] std::uint64_t levenshtein_distance(std::string_view a, std::string_view b);

// The same distance when it is at most `cut_off`, else `cut_off + 1`; linear in the length.
[[nodiscard]] std::uint64_t
bounded_levenshtein_distance(std::string_view a, std::string_view b, std::uint64_t cut_off);

[[nodiscard]] json::OrderedJson to_json(const EnvCommandExplainReport& report);
[[nodiscard]] json::OrderedJson to_json(const EnvCommandNotFoundReport& report);

} // namespace zorvel::env
