// Zorvel Rules: the built-in tables and the three rule files of a workspace, compiled
// once per load, and the first-match procedure that classifies a workspace path.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/rules/doctor_report.hpp>
#include <zorvel/rules/glob.hpp>
#include <zorvel/rules/types.hpp>
#include <zorvel/support/secret_text.hpp>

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

// The common credential files of each ecosystem, blocked like the safety table but matched
// after the user's include rules, so a workspace that means to sync one can include it.
// Data files are named by what they hold (`credentials.json`, `secrets.toml`); a source or
// document file is never one because a word in its name says "secret" or "credential".
inline constexpr std::array<std::string_view, 100> k_credential_table = {
    // Env files beyond `.env` and `.env.*`, and direnv's.
    ".env-*",
    ".env_*",
    "*.env",
    ".envrc",
    // Package registries: Yarn, Composer's home, PyPI, RubyGems and Bundler, Cargo, Hex, pub,
    // Maven, Gradle.
    ".yarnrc.yml",
    ".composer/auth.json",
    "composer/auth.json",
    ".pypirc",
    ".gem/credentials",
    ".bundle/config",
    ".cargo/credentials",
    ".cargo/credentials.toml",
    ".hex/hex.config",
    "pub-credentials.json",
    ".m2/settings.xml",
    ".m2/settings-security.xml",
    ".gradle/gradle.properties",
    // git, netrc and database clients.
    ".git-credentials",
    ".netrc",
    "_netrc",
    ".pgpass",
    "pgpass.conf",
    ".my.cnf",
    ".mylogin.cnf",
    // Containers and clusters.
    ".docker/config.json",
    ".dockercfg",
    "containers/auth.json",
    ".kube/config",
    // Cloud and hosting CLIs.
    ".aws/sso/cache/",
    ".aws/cli/cache/",
    ".azure/",
    "application_default_credentials.json",
    ".config/gcloud/",
    ".config/gh/hosts.yml",
    ".config/doctl/",
    ".fly/config.yml",
    ".wrangler/config/",
    ".boto",
    ".s3cfg",
    "rclone.conf",
    // HashiCorp Vault and Terraform, Ansible Vault's password files, mise's local files.
    ".vault-token",
    ".vault_pass",
    ".vault_pass.txt",
    ".vault-pass",
    ".vault_password",
    ".terraformrc",
    "terraform.rc",
    "credentials.tfrc.json",
    "mise.local.toml",
    ".mise.local.toml",
    "mise.*.local.toml",
    ".mise.*.local.toml",
    // Rails' key of its encrypted credentials.
    "config/master.key",
    "config/credentials/*.key",
    // Data files named for what they hold.
    "credentials.json",
    "credentials.yml",
    "credentials.yaml",
    "credentials.toml",
    "credentials.xml",
    "secrets.json",
    "secrets.yml",
    "secrets.yaml",
    "secrets.toml",
    "client_secret*.json",
    // Keys and keystores.
    "*.jks",
    "*.keystore",
    "*.ppk",
    "*.p8",
    "*.keytab",
    ".gnupg/",
    "id_dsa",
    "id_ecdsa",
    "id_ecdsa_sk",
    "id_ed25519_sk",
    ".htpasswd",
    "sops/age/keys.txt",
    "*.kdbx",
    "*.ovpn",
    "wg[0-9]*.conf",
    // Terraform state (every resource attribute in plain text) and variable files.
    "*.tfstate",
    "*.tfstate.backup",
    "*.tfvars",
    // Build and tool settings that hold signing passwords and registry or API tokens.
    "local.properties",
    ".dev.vars",
    "kubeconfig",
    ".databrickscfg",
    "pip.conf",
    "NuGet.Config",
    ".config/git/credentials",
    "token.json",
    "token.pickle",
    ".sbt/.credentials",
    ".ivy2/.credentials",
    ".sentryclirc",
    ".authinfo",
    ".authinfo.gpg",
    ".passwd-s3fs",
    ".config/hub",
    ".yarnrc",
    ".config/pnpm/rc",
};

// A credential file known by the file beside it: Composer keeps a project's registry
// credentials in `auth.json` next to `composer.json`, a name that elsewhere is an ordinary
// data file (a translation's `auth.json`).
struct CompanionCredential {
    std::string_view name;
    std::string_view beside;
};

inline constexpr std::array<CompanionCredential, 1> k_companion_credentials = {{
    {"auth.json", "composer.json"},
}};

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

// The loaded rule set of one workspace; the six lists are in match order.
struct ZorvelRules {
    fs::path root;
    std::vector<CompiledRule> safety;
    std::vector<CompiledRule> local;
    std::vector<CompiledRule> include;
    // The credential table, then the companion credentials by name (their companion is
    // looked for beside the path when one matches).
    std::vector<CompiledRule> credentials;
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

