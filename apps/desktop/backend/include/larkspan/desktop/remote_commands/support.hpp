// What the remote-command operations share: refusals, the secret screen with its label, the
// command id as one path segment and the query texts.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon_jobs/hosted_endpoint.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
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

// The copied text under `key`, or none when it is null or not a string.
inline std::optional<std::string> text_of(const zorvel::json::OrderedJson& out, const char* key) {
    const auto it = out.find(key);
    return it != out.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>())
                                              : std::nullopt;
}

// Screens each copied text of `out` under its label, in the order given; the first text that
// looks secret is the refusal.
inline zorvel::Result<void>
screen_fields(const zorvel::json::OrderedJson& out,
              std::initializer_list<std::pair<const char*, std::string_view>> fields) {
    for (const auto& [key, label] : fields)
        ZORVEL_TRY(screen(text_of(out, key), label));
    return {};
}

using larkspan::desktop::detail::write_false;

// The execution outcome as both the execution report and a listed result carry it, copied
// unchanged in this order: the outcome, the sync summary, then the agent readiness.
inline constexpr std::array<daemon_jobs::FieldSpec, 28> k_outcome_fields = {{
    {"command_kind", daemon_jobs::FieldKind::Text},
    {"project", daemon_jobs::FieldKind::OptText},
    {"execution_kind", daemon_jobs::FieldKind::Text},
    {"execution_status", daemon_jobs::FieldKind::Text},
    {"setup_ready", daemon_jobs::FieldKind::OptBool},
    {"setup_readiness_state", daemon_jobs::FieldKind::OptText},
    {"setup_issue_count", daemon_jobs::FieldKind::OptU64},
    {"setup_repair_action_count", daemon_jobs::FieldKind::OptU64},
    {"setup_version_requirement_count", daemon_jobs::FieldKind::OptU64},
    {"setup_version_conflict_count", daemon_jobs::FieldKind::OptU64},
    {"readiness_ready", daemon_jobs::FieldKind::OptBool},
    {"readiness_state", daemon_jobs::FieldKind::OptText},
    {"readiness_project_count", daemon_jobs::FieldKind::OptU64},
    {"readiness_ready_count", daemon_jobs::FieldKind::OptU64},
    {"readiness_attention_count", daemon_jobs::FieldKind::OptU64},
    {"git_project_count", daemon_jobs::FieldKind::OptU64},
    {"git_checked_count", daemon_jobs::FieldKind::OptU64},
    {"git_fetched_count", daemon_jobs::FieldKind::OptU64},
    {"git_unavailable_count", daemon_jobs::FieldKind::OptU64},
    {"git_stale_count", daemon_jobs::FieldKind::OptU64},
    {"git_dirty_count", daemon_jobs::FieldKind::OptU64},
    {"git_error_count", daemon_jobs::FieldKind::OptU64},
    {"apply_manifest_written", daemon_jobs::FieldKind::OptBool},
    {"apply_project_count", daemon_jobs::FieldKind::OptU64},
    {"apply_env_contract_count", daemon_jobs::FieldKind::OptU64},
    {"apply_policy_rule_count", daemon_jobs::FieldKind::OptU64},
    {"apply_default_rule_file_count", daemon_jobs::FieldKind::OptU64},
    {"apply_indexed_project_count", daemon_jobs::FieldKind::OptU64},
}};

inline constexpr std::array<daemon_jobs::FieldSpec, 10> k_sync_fields = {{
    {"sync_snapshot_created", daemon_jobs::FieldKind::OptBool},
    {"sync_base_snapshot_available", daemon_jobs::FieldKind::OptBool},
    {"sync_plan_created", daemon_jobs::FieldKind::OptBool},
    {"sync_plan_id", daemon_jobs::FieldKind::OptI64},
    {"sync_operation_count", daemon_jobs::FieldKind::OptU64},
    {"sync_upload_count", daemon_jobs::FieldKind::OptU64},
    {"sync_update_count", daemon_jobs::FieldKind::OptU64},
    {"sync_delete_count", daemon_jobs::FieldKind::OptU64},
    {"sync_snapshot_file_count", daemon_jobs::FieldKind::OptU64},
    {"sync_snapshot_skipped_count", daemon_jobs::FieldKind::OptU64},
}};

inline constexpr std::array<daemon_jobs::FieldSpec, 8> k_agent_fields = {{
    {"agent_ready", daemon_jobs::FieldKind::OptBool},
    {"agent_setup_ready", daemon_jobs::FieldKind::OptBool},
    {"agent_env_ready", daemon_jobs::FieldKind::OptBool},
    {"agent_rules_ready", daemon_jobs::FieldKind::OptBool},
    {"agent_git_ready", daemon_jobs::FieldKind::OptBool},
    {"agent_action_count", daemon_jobs::FieldKind::OptU64},
    {"agent_setup_repair_action_count", daemon_jobs::FieldKind::OptU64},
    {"agent_env_repair_action_count", daemon_jobs::FieldKind::OptU64},
}};

// The larger of the stated `env_lease_count` and the number of `env_lease_ids`; the ids
// themselves are dropped.
inline zorvel::Result<std::uint64_t> lease_count(const daemon_jobs::ReplyObject& object) {
    ZORVEL_TRY_ASSIGN(const zorvel::json::Json* ids, object.array_or_empty("env_lease_ids"));
    std::uint64_t listed = 0;
    if (ids != nullptr)
        for (const zorvel::json::Json& id : *ids) {
            if (!id.is_string())
                return zorvel::fail(zorvel::ZorvelError::json("invalid type in `env_lease_ids`"));
            ++listed;
        }
    ZORVEL_TRY_ASSIGN(const std::uint64_t stated, object.u64_or("env_lease_count", 0));
    return std::max(stated, listed);
}

} // namespace larkspan::desktop::remote_commands::detail
