// The records of the rule doctor and of the local-env rule fix.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules {

// Entries the doctor and the local-env fix walk at most: far above any real workspace once
// ignored directories are left out, it only stops a runaway tree.
inline constexpr std::size_t k_doctor_walk_bound = 5'000'000;

struct RuleDoctorIssue {
    std::string severity;
    std::string code;
    std::optional<std::string> path;
    std::string message;
    bool blocking = false;

    bool operator==(const RuleDoctorIssue&) const = default;
};

// What the rules cannot know of a workspace themselves, told by the layers that do. A
// folder the index leaves out (a linked worktree of a project it holds already) is not
// walked, so it is not judged twice; a finding git tracks is named so, and is only `info`
// when its content holds no secret (a public fixture). Either may be empty.
struct RuleDoctorFacts {
    std::function<bool(const std::filesystem::path& folder)> left_out;
    // Which of these root-relative paths git tracks; asked once per doctor run.
    std::function<std::set<std::string>(const std::vector<std::string>& paths)> tracked;
};

struct RuleDoctorReport {
    std::string root;
    std::vector<RuleDoctorIssue> issues;
    // True when the walk stopped at its entry bound with paths left unexamined; the report
    // then also holds a `walk_truncated` warning, which does not block.
    bool walk_truncated = false;
    // Why the walk ended before the tree did when the request's time ran out (written as
    // `incomplete` and `incomplete_reason` only then); the report then also holds a blocking
    // `walk_incomplete` issue.
    std::optional<std::string> incomplete_reason{};

    [[nodiscard]] bool has_blocking_issues() const;
    [[nodiscard]] std::uint64_t blocking_issue_count() const;
    // True when some local env file has no local rule.
    [[nodiscard]] bool has_local_env_policy_gap() const;

    bool operator==(const RuleDoctorReport&) const = default;
};

struct RuleDoctorFixReport {
    std::string root;
    std::string zorvellocal_path;
    std::vector<std::string> local_env_rules_added;
    bool applied = false;
    bool dry_run = false;

    bool operator==(const RuleDoctorFixReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const RuleDoctorIssue& issue);
[[nodiscard]] json::OrderedJson to_json(const RuleDoctorReport& report);
[[nodiscard]] json::OrderedJson to_json(const RuleDoctorFixReport& report);

[[nodiscard]] RuleDoctorIssue rule_doctor_issue(std::string severity,
                                                std::string code,
                                                std::optional<std::string> path,
                                                std::string message,
                                                bool blocking);

struct ZorvelRules;
struct CompiledRule;

// Whether an include rule may expose secrets: its pattern, read as a path, names a
// credential file, or the rule matches one of the built-in credential files.
[[nodiscard]] bool is_sensitive_pattern(const ZorvelRules& rules, const CompiledRule& rule);

// The event detail of an applied or previewed fix: metadata and counts only.
[[nodiscard]] json::Json rules_fix_audit_detail(std::string_view surface,
                                                const RuleDoctorFixReport& report);

} // namespace zorvel::rules
