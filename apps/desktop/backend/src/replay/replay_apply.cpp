// Writing an accepted replay into the local workspace: manifest, rule files, cloud policy
// metadata, placeholder manifest, project folders, env contracts and the state index.
#include <zorvel/cloud_policy/metadata_writer.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/rules/default_rule_files.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/placeholder_manifest_writer.hpp>
#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/workspace/manifest_writers.hpp>

#include <algorithm>
#include <set>

#include <larkspan/desktop/hosted/record_schema.hpp>
#include <larkspan/desktop/replay/replay_checks.hpp>
#include <larkspan/desktop/replay/workspace_replay.hpp>
#include <larkspan/desktop/support/false_flags.hpp>

namespace larkspan::desktop::replay {

using zorvel::ZorvelError;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace cp = zorvel::cloud_policy;
namespace cloud = larkspan::desktop::cloud;

namespace {

constexpr std::string_view k_merge_marker = "# Added by Larkspan cloud policy merge\n";
constexpr std::string_view k_env_description = "Restored from Larkspan cloud replay metadata.";

std::string text_of(const OrderedJson& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const OrderedJson& value) {
    if (value.is_string())
        return value.get<std::string>();
    return std::nullopt;
}

std::vector<std::string> strings_of(const OrderedJson& value) {
    std::vector<std::string> out;
    if (value.is_array())
        for (const auto& item : value)
            out.push_back(text_of(item));
    return out;
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

std::string restored_text(std::string_view name, const std::vector<std::string>& rules) {
    std::string text = "# Restored by Larkspan cloud replay: ";
    text += name;
    text += '\n';
    for (const auto& rule : rules) {
        text += zorvel::text::trim(rule);
        text += '\n';
    }
    return text;
}

struct PolicyReport {
    std::vector<std::string> written;
    std::vector<std::string> skipped;
    std::vector<std::string> merged;
    std::uint64_t missing = 0;
};

zorvel::Result<void> apply_rule_file(const fs::path& target,
                                     std::string_view name,
                                     const std::vector<std::string>& rules,
                                     const std::vector<std::string>& defaults_written,
                                     bool dry_run,
                                     bool merge_policy,
                                     PolicyReport& report) {
    const fs::path path = target / name;
    const std::string restored = restored_text(name, rules);
    const bool from_template =
        std::find(defaults_written.begin(), defaults_written.end(), name) != defaults_written.end();
    if (!exists_no_follow(path) || from_template) {
        if (!dry_run)
            ZORVEL_TRY(zorvel::files::write_file_atomic(path, restored));
        report.written.emplace_back(name);
        return {};
    }
    // A file that cannot be read as text is left as it is rather than merged over.
    auto existing = zorvel::records::read_record_file(path);
    if (!existing) {
        report.skipped.push_back(std::string(name) + ":exists");
        return {};
    }
    if (*existing == restored) {
        report.skipped.push_back(std::string(name) + ":unchanged");
        return {};
    }
    const auto missing = desktop_missing_policy_rules(*existing, rules);
    if (missing.empty()) {
        report.skipped.push_back(std::string(name) + ":contains");
        return {};
    }
    report.missing += missing.size();
    if (!merge_policy) {
        report.skipped.push_back(std::string(name) + ":exists");
        return {};
    }
    if (!dry_run) {
        std::string merged = *existing;
        if (merged.empty() || merged.back() != '\n')
            merged += '\n';
        merged += k_merge_marker;
        for (const auto& rule : missing)
            merged += rule + "\n";
        ZORVEL_TRY(zorvel::files::write_file_atomic(path, merged));
    }
    report.merged.emplace_back(name);
    return {};
}

zorvel::env::EnvSource replay_env_source(const std::string& name, const std::string& kind) {
    if (kind == "zorvel_vault")
        return zorvel::env::ZorvelVault{.key = name};
    if (kind == "local_encrypted")
        return zorvel::env::LocalEncrypted{.key = name};
    return zorvel::env::Unlinked{};
}

zorvel::env::EnvContract replay_env_contract(const OrderedJson& project) {
    zorvel::env::EnvContract contract;
    contract.schema_version = 1;
    contract.project = text_of(project["path"]);
    contract.generated_from = {"cloud replay"};
    if (!project["env_vars"].empty()) {
        for (const auto& var : project["env_vars"])
            contract.variables.push_back(zorvel::env::EnvVarSpec{
                .name = text_of(var["name"]),
                .required = var["required"].get<bool>(),
                .secret = var["secret"].get<bool>(),
                .source = replay_env_source(text_of(var["name"]), text_of(var["source_kind"])),
                .description = std::string(k_env_description),
            });
        return contract;
    }
    std::set<std::string> keys;
    for (const auto& key : project["env_keys"])
        keys.insert(text_of(key));
    for (const auto& key : keys)
        contract.variables.push_back(zorvel::env::EnvVarSpec{
            .name = key,
            .required = true,
            .secret = desktop_cloud_env_key_is_secret(key),
            .source = zorvel::env::Unlinked{},
            .description = std::string(k_env_description),
        });
    return contract;
}

// A project's package manager intent, which the row holds as the replay sent it.
struct IntentRow {
    OrderedJson intent;
};

constexpr auto k_intent_row_fields = std::tuple{cloud::schema::members(&IntentRow::intent,
                                                                       "manager",
                                                                       "source",
                                                                       "pinned",
                                                                       "requirement",
                                                                       "preferred_for_new_projects",
                                                                       "compatibility_mode",
                                                                       "recommendation"),
                                                zorvel::fields::nothing_returned()};

OrderedJson intent_row(const OrderedJson& intent) {
    if (!intent.is_object())
        return nullptr;
    return zorvel::fields::write(IntentRow{intent}, k_intent_row_fields);
}

// One project of the replay as written here; the replay's own values pass as they came.
struct ReplayProjectRow {
    std::string path;
    bool remote_present = false;
    OrderedJson default_branch;
    std::string directory;
    bool directory_exists_before = false;
    bool directory_created = false;
    bool manifest_registered = false;
    std::uint64_t env_key_count = 0;
    std::string env_contract;
    OrderedJson setup_status;
    OrderedJson setup_ready;
    OrderedJson package_manager;
    OrderedJson javascript_package_manager_intent;
};

using Row = ReplayProjectRow;

constexpr auto k_replay_project_fields =
    std::tuple{zorvel::fields::field("path", &Row::path),
               zorvel::fields::field("remote_present", &Row::remote_present),
               zorvel::fields::field("default_branch", &Row::default_branch),
               zorvel::fields::field("directory", &Row::directory),
               zorvel::fields::field("directory_exists_before", &Row::directory_exists_before),
               zorvel::fields::field("directory_created", &Row::directory_created),
               zorvel::fields::field("manifest_registered", &Row::manifest_registered),
               zorvel::fields::field("env_key_count", &Row::env_key_count),
               zorvel::fields::field("env_contract", &Row::env_contract),
               zorvel::fields::field("setup_status", &Row::setup_status),
               zorvel::fields::field("setup_ready", &Row::setup_ready),
               zorvel::fields::field("package_manager", &Row::package_manager),
               zorvel::fields::field("javascript_package_manager_intent",
                                     &Row::javascript_package_manager_intent)};

struct ReplayApplyResult {
    std::string endpoint;
    std::string workspace_id;
    OrderedJson workspace_name;
    std::string target;
    bool dry_run = false;
    std::vector<ReplayProjectRow> projects;
    std::vector<std::string> default_rule_files_written;
    std::vector<std::string> default_rule_files_skipped;
    std::uint64_t policy_rule_count = 0;
    OrderedJson policy_revision;
    bool policy_metadata_written = false;
    PolicyReport policy;
    std::uint64_t env_contracts_planned = 0;
    std::uint64_t env_contracts_written = 0;
    std::uint64_t env_contracts_skipped = 0;
    std::uint64_t directories_planned = 0;
    std::uint64_t directories_created = 0;
    std::uint64_t setup_ready_count = 0;
    std::uint64_t setup_attention_count = 0;
    OrderedJson snapshot_count;
    std::string snapshot_placeholder;
    std::optional<std::string> snapshot_placeholder_path;
    std::uint64_t snapshot_placeholder_entries = 0;
    OrderedJson hosted_vault_device_key_count;
    std::uint64_t indexed_project_count = 0;
};

using Applied = ReplayApplyResult;

// What a dry run would write is planned, not done; no token, file or secret leaves.
constexpr auto k_replay_apply_fields = std::tuple{
    zorvel::fields::field("endpoint", &Applied::endpoint),
    zorvel::fields::field("workspace_id", &Applied::workspace_id),
    zorvel::fields::field("workspace_name", &Applied::workspace_name),
    zorvel::fields::field("target", &Applied::target),
    zorvel::fields::field("dry_run", &Applied::dry_run),
    zorvel::fields::computed("project_count", [](const Applied& r) { return r.projects.size(); }),
    zorvel::fields::nested("projects", &Applied::projects, k_replay_project_fields),
    zorvel::fields::computed("manifest_written", [](const Applied& r) { return !r.dry_run; }),
    zorvel::fields::field("default_rule_files_written", &Applied::default_rule_files_written),
    zorvel::fields::field("default_rule_files_skipped", &Applied::default_rule_files_skipped),
    zorvel::fields::field("policy_rule_count", &Applied::policy_rule_count),
    zorvel::fields::field("policy_revision", &Applied::policy_revision),
    zorvel::fields::field("policy_metadata_written", &Applied::policy_metadata_written),
    zorvel::fields::field("policy_files_written", &Applied::policy, &PolicyReport::written),
    zorvel::fields::field("policy_files_skipped", &Applied::policy, &PolicyReport::skipped),
    zorvel::fields::field("policy_files_merged", &Applied::policy, &PolicyReport::merged),
    zorvel::fields::field("policy_missing_rule_count", &Applied::policy, &PolicyReport::missing),
    zorvel::fields::field("env_contracts_planned", &Applied::env_contracts_planned),
    zorvel::fields::field("env_contracts_written", &Applied::env_contracts_written),
    zorvel::fields::field("env_contracts_skipped", &Applied::env_contracts_skipped),
    zorvel::fields::field("directories_planned", &Applied::directories_planned),
    zorvel::fields::field("directories_created", &Applied::directories_created),
    zorvel::fields::field("setup_ready_count", &Applied::setup_ready_count),
    zorvel::fields::field("setup_attention_count", &Applied::setup_attention_count),
    zorvel::fields::field("snapshot_count", &Applied::snapshot_count),
    zorvel::fields::field("snapshot_placeholder", &Applied::snapshot_placeholder),
    zorvel::fields::field("snapshot_placeholder_path", &Applied::snapshot_placeholder_path),
    zorvel::fields::field("snapshot_placeholder_entries", &Applied::snapshot_placeholder_entries),
    zorvel::fields::field("hosted_vault_device_key_count", &Applied::hosted_vault_device_key_count),
    zorvel::fields::computed("indexed", [](const Applied& r) { return !r.dry_run; }),
    zorvel::fields::field("indexed_project_count", &Applied::indexed_project_count),
    zorvel::fields::constant("token_value_returned", false),
    zorvel::fields::constant("token_path_returned", false),
    larkspan::desktop::detail::k_nothing_sent_or_returned};

} // namespace

bool desktop_cloud_env_key_is_secret(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    for (const auto* word :
         {"secret", "token", "password", "credential", "private", "api_key", "apikey"})
        if (lower.find(word) != std::string::npos)
            return true;
    if (lower == "db_url" || lower == "database_url")
        return true;
    if (lower.size() <= 3)
        return false;
    if (lower.ends_with("_dsn"))
        return true;
    return lower.ends_with("_key") && !lower.starts_with("public_");
}

std::vector<std::string> desktop_missing_policy_rules(std::string_view existing,
                                                      const std::vector<std::string>& rules) {
    std::set<std::string, std::less<>> present;
    std::size_t start = 0;
    while (start <= existing.size()) {
        auto end = existing.find('\n', start);
        if (end == std::string_view::npos)
            end = existing.size();
        auto line = existing.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = zorvel::text::trim(line);
        if (!line.empty() && line.front() != '#')
            present.emplace(line);
        start = end + 1;
    }
    std::vector<std::string> missing;
    for (const auto& rule : rules) {
        const auto trimmed = zorvel::text::trim(rule);
        if (!trimmed.empty() && !present.contains(trimmed))
            missing.emplace_back(trimmed);
    }
    return missing;
}

zorvel::Result<OrderedJson> apply_desktop_workspace_replay(const fs::path& root,
                                                           const std::string& endpoint,
                                                           const OrderedJson& reply,
                                                           bool dry_run,
                                                           bool force_env_contracts,
                                                           bool merge_policy) {
    const fs::path target = zorvel::paths::raw_workspace_root(root);
    const auto& workspace = reply["workspace"];
    const std::string workspace_id = text_of(workspace["workspace_id"]);
    // Every outside path and text is judged before anything is written.
    ZORVEL_TRY(detail::check_replay_reply(target, reply));

    std::vector<std::string> defaults_written;
    std::vector<std::string> defaults_skipped;
    if (!dry_run) {
        ZORVEL_TRY(zorvel::files::create_directories_without_links(target, ".zorvel", 0777));
        zorvel::workspace::WorkspaceManifest manifest;
        if (exists_no_follow(target / ".zorvel" / "workspace.yaml")) {
            ZORVEL_TRY_ASSIGN(manifest, zorvel::workspace::load_workspace(target));
        } else {
            ZORVEL_TRY_ASSIGN(manifest, zorvel::workspace::init_workspace(target));
        }
        manifest.name = text_of(workspace["name"]);
        manifest.root = target.string();
        ZORVEL_TRY(zorvel::workspace::save_workspace(target, manifest));
        ZORVEL_TRY_ASSIGN(auto defaults, zorvel::rules::write_default_rule_files(target, false));
        defaults_written = std::move(defaults.written);
        defaults_skipped = std::move(defaults.skipped);
    }

    PolicyReport policy_report;
    std::uint64_t policy_rule_count = 0;
    OrderedJson policy_revision = nullptr;
    bool policy_metadata_written = false;
    if (const auto& policy = workspace["policy"]; policy.is_object()) {
        const auto ignore = strings_of(policy["zorvelignore_rules"]);
        const auto include = strings_of(policy["zorvelinclude_rules"]);
        ZORVEL_TRY(apply_rule_file(target,
                                   ".zorvelignore",
                                   ignore,
                                   defaults_written,
                                   dry_run,
                                   merge_policy,
                                   policy_report));
        ZORVEL_TRY(apply_rule_file(target,
                                   ".zorvelinclude",
                                   include,
                                   defaults_written,
                                   dry_run,
                                   merge_policy,
                                   policy_report));
        policy_rule_count = ignore.size() + include.size();
        policy_revision = policy["revision_id"];
        if (!dry_run) {
            cp::CloudPolicyMetadata metadata;
            metadata.schema_version = 1;
            metadata.workspace_id = workspace_id;
            metadata.policy_version = optional_text(workspace["policy_version"]);
            metadata.revision_id = optional_text(policy["revision_id"]);
            metadata.rule_count = policy_rule_count;
            metadata.zorvellocal_synced = policy["zorvellocal_synced"].get<bool>();
            metadata.files = {{".zorvelignore", ignore}, {".zorvelinclude", include}};
            for (const auto& revision : reply["policy_revisions"])
                metadata.policy_revisions.push_back({text_of(revision["revision_id"]),
                                                     optional_text(revision["policy_version"]),
                                                     revision["rule_count"].get<std::uint64_t>(),
                                                     text_of(revision["updated_by_device"]),
                                                     revision["accepted_at"].get<std::int64_t>()});
            ZORVEL_TRY(cp::save_cloud_policy_metadata(target, metadata));
            policy_metadata_written = true;
        }
    }

    std::string placeholder = "none";
    std::optional<std::string> placeholder_path;
    std::uint64_t placeholder_entries = 0;
    if (const auto& snapshot = reply["latest_snapshot"]; snapshot.is_object()) {
        std::vector<zorvel::vfs::CloudSnapshotPlaceholderEntry> entries;
        for (const auto& entry : snapshot["entries"])
            entries.push_back({.path = text_of(entry["path"]),
                               .size = entry["size"].get<std::uint64_t>(),
                               .sha256 = text_of(entry["sha256"])});
        ZORVEL_TRY_ASSIGN(
            const auto written,
            zorvel::vfs::write_cloud_snapshot_placeholder_manifest(target,
                                                                   workspace_id,
                                                                   text_of(snapshot["snapshot_id"]),
                                                                   std::move(entries),
                                                                   dry_run));
        placeholder = written.status;
        placeholder_path = written.path;
        placeholder_entries = written.entries;
    }

    std::vector<ReplayProjectRow> rows;
    std::uint64_t planned = 0, created = 0, env_planned = 0, env_written = 0, env_skipped = 0;
    std::uint64_t ready = 0, attention = 0;
    for (const auto& project : workspace["projects"]) {
        const std::string path = text_of(project["path"]);
        const fs::path dir = target / path;
        const bool existed = exists_no_follow(dir);
        if (!existed) {
            if (dry_run) {
                ++planned;
            } else {
                ZORVEL_TRY(zorvel::files::create_directories_without_links(target, path, 0777));
                ++created;
            }
        }
        if (!dry_run)
            ZORVEL_TRY(zorvel::workspace::upsert_project(target,
                                                         path,
                                                         optional_text(project["remote"]),
                                                         optional_text(project["default_branch"]),
                                                         zorvel::workspace::CloneMode::blobless));
        const auto key_count =
            !project["env_vars"].empty() ? project["env_vars"].size() : project["env_keys"].size();
        const fs::path contract = zorvel::env::contract_path(dir);
        std::string outcome;
        if (key_count == 0) {
            outcome = "none";
        } else if (exists_no_follow(contract) && !force_env_contracts) {
            outcome = "skipped_exists";
            ++env_skipped;
        } else if (dry_run) {
            outcome = "planned";
            ++env_planned;
        } else {
            ZORVEL_TRY(zorvel::files::create_directories_without_links(
                target, fs::path(path) / ".zorvel", 0777));
            ZORVEL_TRY(replay_env_contract(project).save(contract));
            outcome = "written";
            ++env_written;
        }
        const auto& setup = project["setup"];
        if (setup.is_object())
            ++(setup["ready"].get<bool>() ? ready : attention);
        rows.push_back(ReplayProjectRow{
            .path = path,
            .remote_present = project["remote"].is_string(),
            .default_branch = project["default_branch"],
            .directory = dir.string(),
            .directory_exists_before = existed,
            .directory_created = !dry_run && !existed,
            .manifest_registered = !dry_run,
            .env_key_count = key_count,
            .env_contract = outcome,
            .setup_status = setup.is_object() ? setup["status"] : OrderedJson(nullptr),
            .setup_ready = setup.is_object() ? setup["ready"] : OrderedJson(nullptr),
            .package_manager = setup.is_object() ? setup["package_manager"] : OrderedJson(nullptr),
            .javascript_package_manager_intent =
                setup.is_object() ? intent_row(setup["javascript_package_manager_intent"])
                                  : OrderedJson(nullptr)});
    }

    std::uint64_t indexed_count = 0;
    if (!dry_run) {
        ZORVEL_TRY_ASSIGN(auto state,
                          zorvel::state::LocalState::open_at(
                              zorvel::state::maintenance::default_state_path(target)));
        ZORVEL_TRY_ASSIGN(const auto index, zorvel::workspace::index_workspace(state, target));
        indexed_count = index.project_count;
    }

    const ReplayApplyResult result{.endpoint = endpoint,
                                   .workspace_id = workspace_id,
                                   .workspace_name = workspace["name"],
                                   .target = target.string(),
                                   .dry_run = dry_run,
                                   .projects = std::move(rows),
                                   .default_rule_files_written = std::move(defaults_written),
                                   .default_rule_files_skipped = std::move(defaults_skipped),
                                   .policy_rule_count = policy_rule_count,
                                   .policy_revision = policy_revision,
                                   .policy_metadata_written = policy_metadata_written,
                                   .policy = std::move(policy_report),
                                   .env_contracts_planned = env_planned,
                                   .env_contracts_written = env_written,
                                   .env_contracts_skipped = env_skipped,
                                   .directories_planned = planned,
                                   .directories_created = created,
                                   .setup_ready_count = ready,
                                   .setup_attention_count = attention,
                                   .snapshot_count = reply["snapshot_count"],
                                   .snapshot_placeholder = placeholder,
                                   .snapshot_placeholder_path = placeholder_path,
                                   .snapshot_placeholder_entries = placeholder_entries,
                                   .hosted_vault_device_key_count =
                                       reply["hosted_vault_device_key_count"],
                                   .indexed_project_count = indexed_count};
    return zorvel::fields::write(result, k_replay_apply_fields);
}

} // namespace larkspan::desktop::replay
