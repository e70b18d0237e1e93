// The records of path classification: the five decisions, the five rule sources, the
// match context and the match record, with their JSON names.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules {

enum class RuleDecision { Synced, Ignored, LocalOnly, Included, Blocked };

enum class RuleSource { BuiltIn, ZorvelIgnore, ZorvelLocal, ZorvelInclude, Safety };

// "synced", "ignored", "local_only", "included", "blocked".
[[nodiscard]] std::string_view rule_decision_name(RuleDecision decision);

// The decision of one of the five JSON names (case-sensitive); absent otherwise.
[[nodiscard]] std::optional<RuleDecision> rule_decision_from_name(std::string_view name);

// "built_in", "zorvel_ignore", "zorvel_local", "zorvel_include", "safety".
[[nodiscard]] std::string_view rule_source_name(RuleSource source);

// "BuiltIn", "ZorvelIgnore", ... as the reason text of a match shows it.
[[nodiscard]] std::string_view rule_source_display_name(RuleSource source);

// What rule conditions test about the path being classified.
struct RuleContext {
    std::string os = "linux";
    std::vector<std::string> machines;
    std::optional<std::uint64_t> file_size;

    // OS "linux", no machine names, no file size, on every platform.
    [[nodiscard]] static RuleContext default_context() { return {}; }

    bool operator==(const RuleContext&) const = default;
};

// The rule that decided a path.
struct RuleMatch {
    std::string pattern;
    RuleSource source = RuleSource::BuiltIn;
    RuleDecision decision = RuleDecision::Synced;
    std::string reason;

    bool operator==(const RuleMatch&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const RuleMatch& match);

// The answer for one path: the decision, the deciding rule (at most one) and warnings.
struct RuleExplanation {
    std::string path;
    RuleDecision decision = RuleDecision::Synced;
    std::vector<RuleMatch> matches;
    std::vector<std::string> warnings;

    bool operator==(const RuleExplanation&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const RuleExplanation& explanation);

inline constexpr std::string_view k_blocked_warning =
    "blocked paths are never exposed to sync or agents by default";

} // namespace zorvel::rules
