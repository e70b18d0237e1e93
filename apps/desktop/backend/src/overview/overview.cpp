#include <zorvel/activity/agent_inbox.hpp>
#include <zorvel/activity/audit.hpp>
#include <zorvel/activity/daemon_job_summary.hpp>
#include <zorvel/activity/sync_now_status.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/state/lease_clock.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/workspace/indexed_projects.hpp>
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/workspace/status.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>
#include <larkspan/desktop/support/urgency.hpp>

namespace larkspan::desktop {

namespace fs = std::filesystem;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::state::LocalState;

namespace {

bool metadata_readable(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

OrderedJson ordered(const Json& value) {
    return OrderedJson::parse(value.dump());
}

// A probe that failed: its words for the tile's detail and its reason for the tile's state.
void health_failed(OrderedJson& d, const zorvel::ZorvelError& error) {
    d["healthy"] = false;
    d["health_error"] = redact_error_text(error.message());
    d["health_failure"] = std::string(zorvel::failure_reason_name(error.reason()));
}

// A daemon that answers its health probe may still refuse this workspace's token (rotated,
// or its file gone): the token is read, and tried once on a route every daemon serves.
void check_token(OrderedJson& d,
                 const fs::path& root,
                 const zorvel::daemon::DaemonEndpointMetadata& m) {
    namespace core = zorvel::daemon;
    if (!m.auth_required)
        return;
    auto token = core::endpoint_token(root, m);
    if (!token) {
        health_failed(d, token.error());
        return;
    }
    core::DaemonQuery query;
    query.add("limit", "1");
    auto tried = core::fetch_text(
        core::DaemonTarget{.endpoint = m.endpoint, .token = std::move(*token), .pid = m.pid},
        core::request_for(core::routes::k_jobs,
                          query.after(std::string(core::routes::k_jobs.path)),
                          daemon_api::k_health.limit));
    // Only a refusal of the token says anything here: an older daemon without the route, or
    // a slow answer, leaves the probe's verdict as it was.
    if (!tried && tried.error().reason() == zorvel::FailureReason::daemon_token_refused)
        health_failed(d, daemon_transport::desktop_request_failure(tried.error(), "token check"));
}

OrderedJson daemon_section(const fs::path& root, std::vector<std::string>& warnings) {
    namespace core = zorvel::daemon;
    OrderedJson d = OrderedJson::object();
    d["endpoint_configured"] = false;
    d["endpoint"] = nullptr;
    d["auth_required"] = nullptr;
    d["pid"] = nullptr;
    d["started_at"] = nullptr;
    d["health_checked"] = false;
    d["healthy"] = nullptr;
    d["root_matches"] = nullptr;
    d["health_service"] = nullptr;
    d["health_status"] = nullptr;
    d["health_version"] = nullptr;
    d["health_error"] = nullptr;
    d["health_failure"] = nullptr;
    d["token_path_returned"] = false;
    d["token_value_returned"] = false;
    auto metadata = daemon_transport::read_daemon_endpoint_metadata(root);
    if (!metadata) {
        warnings.push_back(
            "daemon endpoint metadata could not be read: "
            + redact_error_text(zorvel::readiness::shown_reason(root, metadata.error())));
        // The file is there but not usable: the tile says why, not "not configured" alone.
        d["health_failure"] = std::string(zorvel::failure_reason_name(metadata.error().reason()));
        return d;
    }
    if (!*metadata)
        return d;
    const auto& m = **metadata;
    d["endpoint_configured"] = true;
    d["endpoint"] = m.endpoint;
    d["auth_required"] = m.auth_required;
    d["pid"] = m.pid;
    d["started_at"] = m.started_at;
    d["health_checked"] = true;
    d["healthy"] = false;
    // No bearer token goes with the health probe, and its status is not looked at: any body
    // that reads as the health reply counts.
    const auto& health = daemon_api::k_health;
    auto reply = core::exchange(
        core::DaemonTarget{.endpoint = m.endpoint, .token = std::nullopt, .pid = m.pid},
        core::DaemonRequest{.method = health.method,
                            .target = std::string(health.path),
                            .limit = health.limit,
                            .send_token = false});
    if (!reply) {
        health_failed(d, daemon_transport::desktop_request_failure(reply.error(), "health"));
        return d;
    }
    auto parsed = zorvel::json::parse(reply->body);
    const Json* body = parsed ? &*parsed : nullptr;
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (body == nullptr || !body->is_object() || !body->contains(key)
            || !(*body)[key].is_string())
            return std::nullopt;
        return (*body)[key].get<std::string>();
    };
    const auto service = text("service"), status = text("status"), version = text("version"),
               served = text("root");
    if (!service || !status || !version || !served) {
        // A reply that is not the health record fails by its status when it has one.
        const bool refused = reply->status < 200 || reply->status > 299;
        health_failed(d,
                      zorvel::ZorvelError::peer(
                          "daemon health returned invalid JSON: "
                              + (parsed ? std::string("missing or invalid health fields")
                                        : parsed.error().text()),
                          refused ? core::status_reason(reply->status)
                                  : zorvel::FailureReason::daemon_reply_invalid));
        return d;
    }
    const bool matches = daemon_transport::daemon_health_root_matches(root, *served);
    d["healthy"] = *service == "zorveld" && *status == "ok" && matches;
    d["root_matches"] = matches;
    d["health_service"] = *service;
    d["health_status"] = *status;
    d["health_version"] = *version;
    if (!matches)
        d["health_failure"] =
            std::string(zorvel::failure_reason_name(zorvel::FailureReason::daemon_other_workspace));
    else if (d["healthy"] == true)
        check_token(d, root, m);
    return d;
}

zorvel::Result<OrderedJson> projects_section(const fs::path& root,
                                             std::vector<zorvel::state::StateProject>& rows) {
    OrderedJson p = OrderedJson::object();
    ZORVEL_TRY_ASSIGN(auto state, LocalState::open_read_only(root));
    std::uint64_t dirty = 0, unknown = 0, missing = 0, defaults = 0;
    OrderedJson list = OrderedJson::array();
    if (state) {
        ZORVEL_TRY_ASSIGN(rows, zorvel::state::list_projects(*state));
        zorvel::workspace::mark_missing_projects(root, rows);
    }
    for (const auto& row : rows) {
        const bool exists = zorvel::workspace::indexed_project_present(root, row.path);
        dirty += row.dirty == std::optional<bool>(true) ? 1 : 0;
        unknown += row.dirty ? 0 : 1;
        missing += exists ? 0 : 1;
        defaults += row.default_branch ? 1 : 0;
        OrderedJson project = OrderedJson::object();
        project["path"] = row.path;
        project["branch"] = zorvel::json::optional_json(row.branch);
        project["default_branch"] = zorvel::json::optional_json(row.default_branch);
        // An unread status is passed on as unknown with its reason, never as clean.
        project["dirty"] = zorvel::json::optional_json(row.dirty);
        project["status_reason"] = zorvel::json::optional_json(row.status_reason);
        project["path_exists"] = exists;
        list.push_back(std::move(project));
    }
    p["state_exists"] = state.has_value();
    p["indexed_count"] = rows.size();
    p["dirty_count"] = dirty;
    p["unknown_status_count"] = unknown;
    p["missing_path_count"] = missing;
    p["default_branch_count"] = defaults;
    p["projects"] = std::move(list);
    return p;
}

OrderedJson empty_readiness() {
    OrderedJson r = OrderedJson::object();
    r["available"] = false;
    for (const char* key : {"ready_count",
                            "attention_count",
                            "vault_attention_count",
                            "vault_missing_count",
                            "placeholder_entry_count",
                            "setup_tool_unavailable_count",
                            "setup_version_requirement_count"})
        r[key] = 0;
    r["readiness_state_counts"] = OrderedJson::array();
    r["project_health"] = OrderedJson::array();
    r["top_projects"] = OrderedJson::array();
    return r;
}

// Why a headline's check could not be made, as the core screened it, through the desktop's
// redaction rule; null when the headline needs no cause.
OrderedJson headline_reason(const zorvel::readiness::ReadinessStatusSummary& verdict) {
    if (!verdict.reason || verdict.reason->empty())
        return nullptr;
    return redact_error_text(*verdict.reason);
}

OrderedJson readiness_section(const zorvel::readiness::WorkspaceReadinessOverview& o) {
    OrderedJson r = empty_readiness();
    r["available"] = true;
    // The urgent first, each kind in the index's order; only they count as needing attention
    // (advice about setup metadata is a lower kind that every plain repository may carry).
    const auto urgency = [](const zorvel::readiness::ProjectReadinessOverview& project) {
        return project_urgency(project.ready, project.readiness.state);
    };
    const auto ordered = urgent_first(o.projects, urgency);
    const auto urgent = std::count_if(
        ordered.begin(), ordered.end(), [&](const auto* p) { return urgency(*p) == Urgency::now; });
    r["ready_count"] = o.ready_count;
    r["attention_count"] = static_cast<std::uint64_t>(urgent);
    r["vault_attention_count"] = o.vault_attention_count;
    r["vault_missing_count"] = o.vault_missing_count;
    r["placeholder_entry_count"] = o.placeholder_entry_count;
    std::uint64_t unavailable = 0, requirements = 0;
    for (const auto& project : o.projects) {
        unavailable += project.setup_tool_unavailable_count;
        for (const auto& check : project.setup_tool_checks)
            requirements += check.version_requirements.size();
    }
    r["setup_tool_unavailable_count"] = unavailable;
    r["setup_version_requirement_count"] = requirements;
    for (const auto& [name, count] : o.readiness_state_counts)
        r["readiness_state_counts"].push_back(OrderedJson{{"name", name}, {"count", count}});
    // Every project gets its full row: each panel counts from the same list, and one that
    // shows fewer rows says how many more there are.
    for (const auto* entry : ordered) {
        const auto& project = *entry;
        const std::string_view kind = urgency_name(urgency(project));
        OrderedJson health = OrderedJson::object();
        health["project"] = project.project;
        health["ready"] = project.ready;
        health["urgency"] = kind;
        health["readiness_state"] = project.readiness.state;
        health["headline"] = project.readiness.headline;
        health["reason"] = headline_reason(project.readiness);
        health["blocker_count"] = project.blocker_count;
        health["file_contents_returned"] = false;
        health["secret_values_returned"] = false;
        r["project_health"].push_back(health);
        OrderedJson top = OrderedJson::object();
        top["project"] = project.project;
        top["ready"] = project.ready;
        top["urgency"] = kind;
        top["readiness_state"] = project.readiness.state;
        top["headline"] = project.readiness.headline;
        top["reason"] = headline_reason(project.readiness);
        top["javascript_package_manager_intent"] =
            desktop_javascript_package_manager_intent(project.javascript_package_manager_intent);
        top["setup_ready"] = project.setup_ready;
        top["env_contract_exists"] = project.env_contract_exists;
        top["env_ready"] = project.env_ready;
        top["vault_ready"] = project.vault_ready;
        top["git_ready"] = project.git_ready;
        top["blocker_count"] = project.blocker_count;
        top["next_actions"] = project.next_actions;
        top["setup_tool_unavailable_count"] = project.setup_tool_unavailable_count;
        top["setup_tools"] = OrderedJson::array();
        for (const auto& check : project.setup_tool_checks)
            top["setup_tools"].push_back(desktop_setup_tool_summary(check));
        top["setup_action_groups"] = OrderedJson::array();
        for (const auto& group : project.setup_action_groups)
            if (auto summary = desktop_setup_action_group_summary(group))
                top["setup_action_groups"].push_back(std::move(*summary));
        r["top_projects"].push_back(std::move(top));
    }
    return r;
}

std::uint64_t lease_count(const zorvel::activity::StateEnvRunAuditEvent& e) {
    return e.secret_lease_count.value_or(e.secret_lease_ids.size());
}

std::uint64_t cloud_lease_count(const zorvel::activity::StateEnvRunAuditEvent& e) {
    return e.cloud_env_lease_count.value_or(e.cloud_env_lease_ids.size());
}

zorvel::Result<OrderedJson> secret_access_section(const fs::path& root) {
    OrderedJson s = OrderedJson::object();
    ZORVEL_TRY_ASSIGN(auto state, LocalState::open_read_only(root));
    std::vector<zorvel::state::StateSecretLease> leases;
    zorvel::activity::StateEnvRunAuditReport audit;
    if (state) {
        ZORVEL_TRY_ASSIGN(leases, state->list_secret_leases(zorvel::state::LeaseSelection::Active));
        ZORVEL_TRY_ASSIGN(audit, zorvel::activity::env_run_audit_events(*state, std::nullopt, 20));
    }
    const std::int64_t now = zorvel::clock::unix_timestamp();
    std::uint64_t unscoped = 0, soon = 0;
    std::optional<std::int64_t> next;
    for (const auto& lease : leases) {
        unscoped += lease.device_id ? 0 : 1;
        soon += lease.expires_at <= now + 300 ? 1 : 0;
        next = next ? std::min(*next, lease.expires_at) : lease.expires_at;
    }
    std::uint64_t injected = 0, blocked = 0, failed = 0, local = 0, cloud = 0, keys = 0,
                  verified = 0;
    OrderedJson recent = OrderedJson::array();
    for (const auto& e : audit.events) {
        injected += e.kind == "env_run_injected" ? 1 : 0;
        blocked += e.kind == "env_run_blocked" ? 1 : 0;
        failed += e.kind == "env_run_secret_read_failed" ? 1 : 0;
        local += lease_count(e);
        cloud += cloud_lease_count(e);
        keys += e.cloud_env_lease_key_count.value_or(0);
        verified += e.cloud_env_lease_policy_verified ? 1 : 0;
        if (recent.size() >= 5)
            continue;
        OrderedJson row = OrderedJson::object();
        row["id"] = e.id;
        row["kind"] = e.kind;
        row["project"] = zorvel::json::optional_json(e.project);
        const std::string label = e.env_command ? redacted_command_label(*e.env_command) : "";
        row["env_command"] = label.empty() ? OrderedJson(nullptr) : OrderedJson(label);
        row["variable_count"] = e.variables.size();
        row["injected_count"] = zorvel::json::optional_json(e.injected_count);
        row["injected_secret_count"] = zorvel::json::optional_json(e.injected_secret_count);
        row["missing_count"] = zorvel::json::optional_json(e.missing_count);
        row["local_secret_lease_count"] = lease_count(e);
        row["cloud_env_lease_count"] = cloud_lease_count(e);
        row["cloud_env_lease_key_count"] = e.cloud_env_lease_key_count.value_or(0);
        row["cloud_env_lease_policy_verified"] = e.cloud_env_lease_policy_verified;
        row["created_at"] = e.created_at;
        recent.push_back(std::move(row));
    }
    s["state_exists"] = state.has_value();
    s["active_local_lease_count"] = leases.size();
    s["active_unscoped_local_lease_count"] = unscoped;
    s["active_local_lease_expiring_soon_count"] = soon;
    s["next_local_lease_expires_at"] = zorvel::json::optional_json(next);
    s["recent_env_run_count"] = injected + blocked + failed;
    s["recent_env_injected_count"] = injected;
    s["recent_env_blocked_count"] = blocked;
    s["recent_env_secret_read_failure_count"] = failed;
    s["recent_local_secret_lease_count"] = local;
    s["recent_cloud_env_lease_count"] = cloud;
    s["recent_cloud_env_lease_key_count"] = keys;
    s["cloud_policy_verified_count"] = verified;
    s["latest_env_run_at"] =
        audit.events.empty() ? OrderedJson(nullptr) : OrderedJson(audit.events.front().created_at);
    s["recent_events"] = std::move(recent);
    s["file_contents_returned"] = false;
    s["secret_values_returned"] = false;
    return s;
}

// Configured when the workspace has sync provider settings; the daemon's last sync-now run
// shows from its metadata keys either way.
zorvel::Result<OrderedJson> cloud_sync_section(const fs::path& root) {
    OrderedJson c = OrderedJson::object();
    c["configured"] = false;
    c["provider"] = nullptr;
    c["bucket"] = nullptr;
    c["last_status"] = nullptr;
    c["last_finished_at"] = nullptr;
    c["file_contents_returned"] = false;
    c["secret_values_returned"] = false;
    // Only the provider and bucket are shown: never the endpoint or the variable names.
    ZORVEL_TRY_ASSIGN(const auto settings, zorvel::sync_config::read_sync_provider_config(root));
    if (settings) {
        c["configured"] = true;
        c["provider"] = settings->provider;
        c["bucket"] = settings->bucket;
    }
    ZORVEL_TRY_ASSIGN(auto state, LocalState::open_read_only(root));
    if (!state)
        return c;
    ZORVEL_TRY_ASSIGN(auto finished, state->get_metadata("sync_now.last_finished_at"));
    ZORVEL_TRY_ASSIGN(const auto run, zorvel::activity::sync_now_run_metadata(*state));
    if (const auto status =
            daemon_transport::shown_sync_status(root, run.last_status, run.last_started_at))
        c["last_status"] = *status;
    if (finished) {
        std::int64_t at = 0;
        const char* end = finished->data() + finished->size();
        const auto parsed = std::from_chars(finished->data(), end, at);
        if (parsed.ec == std::errc() && parsed.ptr == end && !finished->empty())
            c["last_finished_at"] = at;
    }
    return c;
}

} // namespace

std::string redacted_command_label(std::string_view command) {
    const std::string trimmed(zorvel::text::trim(command));
    if (trimmed.empty())
        return {};
    if (setup_bootstrap_command_looks_sensitive(trimmed)
        || trimmed.find("://") != std::string::npos)
        return "command redacted";
    return clamp_text(trimmed, 80);
}

OrderedJson desktop_secret_lease(const zorvel::state::StateSecretLease& lease, std::int64_t now) {
    const std::string label = lease.command ? redacted_command_label(*lease.command) : "";
    OrderedJson row = OrderedJson::object();
    row["id"] = lease.id;
    row["project"] = lease.project;
    row["key"] = lease.key;
    row["device_id"] = zorvel::json::optional_json(lease.device_id);
    row["command"] = label.empty() ? OrderedJson(nullptr) : OrderedJson(label);
    row["session"] = zorvel::json::optional_json(lease.session);
    row["created_at"] = lease.created_at;
    row["expires_at"] = lease.expires_at;
    row["revoked_at"] = zorvel::json::optional_json(lease.revoked_at);
    row["active"] = zorvel::state::secret_lease_is_active(lease, now);
    return row;
}

OrderedJson to_json(const DesktopOverview& o) {
    OrderedJson r = OrderedJson::object();
    r["root"] = o.root;
    r["root_exists"] = o.root_exists;
    r["workspace_manifest_exists"] = o.workspace_manifest_exists;
    r["manifest"] = o.manifest;
    r["generated_at"] = o.generated_at;
    r["daemon"] = o.daemon;
    r["projects"] = o.projects;
    r["agents"] = o.agents;
    r["agent_inbox"] = o.agent_inbox;
    r["jobs"] = o.jobs;
    r["readiness"] = o.readiness;
    r["secret_access"] = o.secret_access;
    r["setup_bootstrap_history"] = o.setup_bootstrap_history;
    r["vault_fulfillment_history"] = o.vault_fulfillment_history;
    r["cloud_sync"] = o.cloud_sync;
    r["warnings"] = o.warnings;
    r["file_contents_returned"] = o.file_contents_returned;
    r["secret_values_returned"] = o.secret_values_returned;
    return r;
}

zorvel::Result<DesktopOverview> desktop_overview_for_root(const fs::path& root) {
    DesktopOverview o;
    o.daemon = daemon_section(root, o.warnings);

    ZORVEL_TRY_ASSIGN(auto manifest, zorvel::workspace::workspace_manifest_doctor(root));
    if (manifest.unsafe_remote_count > 0)
        o.warnings.push_back(detail::format_text(
            "Workspace manifest has {} unsafe Git remote entr{}; inspect `zorvel status --json` "
            "before syncing this workspace.",
            manifest.unsafe_remote_count,
            manifest.unsafe_remote_count == 1 ? "y" : "ies"));
    o.manifest = manifest;

    std::vector<zorvel::state::StateProject> rows;
    ZORVEL_TRY_ASSIGN(o.projects, projects_section(root, rows));
    ZORVEL_TRY_ASSIGN(auto agents, zorvel::activity::agent_approval_summary(root, 500));
    o.agents = ordered(zorvel::activity::to_json(agents));
    ZORVEL_TRY_ASSIGN(auto inbox, zorvel::activity::agent_approval_inbox(root, 50));
    o.agent_inbox = ordered(zorvel::activity::to_json(inbox));
    ZORVEL_TRY_ASSIGN(auto jobs, zorvel::activity::daemon_jobs_summary(root, 500));
    o.jobs = ordered(zorvel::activity::to_json(jobs));

    o.readiness = empty_readiness();
    if (!rows.empty()) {
        auto readiness = zorvel::readiness::workspace_readiness_overview(root, rows, false);
        if (readiness)
            o.readiness = readiness_section(*readiness);
        else
            o.warnings.push_back(
                "workspace readiness could not be computed: "
                + redact_error_text(zorvel::readiness::shown_reason(root, readiness.error())));
    }
    ZORVEL_TRY_ASSIGN(o.secret_access, secret_access_section(root));
    ZORVEL_TRY_ASSIGN(o.setup_bootstrap_history, setup_bootstrap_history_summary(root));
    ZORVEL_TRY_ASSIGN(o.vault_fulfillment_history, vault_fulfillment_history_summary(root));
    // Settings that cannot be read leave the rest of the overview standing, and are neither
    // configured nor not configured.
    if (auto cloud_sync = cloud_sync_section(root)) {
        o.cloud_sync = std::move(*cloud_sync);
    } else {
        o.cloud_sync = OrderedJson::object();
        o.cloud_sync["configured"] = nullptr;
        o.cloud_sync["provider"] = nullptr;
        o.cloud_sync["bucket"] = nullptr;
        o.cloud_sync["last_status"] = nullptr;
        o.cloud_sync["last_finished_at"] = nullptr;
        o.cloud_sync["file_contents_returned"] = false;
        o.cloud_sync["secret_values_returned"] = false;
        o.warnings.push_back("cloud sync settings could not be read: "
                             + redact_error_text(zorvel::readiness::shown_reason(
                                 root, cloud_sync.error())));
    }

    o.root = zorvel::text::lossy_utf8(root.string());
    o.root_exists = metadata_readable(root);
    o.workspace_manifest_exists =
        metadata_readable(zorvel::workspace::workspace_manifest_path(root));
    o.generated_at = zorvel::clock::unix_timestamp();
    for (const OrderedJson* section :
         {&o.setup_bootstrap_history, &o.secret_access, &o.vault_fulfillment_history}) {
        o.file_contents_returned |= (*section)["file_contents_returned"] == true;
        o.secret_values_returned |= (*section)["secret_values_returned"] == true;
    }
    return o;
}

} // namespace larkspan::desktop
