// What the remote-command operations share: refusals, the secret screen with its label, the
// command id as one path segment, the query texts and the daemon's action record.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon_jobs/hosted_endpoint.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::remote_commands::detail {

inline std::unexpected<zorvel::ZorvelError> refuse(std::string text) {
    return zorvel::fail(zorvel::ZorvelError::invalid_command(std::move(text)));
}

// A reply of the daemon refused: the daemon's failure, never the caller's input.
inline std::unexpected<zorvel::ZorvelError> refuse_reply(std::string text) {
    return zorvel::fail(zorvel::ZorvelError::peer(std::move(text)));
}

// "{label} appears to contain a secret value" when the text looks secret.
inline zorvel::Result<void> screen_text(std::string_view text, std::string_view label) {
    return cloud::desktop_validate_public_metadata(text, label);
}

inline zorvel::Result<void> screen(const std::optional<std::string>& text, std::string_view label) {
    return text ? screen_text(*text, label) : zorvel::Result<void>{};
}

// The trimmed text, or none when absent or blank.
inline std::optional<std::string> present(const std::optional<std::string>& text) {
    return text ? cloud::non_empty_str(*text) : std::nullopt;
}

// Appends `key` when the text is present after trimming, screened under `label` first.
inline zorvel::Result<void> screened_pair(daemon_api::Query& query,
                                          std::string key,
                                          const std::optional<std::string>& text,
                                          std::string_view label) {
    if (auto value = present(text)) {
        ZORVEL_TRY(screen_text(*value, label));
        query.always(std::move(key), std::move(*value));
    }
    return {};
}

// The daemon path for a command: the id as exactly one segment; "." and ".." are refused
// since a client could fold them into another route.
inline zorvel::Result<std::string>
command_path(std::string_view route, std::string_view command_id, std::string_view decision = {}) {
    const std::string_view id = zorvel::text::trim(command_id);
    if (id == "." || id == "..")
        return refuse("remote command id must not be a dot segment");
    return daemon_api::path_with_text_id(route, id, decision);
}

// True when one of the defaulted flags is true (absent counts as false).
template <class Keys>
zorvel::Result<bool> any_true(const daemon_jobs::ReplyObject& object, const Keys& keys) {
    for (const std::string_view key : keys) {
        ZORVEL_TRY_ASSIGN(const bool flag, object.bool_or(key, false));
        if (flag)
            return true;
    }
    return false;
}

inline zorvel::Result<bool> any_true(const daemon_jobs::ReplyObject& object,
                                     std::initializer_list<std::string_view> keys) {
    return any_true<std::initializer_list<std::string_view>>(object, keys);
}

// The two disclosure flags every record of a relayed reply may carry.
inline constexpr std::array<std::string_view, 2> k_disclosure_flags = {"file_contents_returned",
                                                                       "secret_values_returned"};

// The flags of a reply that would hold command payloads, output or the relay's secrets; a
// reply with any of them true is refused.
inline constexpr std::array<std::string_view, 7> k_payload_flags = {
    "command_args_returned",
    "command_output_returned",
    "raw_execution_results_returned",
    "file_contents_returned",
    "secret_values_returned",
    "endpoint_returned",
    "token_env_returned"};

inline bool blank(std::string_view text) {
    return zorvel::text::trim(text).empty();
}

// True when the text is present and not blank.
inline bool provided(const std::optional<std::string>& text) {
    return text && !blank(*text);
}

// Where a relay's cloud token goes: the hosted endpoint as checked, the org id, and the
// workspace whose saved settings judged both.
struct HostedRoute {
    std::filesystem::path root{};
    std::string endpoint{};
    std::string org_id{};
};

// Appends the hosted endpoint (held to `daemon_jobs::hosted_endpoint`: one a person saved or a
// loopback one, since the daemon sends a cloud token there) and the org id (held to the
// public-metadata check) to the query.
inline zorvel::Result<HostedRoute> endpoint_and_org(const std::filesystem::path& root,
                                                    const std::string& endpoint,
                                                    const std::string& org,
                                                    daemon_api::Query& query) {
    HostedRoute route{.root = root};
    ZORVEL_TRY_ASSIGN(route.endpoint, daemon_jobs::hosted_endpoint(root, endpoint));
    ZORVEL_TRY_ASSIGN(route.org_id, cloud::desktop_required_public_metadata(org, "org id"));
    query.always("endpoint", route.endpoint).always("org_id", route.org_id);
    return route;
}

