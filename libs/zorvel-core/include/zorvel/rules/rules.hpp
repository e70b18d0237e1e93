// Zorvel Rules: the built-in tables and the three rule files of a workspace, compiled
// once per load, and the first-match procedure that classifies a workspace path.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/rules/doctor_report.hpp>
#include <zorvel/rules/glob.hpp>
#include <zorvel/rules/types.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 13> k_safety_table = {
    ".env",
    ".env.*",
    "*.pem",
    "*.key",
    "*.p12",
    "*.pfx",
    "id_rsa",
    "id_ed25519",
    "*_rsa",
    "*_ed25519",
    "secrets/",
    ".aws/credentials",
    ".npmrc",
};

inline constexpr std::array<std::string_view, 7> k_local_table = {
    ".zorvellocal",
    ".zorvel/state/",
    ".zorvel/local/",
    ".zorvel/vault-local/",
    ".zorvel/cloud-objects.yaml",
    ".zorvel/objects/",
    ".zorvel/providers/",
};

inline constexpr std::array<std::string_view, 26> k_builtin_ignore_table = {
    ".git/",
    "node_modules/",
    ".venv/",
    "venv/",
    "target/",
    ".next/",
    "dist/",
    "build/",
    ".turbo/",
    ".cache/",
    ".parcel-cache/",
    ".pytest_cache/",
    "__pycache__/",
    ".mypy_cache/",
    ".ruff_cache/",
    ".gradle/",
    ".idea/workspace.xml",
    ".DS_Store",
    "Thumbs.db",
    "*.log",
    "*.tmp",
    "*.swp",
    "*.dll",
    "*.dylib",
    "*.so",
    "*.exe",
};

// One rule ready for matching. Its pattern is expanded into two globs (the pattern, and
// the pattern below any directory) or, for a pattern ending in `/`, four (also everything
// below it); the rule matches when any of them does.
struct CompiledRule {
    std::string pattern;
    std::vector<Glob> matcher;
    // For a rule that keeps paths local-only or blocked, the same globs folded: such a rule
    // also matches a path that means the same file on a case-folding or Windows volume
    // (`.ENV`, `Secrets/`, `id_rsa.`), as `paths::fold_path` gives it. Empty for other rules.
    std::vector<Glob> folded_matcher;
    // False when folding leaves the pattern as it is, so the folded globs can add nothing for
    // a path that folds to itself.
    bool fold_changes_pattern = false;
    std::optional<std::string> os;
    std::optional<std::string> machine;
    std::optional<std::uint64_t> larger_than;
    RuleSource source = RuleSource::BuiltIn;
    RuleDecision decision = RuleDecision::Synced;

    // The rule's `os:`, `machine:` and `size>` conditions alone (true when it has none).
    [[nodiscard]] bool conditions_hold(const RuleContext& context) const;
    // The globs as written against `path`; the folded globs against `folded`.
    [[nodiscard]] bool matches_written(std::string_view path) const;
    [[nodiscard]] bool matches_folded(std::string_view folded) const;
    // The conditions hold and either form matches; `folded` is `paths::fold_path(path)`.
    [[nodiscard]] bool
    applies(std::string_view path, std::string_view folded, const RuleContext& context) const;
    // The same, folding `path` itself.
    [[nodiscard]] bool applies(std::string_view path, const RuleContext& context) const;

    // Of `globs` (its `matcher` or `folded_matcher`), those without a key, less each one its
    // `**/` form matches wherever it does: what the automaton shared by such globs must run
    // for this rule.
    [[nodiscard]] static std::vector<const Glob*> keyless_globs(const std::vector<Glob>& globs);
};

enum class LocalEnvEntries { FileNames, FullPaths };

// Lookup tables built by `load` over the five lists (defined beside the matcher).
struct RuleTables;
enum class FixMode { Apply, DryRun };

// The loaded rule set of one workspace; the five lists are in match order.
struct ZorvelRules {
    fs::path root;
    std::vector<CompiledRule> safety;
    std::vector<CompiledRule> local;
    std::vector<CompiledRule> include;
    std::vector<CompiledRule> ignore;
    std::vector<CompiledRule> builtin;
    // Built once per load; a list changed afterwards is matched rule by rule instead.
    std::shared_ptr<const RuleTables> tables{};

