// The env readiness check: a contract judged against the names of the process
// environment and the local vault's keys. Names only; no value is ever read.
#pragma once

#include <zorvel/env/actions.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/support/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvel::env {

struct EnvVarCheck {
    std::string name{};
    bool required = false;
    bool secret = false;
    std::string source_kind{};
    std::string status{};
    bool available = false;
    std::optional<std::string> provider{};
    std::vector<std::string> commands{};
    std::string message{};
    bool operator==(const EnvVarCheck&) const = default;
};

struct EnvCommandCheck {
    std::string name{};
    std::string command{};
    std::vector<std::string> requires_{};
    std::vector<std::string> missing{};
    bool ready = false;
    bool operator==(const EnvCommandCheck&) const = default;
};

struct EnvCheckReport {
    std::optional<std::string> project{};
    std::vector<std::string> missing{};
    std::vector<std::string> available{};
    std::vector<std::string> unlinked_secrets{};
    std::vector<std::string> provider_unavailable{};
    std::vector<std::string> invalid{};
    std::vector<std::string> warnings{};
    std::vector<std::string> next_actions{};
    std::vector<EnvRepairAction> repair_actions{};
    std::vector<EnvActionGroup> action_groups{};
    std::vector<EnvVarCheck> variables{};
    std::vector<EnvCommandCheck> commands{};
    bool operator==(const EnvCheckReport&) const = default;
};

// Never fails: every oddity of a contract shows in the report's lists and actions.
[[nodiscard]] EnvCheckReport check_with_sources(const EnvContract& contract,
                                                const std::set<std::string>& env_names,
                                                const std::set<std::string>& vault_keys);

// Same, with the names of this process's environment.
[[nodiscard]] EnvCheckReport check_with_local_vault_keys(const EnvContract& contract,
                                                         const std::set<std::string>& vault_keys);

[[nodiscard]] json::OrderedJson to_json(const EnvVarCheck& check);
[[nodiscard]] json::OrderedJson to_json(const EnvCommandCheck& check);
[[nodiscard]] json::OrderedJson to_json(const EnvCheckReport& report);

} // namespace zorvel::env