    // Explains a workspace-relative path text under `context`; touches no file but the
    // companion of a companion credential's name (`composer.json` beside an `auth.json`).
    [[nodiscard]] RuleExplanation explain_relative(std::string_view path,
                                                   const RuleContext& context) const;

    // The one judgement of a file going out (sync, snapshot sets, staging, uploads, explain,
    // the doctor): `explain_relative`, and a file synced by default whose content holds a
    // secret (`content_secret_at` of `name` under the open `folder`, `AT_FDCWD` for a path)
    // is blocked, the match saying why (`judged_by_content`).
    [[nodiscard]] RuleExplanation explain_outgoing(std::string_view path,
                                                   const RuleContext& context,
                                                   int folder,
                                                   const char* name) const;

    // The first match of the safety (0) or credential (3) list for the names a copy stands
    // for (`detail::undecorated_paths`), its reason naming the original.
    [[nodiscard]] std::optional<RuleMatch> copy_match(std::size_t list,
                                                      const std::vector<std::string>& copies,
                                                      const RuleContext& context) const;

    // Whether a workspace-relative path is a credential file by what it is: an env file
    // that is no template, a key or a credential file of the built-in tables, whatever the
    // user's rules then decide for it.
    [[nodiscard]] bool is_credential_file(std::string_view path) const;

    // The first match of list `list` (in match order: safety, local, include, credentials,
    // ignore, builtin) for a path and its folded spelling (`paths::fold_path`); a spelling
    // that is an env template skips the env-name patterns.
    [[nodiscard]] std::optional<RuleMatch> match_in(std::size_t list,
                                                    std::string_view path,
                                                    std::string_view folded,
                                                    const RuleContext& context,
                                                    bool env_template,
                                                    bool folded_template) const;

    // A scope path for the doctor or the fix as an absolute walk root; `PathOutsideRoot`
    // for any `..` component or a path outside the root.
    [[nodiscard]] Result<fs::path> checked_walk_root(const fs::path& path) const;

    [[nodiscard]] RuleDoctorReport doctor(const RuleDoctorFacts& facts = {}) const;
    // Walks everything below `walk_root` that the rules do not ignore and `facts` does not
    // leave out; past `entry_bound` entries (a bound against runaway trees) it stops with a
    // warning that does not block.
    [[nodiscard]] RuleDoctorReport
    doctor_for_walk_root(const fs::path& walk_root,
                         std::size_t entry_bound = k_doctor_walk_bound,
                         const RuleDoctorFacts& facts = {}) const;

    // Finds local env files under `walk_root` that no local rule keeps on the machine and,
    // in `FixMode::Apply`, appends `local:` lines for them to `.zorvellocal`. It walks what
    // the doctor walks: what `facts` leaves out is not entered.
    [[nodiscard]] Result<RuleDoctorFixReport>
    local_env_rules_fix_for(const fs::path& walk_root,
                            LocalEnvEntries entries,
                            FixMode mode,
                            const RuleDoctorFacts& facts = {}) const;
    [[nodiscard]] Result<RuleDoctorFixReport>
    fix_local_env_rules(const RuleDoctorFacts& facts = {}) const;
    [[nodiscard]] Result<RuleDoctorFixReport>
    preview_local_env_rules_fix(const RuleDoctorFacts& facts = {}) const;
};

// Whether a folder's match is a folder rule of the safety table (`secrets/`), which blocks
// the data below it but not the source files: a walk enters such a folder and judges each
// file on its own.
[[nodiscard]] bool is_safety_folder_match(const RuleExplanation& folder);

// The pattern a match by content names.
inline constexpr std::string_view k_content_pattern = "(content)";

// What a regular file's whole content tells of it by the secret test
// (`secrets::ContentScreen`, an archive's members named by `credential_names`); none when
// `name` under the open `folder` (`AT_FDCWD` for a path) is a link, no regular file, or
// cannot be opened; not checked when it cannot be read to its end.
[[nodiscard]] secrets::ContentSecret
content_secret_at(int folder, const char* name, const secrets::CredentialName& credential_names = {});

// The name test of an archive's members: a credential file of the rules' tables.
[[nodiscard]] secrets::CredentialName credential_name_test(const ZorvelRules& rules);

// A file synced by default whose content holds a secret is blocked, its one match naming
// the content (`k_content_pattern`) and saying why ("content holds a private key"); any
// other explanation is returned as it is.
[[nodiscard]] RuleExplanation judged_by_content(RuleExplanation explanation,
                                                secrets::ContentSecret found);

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
