/*
 * Builds the desktop overview for one workspace root and writes it as JSON. Small builder
 * functions turn core reports into tile structs, and compile-time field lists decide which members
 * of a tile or row are shown and how. The tiles share one state handle, which may be null when
 * there is no local state, and the project rows loaded for one tile feed the readiness tile. Most
 * failures end the whole overview, but readiness and cloud sync failures become warnings. Commands
 * and error texts pass through redaction before they are shown.
 */
#include <zorvel/activity/agent_inbox.hpp>
#include <zorvel/activity/audit.hpp>
#include <zorvel/activity/daemon_job_summary.hpp>
#include <zorvel/activity/sync_now_status.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/state/lease_clock.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/workspace/status.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>
#include <larkspan/desktop/support/urgency.hpp>

namespace larkspan::desktop {

namespace fs = std::filesystem;
namespace fields = zorvel::fields;
using zorvel::json::OrderedJson;
using zorvel::state::LocalState;

namespace {

bool metadata_readable(const fs::path& path) {
    std::error_code error;
    // The error-code overload keeps a failed lookup from throwing. A path that cannot be examined,
    // for example because a parent folder denies access, therefore counts as not there. Links are
    // followed, so a dangling link is false as well.
    return fs::exists(fs::status(path, error));
}

using zorvel::readiness::ProjectReadinessOverview;

// The two flags of a row that is metadata whatever its source carried.
// Why a headline's check could not be made, as the core screened it, through the desktop's
// redaction rule; none when the headline needs no cause.
std::optional<std::string>
headline_reason(const zorvel::readiness::ReadinessStatusSummary& verdict) {
    // An empty reason is treated like none, so a row does not show a blank cause.
    if (!verdict.reason || verdict.reason->empty())
        return std::nullopt;
    return redact_error_text(*verdict.reason);
}

// The row's urgency, the order of the tile and its attention count all come from this one
// function, which keeps them in agreement.
Urgency urgency_of(const ProjectReadinessOverview& project) {
    return project_urgency(project.ready, project.readiness.state);
}

// What both of a project's readiness rows begin with.
constexpr auto k_headline_fields = std::tuple{
    fields::field("project", &ProjectReadinessOverview::project),
    fields::field("ready", &ProjectReadinessOverview::ready),
    fields::computed("urgency",
                     [](const ProjectReadinessOverview& p) { return urgency_name(urgency_of(p)); }),
    fields::field("readiness_state",
                  &ProjectReadinessOverview::readiness,
                  &zorvel::readiness::ReadinessStatusSummary::state),
    fields::field("headline",
                  &ProjectReadinessOverview::readiness,
                  &zorvel::readiness::ReadinessStatusSummary::headline),
    fields::field("reason", &ProjectReadinessOverview::readiness, headline_reason)};

// The short row: the shared headline fields and the blocker count, without setup details.
constexpr auto k_project_health_fields =
    std::tuple{k_headline_fields,
               fields::field("blocker_count", &ProjectReadinessOverview::blocker_count),
               fields::nothing_returned()};

// The full row. It starts from the same headline list as the short one, so a headline field added
// there appears in both.
constexpr auto k_top_project_fields =
    std::tuple{k_headline_fields,
               fields::computed("javascript_package_manager_intent",
                                [](const ProjectReadinessOverview& p) {
                                    return desktop_javascript_package_manager_intent(
                                        p.javascript_package_manager_intent);
                                }),
               fields::field("setup_ready", &ProjectReadinessOverview::setup_ready),
               fields::field("env_contract_exists", &ProjectReadinessOverview::env_contract_exists),
               fields::field("env_ready", &ProjectReadinessOverview::env_ready),
               fields::field("vault_ready", &ProjectReadinessOverview::vault_ready),
               fields::field("git_ready", &ProjectReadinessOverview::git_ready),
               fields::field("blocker_count", &ProjectReadinessOverview::blocker_count),
               fields::field("next_actions", &ProjectReadinessOverview::next_actions),
               fields::field("setup_tool_unavailable_count",
                             &ProjectReadinessOverview::setup_tool_unavailable_count),
               fields::computed("setup_tools",
                                [](const ProjectReadinessOverview& p) {
                                    // Starts as an array so that a project without tool checks
                                    // shows an empty list, not null.
                                    OrderedJson tools = OrderedJson::array();
                                    for (const auto& check : p.setup_tool_checks)
                                        tools.push_back(desktop_setup_tool_summary(check));
                                    return tools;
                                }),
               fields::computed("setup_action_groups", [](const ProjectReadinessOverview& p) {
                   // A group whose summary comes back empty is left out, so this list can be
                   // shorter than the project's own.
                   OrderedJson groups = OrderedJson::array();
                   for (const auto& group : p.setup_action_groups)
                       if (auto summary = desktop_setup_action_group_summary(group))
                           groups.push_back(std::move(*summary));
                   return groups;
               })};

// Gives a name and count pair real members, which the field list below needs to point at.
struct StateCount {
    std::string name;
    std::uint64_t count = 0;
};

constexpr auto k_state_count_fields = std::tuple{fields::field("name", &StateCount::name),
                                                 fields::field("count", &StateCount::count)};

// A default tile is the unavailable one: all counts zero and no projects. The project pointers are
// borrowed from the readiness overview the tile was built from, so the tile must be written out
// before that overview is destroyed.
struct ReadinessTile {
    bool available = false;
    std::uint64_t ready_count = 0;
    std::uint64_t attention_count = 0;
    std::uint64_t vault_attention_count = 0;
    std::uint64_t vault_missing_count = 0;
    std::uint64_t placeholder_entry_count = 0;
    std::uint64_t setup_tool_unavailable_count = 0;
    std::uint64_t setup_version_requirement_count = 0;
    std::vector<StateCount> readiness_state_counts;
    // The urgent first, each kind in the index's order.
    std::vector<const ProjectReadinessOverview*> projects;
};

// Each project by `list`, in the tile's order.
template <class List>
OrderedJson project_rows(const ReadinessTile& t, const List& list) {
    // Both project lists of the tile come through here, so they hold the same projects in the same
    // order and differ just in their fields.
    OrderedJson rows = OrderedJson::array();
    for (const auto* project : t.projects)
        rows.push_back(fields::write(*project, list));
    return rows;
}

// The two project lists are computed from the one pointer list while writing, so the tile does not
// store finished rows.
constexpr auto k_readiness_tile_fields = std::tuple{
    fields::field("available", &ReadinessTile::available),
    fields::field("ready_count", &ReadinessTile::ready_count),
    fields::field("attention_count", &ReadinessTile::attention_count),
    fields::field("vault_attention_count", &ReadinessTile::vault_attention_count),
    fields::field("vault_missing_count", &ReadinessTile::vault_missing_count),
    fields::field("placeholder_entry_count", &ReadinessTile::placeholder_entry_count),
    fields::field("setup_tool_unavailable_count", &ReadinessTile::setup_tool_unavailable_count),
    fields::field("setup_version_requirement_count",
                  &ReadinessTile::setup_version_requirement_count),
    fields::nested(
        "readiness_state_counts", &ReadinessTile::readiness_state_counts, k_state_count_fields),
    // Every project gets its full row: each panel counts from the same list, and one that
    // shows fewer rows says how many more there are.
    fields::computed(
        "project_health",
        [](const ReadinessTile& t) { return project_rows(t, k_project_health_fields); }),
    fields::computed("top_projects",
                     [](const ReadinessTile& t) { return project_rows(t, k_top_project_fields); })};

// The result points into `o`, so passing a temporary and keeping the tile would leave dangling
// pointers.
ReadinessTile readiness_tile(const zorvel::readiness::WorkspaceReadinessOverview& o) {
    ReadinessTile r;
    r.available = true;
    // Only the urgent count as needing attention (advice about setup metadata is a lower kind
    // that every plain repository may carry).
    r.projects = urgent_first(o.projects, urgency_of);
    // Counted from urgency here, unlike the ready and vault counts, which are copied from the
    // core. With urgencies now, later and now, the count is 2.
    r.attention_count = static_cast<std::uint64_t>(
        std::count_if(r.projects.begin(), r.projects.end(), [](const auto* p) {
            return urgency_of(*p) == Urgency::now;
        }));
    r.ready_count = o.ready_count;
    r.vault_attention_count = o.vault_attention_count;
    r.vault_missing_count = o.vault_missing_count;
    r.placeholder_entry_count = o.placeholder_entry_count;
    // Summed over all projects in the workspace. A project with two tool checks carrying 2 and 1
    // version requirements adds 3, whether or not the tools are available.
    for (const auto& project : o.projects) {
        r.setup_tool_unavailable_count += project.setup_tool_unavailable_count;
        for (const auto& check : project.setup_tool_checks)
            r.setup_version_requirement_count += check.version_requirements.size();
    }
    for (const auto& [name, count] : o.readiness_state_counts)
        r.readiness_state_counts.push_back(StateCount{name, count});
    return r;
}

// The command as `redacted_command_label` shows it; none for a blank one.
std::optional<std::string> shown_command(const std::optional<std::string>& command) {
    // A missing command and a blank one both lead to an empty label, and so to none.
    std::string label = command ? redacted_command_label(*command) : "";
    if (label.empty())
        return std::nullopt;
    return label;
}

using zorvel::activity::StateEnvRunAuditEvent;

// A recorded count wins over the list of ids, even when it is 0. A count of 3 with no ids gives 3;
// no count with two ids gives 2.
std::uint64_t lease_count(const StateEnvRunAuditEvent& e) {
    return e.secret_lease_count.value_or(e.secret_lease_ids.size());
}

// The same rule for cloud leases: the recorded count first, then the number of ids.
std::uint64_t cloud_lease_count(const StateEnvRunAuditEvent& e) {
    return e.cloud_env_lease_count.value_or(e.cloud_env_lease_ids.size());
}

// The event row shows how many variables and leases were involved, not the variable names or lease
// ids. The command goes through `shown_command`, so it is redacted and shortened like the command
// of a lease.
constexpr auto k_recent_env_run_fields = std::tuple{
    fields::field("id", &StateEnvRunAuditEvent::id),
    fields::field("kind", &StateEnvRunAuditEvent::kind),
    fields::field("project", &StateEnvRunAuditEvent::project),
    fields::field("env_command", &StateEnvRunAuditEvent::env_command, shown_command),
    fields::computed("variable_count",
                     [](const StateEnvRunAuditEvent& e) { return e.variables.size(); }),
    fields::field("injected_count", &StateEnvRunAuditEvent::injected_count),
    fields::field("injected_secret_count", &StateEnvRunAuditEvent::injected_secret_count),
    fields::field("missing_count", &StateEnvRunAuditEvent::missing_count),
    fields::computed("local_secret_lease_count", lease_count),
    fields::computed("cloud_env_lease_count", cloud_lease_count),
    fields::computed(
        "cloud_env_lease_key_count",
        [](const StateEnvRunAuditEvent& e) { return e.cloud_env_lease_key_count.value_or(0); }),
    fields::field("cloud_env_lease_policy_verified",
                  &StateEnvRunAuditEvent::cloud_env_lease_policy_verified),
    fields::field("created_at", &StateEnvRunAuditEvent::created_at)};

// The lease figures come from active leases and the recent figures from a limited set of audit
// events, so the two groups need not add up to each other. The optional times stay empty when
// there is no lease or no event.
struct SecretAccessTile {
    bool state_exists = false;
    std::uint64_t active_local_lease_count = 0;
    std::uint64_t active_unscoped_local_lease_count = 0;
    std::uint64_t active_local_lease_expiring_soon_count = 0;
    std::optional<std::int64_t> next_local_lease_expires_at;
    std::uint64_t recent_env_run_count = 0;
    std::uint64_t recent_env_injected_count = 0;
    std::uint64_t recent_env_blocked_count = 0;
    std::uint64_t recent_env_secret_read_failure_count = 0;
    std::uint64_t recent_local_secret_lease_count = 0;
    std::uint64_t recent_cloud_env_lease_count = 0;
    std::uint64_t recent_cloud_env_lease_key_count = 0;
    std::uint64_t cloud_policy_verified_count = 0;
    std::optional<std::int64_t> latest_env_run_at;
    std::vector<StateEnvRunAuditEvent> recent_events;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

constexpr auto k_secret_access_tile_fields = std::tuple{
    fields::field("state_exists", &SecretAccessTile::state_exists),
    fields::field("active_local_lease_count", &SecretAccessTile::active_local_lease_count),
    fields::field("active_unscoped_local_lease_count",
                  &SecretAccessTile::active_unscoped_local_lease_count),
    fields::field("active_local_lease_expiring_soon_count",
                  &SecretAccessTile::active_local_lease_expiring_soon_count),
    fields::field("next_local_lease_expires_at", &SecretAccessTile::next_local_lease_expires_at),
    fields::field("recent_env_run_count", &SecretAccessTile::recent_env_run_count),
    fields::field("recent_env_injected_count", &SecretAccessTile::recent_env_injected_count),
    fields::field("recent_env_blocked_count", &SecretAccessTile::recent_env_blocked_count),
    fields::field("recent_env_secret_read_failure_count",
                  &SecretAccessTile::recent_env_secret_read_failure_count),
    fields::field("recent_local_secret_lease_count",
                  &SecretAccessTile::recent_local_secret_lease_count),
    fields::field("recent_cloud_env_lease_count", &SecretAccessTile::recent_cloud_env_lease_count),
    fields::field("recent_cloud_env_lease_key_count",
                  &SecretAccessTile::recent_cloud_env_lease_key_count),
    fields::field("cloud_policy_verified_count", &SecretAccessTile::cloud_policy_verified_count),
    fields::field("latest_env_run_at", &SecretAccessTile::latest_env_run_at),
    fields::nested("recent_events", &SecretAccessTile::recent_events, k_recent_env_run_fields),
    fields::disclosure_flags<SecretAccessTile>()};

// With no state, both lists stay empty and the tile comes out with zero counts, empty times and
// `state_exists` false. A failed read of leases or audit events is returned as an error, so it
// cannot pass for an empty tile.
zorvel::Result<SecretAccessTile> secret_access_tile(LocalState* state) {
    std::vector<zorvel::state::StateSecretLease> leases;
    zorvel::activity::StateEnvRunAuditReport audit;
    if (state) {
        ZORVEL_TRY_ASSIGN(leases, state->list_secret_leases(zorvel::state::LeaseSelection::Active));
        ZORVEL_TRY_ASSIGN(audit, zorvel::activity::env_run_audit_events(*state, std::nullopt, 20));
    }
    SecretAccessTile s;
    s.state_exists = state != nullptr;
    s.active_local_lease_count = leases.size();
    // The clock is read once, so all leases are judged against the same moment.
    const std::int64_t now = zorvel::clock::unix_timestamp();
    for (const auto& lease : leases) {
        // A lease without a device id counts as unscoped.
        s.active_unscoped_local_lease_count += lease.device_id ? 0 : 1;
        // Soon means at most 300 seconds from now, the limit included: at time 1000 an expiry of
        // 1300 counts and 1301 does not.
        s.active_local_lease_expiring_soon_count += lease.expires_at <= now + 300 ? 1 : 0;
        auto& next = s.next_local_lease_expires_at;
        // Keeps the smallest expiry so far: 900, 700 and 800 leave 700. The first lease sets it,
        // so no made-up starting value can leak into the tile.
        next = next ? std::min(*next, lease.expires_at) : lease.expires_at;
    }
    // An event of a kind other than these three still adds to the lease and policy counts, but not
    // to the run count made from the three below.
    for (const auto& e : audit.events) {
        s.recent_env_injected_count += e.kind == "env_run_injected" ? 1 : 0;
        s.recent_env_blocked_count += e.kind == "env_run_blocked" ? 1 : 0;
        s.recent_env_secret_read_failure_count += e.kind == "env_run_secret_read_failed" ? 1 : 0;
        s.recent_local_secret_lease_count += lease_count(e);
        s.recent_cloud_env_lease_count += cloud_lease_count(e);
        s.recent_cloud_env_lease_key_count += e.cloud_env_lease_key_count.value_or(0);
        s.cloud_policy_verified_count += e.cloud_env_lease_policy_verified ? 1 : 0;
        // Keeps the first five events for display, in the audit's order, while the counts still
        // cover all events returned.
        if (s.recent_events.size() < 5)
            s.recent_events.push_back(e);
    }
    s.recent_env_run_count = s.recent_env_injected_count + s.recent_env_blocked_count
                             + s.recent_env_secret_read_failure_count;
    // Takes the first event's time whatever its kind, so the result is the latest just as long as
    // the audit lists the newest first.
    if (!audit.events.empty())
        s.latest_env_run_at = audit.events.front().created_at;
    return s;
}

// Configured is unknown (none) only when the settings could not be read.
struct CloudSyncTile {
    std::optional<bool> configured = false;
    std::optional<std::string> provider{};
    std::optional<std::string> bucket{};
    std::optional<std::string> last_status{};
    std::optional<std::int64_t> last_finished_at{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

constexpr auto k_cloud_sync_tile_fields =
    std::tuple{fields::field("configured", &CloudSyncTile::configured),
               fields::field("provider", &CloudSyncTile::provider),
               fields::field("bucket", &CloudSyncTile::bucket),
               fields::field("last_status", &CloudSyncTile::last_status),
               fields::field("last_finished_at", &CloudSyncTile::last_finished_at),
               fields::disclosure_flags<CloudSyncTile>()};

// Configured when the workspace has sync provider settings; the daemon's last sync-now run
// shows from its metadata keys either way.
zorvel::Result<CloudSyncTile> cloud_sync_tile(const fs::path& root, LocalState* state) {
    // A default tile says not configured, which is the right answer when the settings read
    // succeeds but finds none. A read error leaves the function before that answer can be given.
    CloudSyncTile c;
    // Only the provider and bucket are shown: never the endpoint or the variable names.
    ZORVEL_TRY_ASSIGN(const auto settings, zorvel::sync_config::read_sync_provider_config(root));
    if (settings) {
        c.configured = true;
        c.provider = settings->provider;
        c.bucket = settings->bucket;
    }
    // Without state there is no run history, but the provider and bucket found above are still
    // returned.
    if (state == nullptr)
        return c;
    ZORVEL_TRY_ASSIGN(auto finished, state->get_metadata("sync_now.last_finished_at"));
    ZORVEL_TRY_ASSIGN(const auto run, zorvel::activity::sync_now_run_metadata(*state));
    // The status is worked out together with the root and the start time, not shown as the bare
    // stored text.
    c.last_status = daemon_transport::shown_sync_status(root, run.last_status, run.last_started_at);
    if (finished) {
        std::int64_t at = 0;
        const char* end = finished->data() + finished->size();
        const auto parsed = std::from_chars(finished->data(), end, at);
        // Metadata is text, so the time is taken only if the entire text is one number in range.
        // "1700" is accepted; "1700x", an empty text or an overflowing number leaves the time
        // empty without failing the tile.
        if (parsed.ec == std::errc() && parsed.ptr == end && !finished->empty())
            c.last_finished_at = at;
    }
    return c;
}

// The page's lease row, but for `active`, which depends on the time it is read at.
// A lease as the page shows it: its row, and whether it was active when read.
struct ShownLease {
    // A copy of the lease, so the row does not depend on the caller's object staying alive.
    zorvel::state::StateSecretLease lease;
    bool active = false;
};

using Lease = zorvel::state::StateSecretLease;

// The command is the one lease member changed on its way out; `active` comes from the wrapper,
// since the lease itself does not carry it.
constexpr auto k_secret_lease_fields = std::tuple{
    fields::field("id", &ShownLease::lease, &Lease::id),
    fields::field("project", &ShownLease::lease, &Lease::project),
    fields::field("key", &ShownLease::lease, &Lease::key),
    fields::field("device_id", &ShownLease::lease, &Lease::device_id),
    fields::computed("command",
                     [](const ShownLease& shown) { return shown_command(shown.lease.command); }),
    fields::field("session", &ShownLease::lease, &Lease::session),
    fields::field("created_at", &ShownLease::lease, &Lease::created_at),
    fields::field("expires_at", &ShownLease::lease, &Lease::expires_at),
    fields::field("revoked_at", &ShownLease::lease, &Lease::revoked_at),
    fields::field("active", &ShownLease::active)};

// The daemon jobs tile from the overview's handle (the core's summary of a scan).
zorvel::Result<zorvel::activity::StateDaemonJobSummary> jobs_summary(LocalState* state) {
    // One limit serves both the scan and the summary, so the summary reports the limit the scan
    // was really made with.
    constexpr std::uint64_t k_limit = 500;
    // The false flag tells the summary that there was no state, which an empty job list alone
    // could not show.
    if (state == nullptr)
        return zorvel::activity::state_daemon_job_summary_from_jobs(false, k_limit, {});
    ZORVEL_TRY_ASSIGN(auto scan, state->scan_daemon_jobs(k_limit));
    // Jobs the scan could not read are passed on as a count, so they are not silently missing from
    // the summary.
    return zorvel::activity::state_daemon_job_summary_from_jobs(
        true, k_limit, std::move(scan.jobs), scan.unreadable_count);
}

// The activity reports keep the sorted keys the overview has always shown them with.
constexpr auto sorted = [](const auto& report) { return zorvel::json::to_sorted(to_json(report)); };

// The agent and job reports are converted by `sorted`; readiness, secret access and cloud sync
// have already been written as JSON by their own field lists when this one runs.
constexpr auto k_overview_fields = std::tuple{
    fields::field("root", &DesktopOverview::root),
    fields::field("root_exists", &DesktopOverview::root_exists),
    fields::field("workspace_manifest_exists", &DesktopOverview::workspace_manifest_exists),
    fields::field("manifest", &DesktopOverview::manifest),
    fields::field("generated_at", &DesktopOverview::generated_at),
    fields::field("daemon", &DesktopOverview::daemon),
    fields::field("projects", &DesktopOverview::projects),
    fields::field("agents", &DesktopOverview::agents, sorted),
    fields::field("agent_inbox", &DesktopOverview::agent_inbox, sorted),
    fields::field("jobs", &DesktopOverview::jobs, sorted),
    fields::field("readiness", &DesktopOverview::readiness),
    fields::field("secret_access", &DesktopOverview::secret_access),
    fields::field("setup_bootstrap_history", &DesktopOverview::setup_bootstrap_history),
    fields::field("vault_fulfillment_history", &DesktopOverview::vault_fulfillment_history),
    fields::field("cloud_sync", &DesktopOverview::cloud_sync),
    fields::field("warnings", &DesktopOverview::warnings),
    fields::disclosure_flags<DesktopOverview>()};

} // namespace

// Blank input gives an empty label, which `shown_command` turns into none. Otherwise the result is
// either the fixed redaction text or the trimmed command held to a limit of 80.
std::string redacted_command_label(std::string_view command) {
    const std::string trimmed(zorvel::text::trim(command));
    if (trimmed.empty())
        return {};
    // The tests see the full command before it is shortened, so a sensitive part beyond the limit
    // still counts. A hit replaces the whole text, because a partly masked command could still
    // show something; "://" covers URLs, which may carry credentials.
    if (setup_bootstrap_command_looks_sensitive(trimmed)
        || trimmed.find("://") != std::string::npos)
        return "command redacted";
    return clamp_text(trimmed, 80);
}

OrderedJson desktop_secret_lease(const zorvel::state::StateSecretLease& lease, std::int64_t now) {
    // The time comes from the caller, so a list of leases can be judged against one moment instead
    // of one clock reading per row.
    return fields::write(ShownLease{lease, zorvel::state::secret_lease_is_active(lease, now)},
                         k_secret_lease_fields);
}

OrderedJson to_json(const DesktopOverview& o) {
    return fields::write(o, k_overview_fields);
}

// Manifest, state, project, agent, job, secret access and history errors are returned at once and
// no partial overview is given. The sections that may fail on their own are held in a local result
// and turned into a warning.
zorvel::Result<DesktopOverview> desktop_overview_for_root(CommandContext& context) {
    const fs::path& root = context.root();
    DesktopOverview o;
    o.daemon = desktop_overview_daemon_tile(root, o.warnings);

    ZORVEL_TRY_ASSIGN(o.manifest, zorvel::workspace::workspace_manifest_doctor(root));
    // The ending is chosen by the count: 1 gives "entry", 2 gives "entries".
    if (o.manifest.unsafe_remote_count > 0)
        o.warnings.push_back(detail::format_text(
            "Workspace manifest has {} unsafe Git remote entr{}; inspect `zorvel status --json` "
            "before syncing this workspace.",
            o.manifest.unsafe_remote_count,
            o.manifest.unsafe_remote_count == 1 ? "y" : "ies"));

    // Every tile reads the one handle; a failed open fails the overview as each tile's did.
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_read());
    // Filled by the project summary and used again for readiness below, so that call has to come
    // first; an empty list afterwards means there are no projects to check.
    std::vector<zorvel::state::StateProject> rows;
    ZORVEL_TRY_ASSIGN(o.projects, desktop_projects_summary(root, state, rows));
    ZORVEL_TRY_ASSIGN(o.agents, zorvel::activity::agent_approval_summary(context, 500));
    ZORVEL_TRY_ASSIGN(o.agent_inbox, zorvel::activity::agent_approval_inbox(context, 50));
    ZORVEL_TRY_ASSIGN(o.jobs, jobs_summary(state));

