// The synced cloud policy file `.zorvel/local/cloud-policy.yaml` (written by the desktop
// program when it replays a hosted workspace) and the text model of rules it compares:
// a rule is one trimmed line, equal to another exactly when the bytes are equal.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::cloud_policy {

namespace fs = std::filesystem;

struct CloudPolicyFileMetadata {
    std::string file;
    std::vector<std::string> synced_rules;

    bool operator==(const CloudPolicyFileMetadata&) const = default;
};

struct CloudPolicyRevisionMetadata {
    std::string revision_id;
    std::optional<std::string> policy_version;
    std::uint64_t rule_count = 0;
    std::string updated_by_device;
    std::int64_t accepted_at = 0;

    bool operator==(const CloudPolicyRevisionMetadata&) const = default;
};

struct CloudPolicyMetadata {
    std::uint32_t schema_version = 0;
    std::string workspace_id;
    std::optional<std::string> policy_version;
    std::optional<std::string> revision_id;
    std::uint64_t rule_count = 0;
    bool zorvellocal_synced = false;
    std::vector<CloudPolicyFileMetadata> files;
    std::vector<CloudPolicyRevisionMetadata> policy_revisions;
    bool file_contents_materialized = false;
    bool secret_values_materialized = false;

    bool operator==(const CloudPolicyMetadata&) const = default;
};

// root/.zorvel/local/cloud-policy.yaml; touches no file.
[[nodiscard]] fs::path cloud_policy_metadata_path(const fs::path& root);

// Parses the policy file's text; `Yaml` with "missing field `{}`", "duplicate field `{}`"
// or an "invalid type" text when it is not one well-formed record.
[[nodiscard]] Result<CloudPolicyMetadata> parse_cloud_policy_metadata(std::string_view text);

// Absent when the file does not exist; `Io` when it cannot be read as UTF-8 text; `Yaml`
// when it is malformed.
[[nodiscard]] Result<std::optional<CloudPolicyMetadata>>
load_cloud_policy_metadata(const fs::path& root);

// root/name for `.zorvelignore` and `.zorvelinclude` only; `InvalidCommand` otherwise.
[[nodiscard]] Result<fs::path> policy_file_path(const fs::path& root, std::string_view name);

// The non-empty, non-comment trimmed lines of a rule file, repeats kept.
[[nodiscard]] std::vector<std::string> policy_rules_from_content(std::string_view content);

// Trimmed, blank entries dropped, first occurrence of each text kept.
[[nodiscard]] std::vector<std::string>
normalized_policy_rules(const std::vector<std::string>& synced_rules);

// The synced rules, in order, whose text is not among the existing rules.
[[nodiscard]] std::vector<std::string>
missing_synced_rules(const std::vector<std::string>& synced_rules,
                     const std::vector<std::string>& existing_rules);

} // namespace zorvel::cloud_policy