// Appends `key` when the cloud token's variable name is given, held first to the workspace's
// one rule for a credential name and the endpoint its value goes to
// (`desktop_optional_credential_env`).
inline zorvel::Result<void> env_name_pair(const HostedRoute& route,
                                          daemon_api::Query& query,
                                          std::string key,
                                          const std::optional<std::string>& text,
                                          std::string_view label) {
    ZORVEL_TRY_ASSIGN(auto name,
                      cloud::desktop_optional_credential_env(
                          route.root,
                          text,
                          zorvel::object_providers::CredentialField::cloud_token,
                          route.endpoint,
                          label));
    if (name)
        query.always(std::move(key), std::move(*name));
    return {};
}

// The decision word a route takes: "approve", "deny" or "cancel", from any case of those or
// their past forms; none for anything else.
inline std::optional<std::string> decision_word(std::string_view text) {
    const std::string word = zorvel::text::ascii_lower(zorvel::text::trim(text));
    if (word == "approve" || word == "approved")
        return "approve";
    if (word == "deny" || word == "denied")
        return "deny";
    if (word == "cancel" || word == "canceled" || word == "cancelled")
        return "cancel";
    return std::nullopt;
}

// A reply that does not read as its record gets the transport's decoding message; refusals
// pass unchanged.
inline zorvel::Result<zorvel::json::OrderedJson>
decoded(zorvel::Result<zorvel::json::OrderedJson> mapped, std::string_view label) {
    if (!mapped && mapped.error().kind() == zorvel::ErrorKind::Json)
        return zorvel::fail(daemon_jobs::reply_decode_error(label));
    return mapped;
}

// The execution outcome as both the execution report and a listed result carry it: shown as
// sent, in this order, then the sync summary, then the agent readiness.
struct CommandOutcome {
    std::string command_kind{};
    std::optional<std::string> project{};
    std::string execution_kind{};
    std::string execution_status{};
    std::optional<bool> setup_ready{};
    std::optional<std::string> setup_readiness_state{};
    std::optional<std::uint64_t> setup_issue_count{};
    std::optional<std::uint64_t> setup_repair_action_count{};
    std::optional<std::uint64_t> setup_version_requirement_count{};
    std::optional<std::uint64_t> setup_version_conflict_count{};
    std::optional<bool> readiness_ready{};
    std::optional<std::string> readiness_state{};
    std::optional<std::uint64_t> readiness_project_count{};
    std::optional<std::uint64_t> readiness_ready_count{};
    std::optional<std::uint64_t> readiness_attention_count{};
    std::optional<std::uint64_t> git_project_count{};
    std::optional<std::uint64_t> git_checked_count{};
    std::optional<std::uint64_t> git_fetched_count{};
    std::optional<std::uint64_t> git_unavailable_count{};
    std::optional<std::uint64_t> git_stale_count{};
    std::optional<std::uint64_t> git_dirty_count{};
    std::optional<std::uint64_t> git_error_count{};
    std::optional<bool> apply_manifest_written{};
    std::optional<std::uint64_t> apply_project_count{};
    std::optional<std::uint64_t> apply_env_contract_count{};
    std::optional<std::uint64_t> apply_policy_rule_count{};
    std::optional<std::uint64_t> apply_default_rule_file_count{};
    std::optional<std::uint64_t> apply_indexed_project_count{};

    bool operator==(const CommandOutcome&) const = default;
};

struct SyncCounts {
    std::optional<bool> sync_snapshot_created{};
    std::optional<bool> sync_base_snapshot_available{};
    std::optional<bool> sync_plan_created{};
    std::optional<std::int64_t> sync_plan_id{};
    std::optional<std::uint64_t> sync_operation_count{};
    std::optional<std::uint64_t> sync_upload_count{};
    std::optional<std::uint64_t> sync_update_count{};
    std::optional<std::uint64_t> sync_delete_count{};
    std::optional<std::uint64_t> sync_snapshot_file_count{};
    std::optional<std::uint64_t> sync_snapshot_skipped_count{};

    bool operator==(const SyncCounts&) const = default;
};

struct AgentReadiness {
    std::optional<bool> agent_ready{};
    std::optional<bool> agent_setup_ready{};
    std::optional<bool> agent_env_ready{};
    std::optional<bool> agent_rules_ready{};
    std::optional<bool> agent_git_ready{};
    std::optional<std::uint64_t> agent_action_count{};
    std::optional<std::uint64_t> agent_setup_repair_action_count{};
    std::optional<std::uint64_t> agent_env_repair_action_count{};

    bool operator==(const AgentReadiness&) const = default;
};