    // The unavailable tile is written first and replaced on success. A workspace without projects
    // keeps it without a warning, while a failed computation keeps it and adds one.
    o.readiness = fields::write(ReadinessTile{}, k_readiness_tile_fields);
    if (!rows.empty()) {
        auto readiness = zorvel::readiness::workspace_readiness_overview_with_path_entries(
            root, rows, false, context.path_entries(), state, context.sandbox_record());
        // The readiness result stays alive in this block until the tile is written, which the
        // tile's borrowed project pointers need.
        if (readiness)
            o.readiness = fields::write(readiness_tile(*readiness), k_readiness_tile_fields);
        else
            o.warnings.push_back(
                "workspace readiness could not be computed: "
                + redact_error_text(zorvel::readiness::shown_reason(root, readiness.error())));
    }
    // The struct is kept after writing because its disclosure flags are read again near the end.
    ZORVEL_TRY_ASSIGN(const auto secret_access, secret_access_tile(state));
    o.secret_access = fields::write(secret_access, k_secret_access_tile_fields);
    ZORVEL_TRY_ASSIGN(o.setup_bootstrap_history, setup_bootstrap_history_summary(state));
    ZORVEL_TRY_ASSIGN(o.vault_fulfillment_history, vault_fulfillment_history_summary(state));
    // Settings that cannot be read leave the rest of the overview standing, and are neither
    // configured nor not configured.
    auto cloud_sync = cloud_sync_tile(root, state);
    if (!cloud_sync)
        o.warnings.push_back(
            "cloud sync settings could not be read: "
            + redact_error_text(zorvel::readiness::shown_reason(root, cloud_sync.error())));
    // On failure `configured` is set to none explicitly, since the default of false would claim
    // that there is no provider. The other members stay empty.
    o.cloud_sync =
        fields::write(cloud_sync ? *cloud_sync : CloudSyncTile{.configured = std::nullopt},
                      k_cloud_sync_tile_fields);

    // A file path may hold bytes that are not valid UTF-8, which JSON text cannot carry, so they
    // are replaced rather than failing the overview.
    o.root = zorvel::text::lossy_utf8(root.string());
    o.root_exists = metadata_readable(root);
    o.workspace_manifest_exists =
        metadata_readable(zorvel::workspace::workspace_manifest_path(root));
    // Stamped after the sections have been gathered, so it can be slightly later than the time the
    // leases were judged against.
    o.generated_at = zorvel::clock::unix_timestamp();
    // The flags are combined with "or": one section that reports returned contents or secret
    // values makes the overview report it, and a later false cannot clear it. Comparing with true
    // keeps a null from counting.
    for (const OrderedJson* section : {&o.setup_bootstrap_history, &o.vault_fulfillment_history}) {
        o.file_contents_returned |= (*section)["file_contents_returned"] == true;
        o.secret_values_returned |= (*section)["secret_values_returned"] == true;
    }
    o.file_contents_returned |= secret_access.file_contents_returned;
    o.secret_values_returned |= secret_access.secret_values_returned;
    return o;
}

} // namespace larkspan::desktop
