// The synced cloud policy compared with `.zorvelignore` and `.zorvelinclude`: per file
// missing, in sync or drifted, with counts and next actions. Reads files only.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::cloud_policy {

struct CloudPolicyFileOverview {
    std::string file;
    std::string status;
    std::uint64_t synced_rule_count = 0;
    std::uint64_t existing_rule_count = 0;
    std::uint64_t missing_rule_count = 0;

    bool operator==(const CloudPolicyFileOverview&) const = default;
};

struct CloudPolicyFileStatus {
    std::string file;
    std::string status;
    std::uint64_t synced_rule_count = 0;
    std::uint64_t existing_rule_count = 0;
    std::uint64_t missing_rule_count = 0;
    std::vector<std::string> missing_rules;

    bool operator==(const CloudPolicyFileStatus&) const = default;
};

struct CloudPolicyOverview {
    bool manifest_exists = false;
    std::string manifest_path;
    std::optional<std::string> workspace_id;
    std::optional<std::string> policy_version;
    std::optional<std::string> revision_id;
    std::uint64_t rule_count = 0;
    std::uint64_t revision_count = 0;
    bool drifted = false;
    std::uint64_t missing_rule_count = 0;
    bool zorvellocal_synced = false;
    std::vector<CloudPolicyFileOverview> files;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const CloudPolicyOverview&) const = default;
};

struct CloudPolicyStatusReport {
    CloudPolicyOverview overview;
    std::vector<CloudPolicyFileStatus> files;
    std::vector<std::string> next_actions;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const CloudPolicyStatusReport&) const = default;
};

struct CloudPolicyState {
    CloudPolicyOverview overview;
    std::vector<CloudPolicyFileStatus> files;
};

[[nodiscard]] json::OrderedJson to_json(const CloudPolicyFileOverview& value);
[[nodiscard]] json::OrderedJson to_json(const CloudPolicyFileStatus& value);
[[nodiscard]] json::OrderedJson to_json(const CloudPolicyOverview& value);
[[nodiscard]] json::OrderedJson to_json(const CloudPolicyStatusReport& value);

// `Io` for an unreadable policy or target file, `Yaml` for a malformed policy,
// `InvalidCommand` for a target other than the two shared rule files; never partial.
[[nodiscard]] Result<CloudPolicyState> build_cloud_policy_state(const std::filesystem::path& root);
[[nodiscard]] Result<CloudPolicyOverview> cloud_policy_overview(const std::filesystem::path& root);
[[nodiscard]] Result<CloudPolicyStatusReport>
cloud_policy_status(const std::filesystem::path& root);

} // namespace zorvel::cloud_policy