    // Compiles the built-in tables and reads `.zorvellocal`, `.zorvelinclude` and
    // `.zorvelignore` in `root`. `Io` for a rule file that exists but cannot be read as
    // UTF-8, `Glob` for a line that does not compile; no partial rule set.
    [[nodiscard]] static Result<ZorvelRules> load(const fs::path& root);

    // Explains a path absolute or relative to the root, with its file size when it
    // exists. `PathOutsideRoot` when it does not lie under the root, `..` included.
    [[nodiscard]] Result<RuleExplanation> explain(const fs::path& path) const;

    // Explains a workspace-relative path text under `context`; touches no file.
    [[nodiscard]] RuleExplanation explain_relative(std::string_view path,
                                                   const RuleContext& context) const;

    // A scope path for the doctor or the fix as an absolute walk root; `PathOutsideRoot`
    // for any `..` component or a path outside the root.
    [[nodiscard]] Result<fs::path> checked_walk_root(const fs::path& path) const;

    [[nodiscard]] RuleDoctorReport doctor() const;
    // Walks everything below `walk_root` that the rules do not ignore; past `entry_bound`
    // entries (a bound against runaway trees) it stops with a warning that does not block.
    [[nodiscard]] RuleDoctorReport
    doctor_for_walk_root(const fs::path& walk_root,
                         std::size_t entry_bound = k_doctor_walk_bound) const;

    // Finds local env files under `walk_root` that no local rule keeps on the machine and,
    // in `FixMode::Apply`, appends `local:` lines for them to `.zorvellocal`.
    [[nodiscard]] Result<RuleDoctorFixReport>
    local_env_rules_fix_for(const fs::path& walk_root, LocalEnvEntries entries, FixMode mode) const;
    [[nodiscard]] Result<RuleDoctorFixReport> fix_local_env_rules() const;
    [[nodiscard]] Result<RuleDoctorFixReport> preview_local_env_rules_fix() const;
};

// One rule from one rule-file line (prefixes `local:`, `block:`, `os:`, `machine:`,
// `size>`); `Glob` when its pattern does not compile.
[[nodiscard]] Result<CompiledRule>
compile_rule(std::string_view line, RuleSource source, RuleDecision decision);

[[nodiscard]] Result<std::vector<CompiledRule>>
compile_many(std::span<const std::string_view> lines, RuleSource source, RuleDecision decision);

// Rules one rule file may hold. Every path is checked against the rules in turn, so a
// synced file of hundreds of thousands of lines would stall every walk; real rule files
// hold a few hundred.
inline constexpr std::size_t k_max_rules_per_file = 10'000;

// What the rules of one file that have no literal text to look them up by may check
// together (`Glob::steps`, summed). Such rules are matched by one shared automaton, fast
// for any number of short patterns; long runs of `?` and classes at many offsets are what
// can make its states many and large, and a file past this bound is refused instead.
inline constexpr std::size_t k_max_keyless_steps_per_file = 262'144;

// The rules of one rule file in file order; empty when it does not exist; `Io` past
// `k_max_rules_per_file` rules or `k_max_keyless_steps_per_file` steps.
[[nodiscard]] Result<std::vector<CompiledRule>>
load_rule_file(const fs::path& file, RuleSource source, RuleDecision decision);

// The first rule of `rules` that applies to `path` under `context`.
[[nodiscard]] std::optional<RuleMatch>
first_match(std::span<const CompiledRule> rules, std::string_view path, const RuleContext& context);

// `path` when absolute, else root / path.
[[nodiscard]] fs::path absolutize(const fs::path& root, const fs::path& path);

// `path` relative to `root` with `/` separators ("." for the root itself), removing the
// root lexically component by component; `PathOutsideRoot` otherwise.
[[nodiscard]] Result<std::string> normalize_relative(const fs::path& root, const fs::path& path);

} // namespace zorvel::rules