// The parts of a record `R` whose member `outcome` holds the outcome, read and written alike.
template <class R>
constexpr auto outcome_fields() {
    return std::tuple{
        zorvel::fields::field("command_kind", &R::outcome, &CommandOutcome::command_kind),
        zorvel::fields::field("project", &R::outcome, &CommandOutcome::project),
        zorvel::fields::field("execution_kind", &R::outcome, &CommandOutcome::execution_kind),
        zorvel::fields::field("execution_status", &R::outcome, &CommandOutcome::execution_status),
        zorvel::fields::field("setup_ready", &R::outcome, &CommandOutcome::setup_ready),
        zorvel::fields::field(
            "setup_readiness_state", &R::outcome, &CommandOutcome::setup_readiness_state),
        zorvel::fields::field("setup_issue_count", &R::outcome, &CommandOutcome::setup_issue_count),
        zorvel::fields::field(
            "setup_repair_action_count", &R::outcome, &CommandOutcome::setup_repair_action_count),
        zorvel::fields::field("setup_version_requirement_count",
                              &R::outcome,
                              &CommandOutcome::setup_version_requirement_count),
        zorvel::fields::field("setup_version_conflict_count",
                              &R::outcome,
                              &CommandOutcome::setup_version_conflict_count),
        zorvel::fields::field("readiness_ready", &R::outcome, &CommandOutcome::readiness_ready),
        zorvel::fields::field("readiness_state", &R::outcome, &CommandOutcome::readiness_state),
        zorvel::fields::field(
            "readiness_project_count", &R::outcome, &CommandOutcome::readiness_project_count),
        zorvel::fields::field(
            "readiness_ready_count", &R::outcome, &CommandOutcome::readiness_ready_count),
        zorvel::fields::field(
            "readiness_attention_count", &R::outcome, &CommandOutcome::readiness_attention_count),
        zorvel::fields::field("git_project_count", &R::outcome, &CommandOutcome::git_project_count),
        zorvel::fields::field("git_checked_count", &R::outcome, &CommandOutcome::git_checked_count),
        zorvel::fields::field("git_fetched_count", &R::outcome, &CommandOutcome::git_fetched_count),
        zorvel::fields::field(
            "git_unavailable_count", &R::outcome, &CommandOutcome::git_unavailable_count),
        zorvel::fields::field("git_stale_count", &R::outcome, &CommandOutcome::git_stale_count),
        zorvel::fields::field("git_dirty_count", &R::outcome, &CommandOutcome::git_dirty_count),
        zorvel::fields::field("git_error_count", &R::outcome, &CommandOutcome::git_error_count),
        zorvel::fields::field(
            "apply_manifest_written", &R::outcome, &CommandOutcome::apply_manifest_written),
        zorvel::fields::field(
            "apply_project_count", &R::outcome, &CommandOutcome::apply_project_count),
        zorvel::fields::field(
            "apply_env_contract_count", &R::outcome, &CommandOutcome::apply_env_contract_count),
        zorvel::fields::field(
            "apply_policy_rule_count", &R::outcome, &CommandOutcome::apply_policy_rule_count),
        zorvel::fields::field("apply_default_rule_file_count",
                              &R::outcome,
                              &CommandOutcome::apply_default_rule_file_count),
        zorvel::fields::field("apply_indexed_project_count",
                              &R::outcome,
                              &CommandOutcome::apply_indexed_project_count)};
}

template <class R>
constexpr auto sync_fields() {
    return std::tuple{
        zorvel::fields::field(
            "sync_snapshot_created", &R::sync, &SyncCounts::sync_snapshot_created),
        zorvel::fields::field(
            "sync_base_snapshot_available", &R::sync, &SyncCounts::sync_base_snapshot_available),
        zorvel::fields::field("sync_plan_created", &R::sync, &SyncCounts::sync_plan_created),
        zorvel::fields::field("sync_plan_id", &R::sync, &SyncCounts::sync_plan_id),
        zorvel::fields::field("sync_operation_count", &R::sync, &SyncCounts::sync_operation_count),
        zorvel::fields::field("sync_upload_count", &R::sync, &SyncCounts::sync_upload_count),
        zorvel::fields::field("sync_update_count", &R::sync, &SyncCounts::sync_update_count),
        zorvel::fields::field("sync_delete_count", &R::sync, &SyncCounts::sync_delete_count),
        zorvel::fields::field(
            "sync_snapshot_file_count", &R::sync, &SyncCounts::sync_snapshot_file_count),
        zorvel::fields::field(
            "sync_snapshot_skipped_count", &R::sync, &SyncCounts::sync_snapshot_skipped_count)};
}

