// Cloud policy repair: appends, under a marked header, the synced rules that
// `.zorvelignore` or `.zorvelinclude` lack. It only ever adds lines.
#pragma once

#include <zorvel/cloud_policy/status.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::cloud_policy {

// A synced rule that the repair would not write: one holding a line break (it would
// become several rules and never read back as itself) or one that does not compile.
struct CloudPolicySkippedRule {
    std::string file;
    std::string rule;
    std::string reason; // "line_break" or "invalid_pattern"

    bool operator==(const CloudPolicySkippedRule&) const = default;
};

struct CloudPolicyRepairReport {
    bool dry_run = true;
    bool manifest_exists = false;
    std::string manifest_path;
    std::uint64_t files_checked = 0;
    std::vector<std::string> files_planned;
    std::vector<std::string> files_merged;
    std::vector<std::string> files_skipped;
    std::uint64_t missing_rule_count = 0;
    std::uint64_t rules_appended = 0;
    std::vector<CloudPolicySkippedRule> rules_skipped;
    CloudPolicyOverview overview_after;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const CloudPolicyRepairReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const CloudPolicySkippedRule& value);
[[nodiscard]] json::OrderedJson to_json(const CloudPolicyRepairReport& value);

enum class RepairMode { Apply, DryRun };

// Plans, and in `RepairMode::Apply` appends, the missing synced rules; a failure returns
// only the error (targets written by earlier entries stay written).
[[nodiscard]] Result<CloudPolicyRepairReport> repair_cloud_policy(const std::filesystem::path& root,
                                                                  RepairMode mode);

// `current` plus a line feed when needed, the repair header and each rule trimmed on its
// own line.
[[nodiscard]] std::string merge_policy_rules(std::string_view current,
                                             const std::vector<std::string>& rules);

// The event detail of a repair: the policy's identifiers, target names and counts, never
// rule text or file contents.
[[nodiscard]] json::Json cloud_policy_repair_audit_detail(std::string_view surface,
                                                          const CloudPolicyRepairReport& report);

inline constexpr std::string_view k_repair_header = "# Added by Larkspan local cloud policy repair";

} // namespace zorvel::cloud_policy