template <class R>
constexpr auto agent_fields() {
    return std::tuple{
        zorvel::fields::field("agent_ready", &R::agent, &AgentReadiness::agent_ready),
        zorvel::fields::field("agent_setup_ready", &R::agent, &AgentReadiness::agent_setup_ready),
        zorvel::fields::field("agent_env_ready", &R::agent, &AgentReadiness::agent_env_ready),
        zorvel::fields::field("agent_rules_ready", &R::agent, &AgentReadiness::agent_rules_ready),
        zorvel::fields::field("agent_git_ready", &R::agent, &AgentReadiness::agent_git_ready),
        zorvel::fields::field("agent_action_count", &R::agent, &AgentReadiness::agent_action_count),
        zorvel::fields::field("agent_setup_repair_action_count",
                              &R::agent,
                              &AgentReadiness::agent_setup_repair_action_count),
        zorvel::fields::field("agent_env_repair_action_count",
                              &R::agent,
                              &AgentReadiness::agent_env_repair_action_count)};
}

// The env leases a report names: the ids themselves are dropped, the count shown is the larger
// of the stated `env_lease_count` and the number of ids.
struct LeaseSummary {
    std::vector<std::string> ids{};
    std::uint64_t stated_count = 0;
    std::uint64_t key_count = 0;
    bool policy_verified = false;

    [[nodiscard]] std::uint64_t count() const {
        return std::max(stated_count, static_cast<std::uint64_t>(ids.size()));
    }

    bool operator==(const LeaseSummary&) const = default;
};

// The reader's parts of a record `R` whose member `leases` holds them; each absent is none.
template <class R>
constexpr auto lease_read_fields() {
    namespace fields = zorvel::fields;
    return std::tuple{
        fields::or_default(fields::field("env_lease_ids", &R::leases, &LeaseSummary::ids)),
        fields::or_default(
            fields::field("env_lease_count", &R::leases, &LeaseSummary::stated_count)),
        fields::or_default(
            fields::field("env_lease_key_count", &R::leases, &LeaseSummary::key_count)),
        fields::or_default(fields::field(
            "env_lease_policy_verified", &R::leases, &LeaseSummary::policy_verified))};
}

// An action the page may take on a command or a direct transfer, as the daemon sends it: the
// members both kinds hold, ahead of each kind's own flags.
struct DaemonAction {
    std::string code{};
    std::string label{};
    std::string decision{};
    std::string cli_command{};
    std::string daemon_method{};
    std::string daemon_path{};
    bool mutates_remote_state = false;
    bool requires_user_approval = false;

    bool operator==(const DaemonAction&) const = default;
};

// The parts of a record `R` whose member `action` holds the action, in reply order.
template <class R>
constexpr auto action_fields() {
    namespace fields = zorvel::fields;
    using A = DaemonAction;
    return std::tuple{
        fields::field("code", &R::action, &A::code),
        fields::field("label", &R::action, &A::label),
        fields::field("decision", &R::action, &A::decision),
        fields::field("cli_command", &R::action, &A::cli_command),
        fields::field("daemon_method", &R::action, &A::daemon_method),
        fields::field("daemon_path", &R::action, &A::daemon_path),
        fields::field("mutates_remote_state", &R::action, &A::mutates_remote_state),
        fields::field("requires_user_approval", &R::action, &A::requires_user_approval)};
}

// A relayed reply's closing flags around the kind's own (`own`): the daemon token's, the raw
// response, then the disclosure flags, the endpoint and the token env, none of which leaves.
template <class... Own>
constexpr auto relay_closing(Own... own) {
    namespace fields = zorvel::fields;
    return std::tuple{larkspan::desktop::detail::k_token_flags,
                      fields::constant("raw_response_returned", false),
                      own...,
                      fields::nothing_returned(),
                      fields::constant("endpoint_returned", false),
                      fields::constant("token_env_returned", false)};
}

// A member kept as the daemon sent it, read on by its own reader once judged.
inline zorvel::Result<zorvel::json::Json> as_sent(const zorvel::json::Json& value) {
    return value;
}

// The kept member, or the reader's "missing field" error when it was absent or null.
inline zorvel::Result<zorvel::json::Json>
required_member(const std::optional<zorvel::json::Json>& value, std::string_view key) {
    if (!value)
        return zorvel::fail(zorvel::ZorvelError::json("missing field `" + std::string(key) + "`"));
    return *value;
}

} // namespace larkspan::desktop::remote_commands::detail
