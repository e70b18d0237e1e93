/*
 * Holds the fixed lists of event kinds and their categories, and turns a caller's filter text into
 * the kinds to select. The tables are compile-time constants, and the lookups hand out views of
 * them. `expand_event_filters` ties the parts together: it normalizes both inputs, replaces each
 * category by its kinds and merges these with the kinds named directly. The catalog writer
 * describes the same tables as JSON, so what callers are told and what the filter accepts come
 * from one source.
 */
#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <set>

namespace zorvel::activity {
namespace {
// Categories may overlap. The four vault pull kinds are also listed under `k_env` and the four
// project hydration kinds under `k_git`, so a change to one of those names has to be made in each
// list. The array size is part of the type: an entry too many doesn't compile, but one too few
// leaves an empty name at the end.
constexpr std::array<std::string_view, 10> k_agent = {
    "agent_handoff_requested",
    "agent_prepare_requested",
    "cloud_vault_pull_approved",
    "cloud_vault_pull_denied",
    "cloud_vault_pull_fulfilled",
    "cloud_vault_pull_requested",
    "project_hydration_approved",
    "project_hydration_denied",
    "project_hydration_fulfilled",
    "project_hydration_requested",
};
constexpr std::array<std::string_view, 2> k_device = {
    "device_registered",
    "device_revoked",
};
// The `cloud_vault_pull_` kinds are shared with `k_agent`; the other kinds here belong to this
// category alone.
constexpr std::array<std::string_view, 19> k_env = {
    "cloud_vault_blob_pulled",
    "cloud_vault_blob_pushed",
    "cloud_vault_blob_rewrapped",
    "cloud_vault_pull_approved",
    "cloud_vault_pull_denied",
    "cloud_vault_pull_fulfilled",
    "cloud_vault_pull_requested",
    "env_run_audit_pruned",
    "env_run_blocked",
    "env_run_injected",
    "env_run_secret_read_failed",
    "env_setup_applied",
    "hosted_vault_key_enrolled",
    "hosted_vault_recipient_set_approved",
    "local_vault_set",
    "secret_lease_created",
    "secret_lease_requested",
    "secret_lease_revoked",
    "secret_leases_session_revoked",
};
// `project_hydrated` is listed only here, while the four `project_hydration_` kinds are in
// `k_agent` as well.
constexpr std::array<std::string_view, 7> k_git = {
    "git_prefetch_completed",
    "git_prefetch_failed",
    "project_hydrated",
    "project_hydration_approved",
    "project_hydration_denied",
    "project_hydration_fulfilled",
    "project_hydration_requested",
};
constexpr std::array<std::string_view, 2> k_policy = {
    "cloud_policy_audit_pruned",
    "cloud_policy_repair_requested",
};
constexpr std::array<std::string_view, 1> k_rules = {
    "rules_local_env_repair_requested",
};
constexpr std::array<std::string_view, 4> k_setup = {
    "setup_bootstrap_command_executed",
    "setup_bootstrap_step_completed",
    "setup_package_manager_pinned",
    "setup_version_verified",
};
// Contains all 15 kinds of `k_upload` and 8 more, for daemon jobs, conflicts, sync operations and
// canceled plans. Filtering by both categories therefore selects no more than filtering by this
// one.
constexpr std::array<std::string_view, 23> k_sync = {
    "cloud_object_placeholders_refreshed",
    "cloud_object_placeholders_refresh_failed",
    "daemon_job_status_changed",
    "provider_presign_issued",
    "staged_object_part_claimed",
    "staged_object_part_completed",
    "staged_object_part_failed",
    "staged_object_part_lease_refreshed",
    "staged_object_part_recovered",
    "staged_object_part_retried",
    "staged_object_parts_planned",
    "sync_conflict_detected",
    "sync_conflict_resolved",
    "sync_now_completed",
    "sync_now_failed",
    "sync_operation_claimed",
    "sync_operation_lease_refreshed",
    "sync_operation_object_staged",
    "sync_operation_recovered",
    "sync_plan_canceled",
    "upload_session_aborted",
    "upload_session_completed",
    "upload_session_created",
};
// A subset of `k_sync`. A kind added here has to be added there too if that is to stay true.
constexpr std::array<std::string_view, 15> k_upload = {
    "cloud_object_placeholders_refreshed",
    "cloud_object_placeholders_refresh_failed",
    "provider_presign_issued",
    "sync_now_completed",
    "sync_now_failed",
    "staged_object_part_claimed",
    "staged_object_part_completed",
    "staged_object_part_failed",
    "staged_object_part_lease_refreshed",
    "staged_object_part_recovered",
    "staged_object_part_retried",
    "staged_object_parts_planned",
    "upload_session_aborted",
    "upload_session_completed",
    "upload_session_created",
};
constexpr std::array<std::string_view, 15> k_vfs = {
    "vfs_availability_intent_cleared",
    "vfs_hydration_lease_consumed",
    "vfs_hydration_lease_created",
    "vfs_hydration_lease_revoked",
    "vfs_hydration_leases_session_revoked",
    "vfs_native_operation_canceled",
    "vfs_native_operation_claimed",
    "vfs_native_operation_completed",
    "vfs_native_operation_failed",
    "vfs_native_operation_lease_refreshed",
    "vfs_native_operation_recovered",
    "vfs_native_operation_retried",
    "vfs_native_operations_staged",
    "vfs_path_marked_evictable",
    "vfs_path_pinned",
};
constexpr std::array<std::string_view, 4> k_workspace = {
    "file_changed",
    "file_watch_error",
    "state_index_repaired",
    "workspace_indexed",
};
constexpr std::array<std::string_view, 3> k_worktree = {
    "worktree_session_blocked",
    "worktree_session_cleaned",
    "worktree_session_created",
};

// Pairs each name with a view of its array. The names must be lower case, because
// `expand_event_filters` lowers the caller's text before comparing. The order here is also the
// order in the JSON catalog, in the error message and in the categories found for a kind.
constexpr std::array k_categories = {
    EventCategory{"agent", k_agent},
    EventCategory{"device", k_device},
    EventCategory{"env", k_env},
    EventCategory{"git", k_git},
    EventCategory{"policy", k_policy},
    EventCategory{"rules", k_rules},
    EventCategory{"setup", k_setup},
    EventCategory{"sync", k_sync},
    EventCategory{"upload", k_upload},
    EventCategory{"vfs", k_vfs},
    EventCategory{"workspace", k_workspace},
    EventCategory{"worktree", k_worktree},
};

// Each kind once, however many categories list it: the category arrays hold 105 entries, 23 of
// them repeats, which leaves these 82. Nothing at compile time ties this list to the arrays, so a
// new kind needs an entry here and in at least one category. The order is not strictly
// alphabetical, so a binary search over it would miss entries.
constexpr std::array<std::string_view, 82> k_event_kinds = {
    "agent_handoff_requested",
    "agent_prepare_requested",
    "cloud_policy_audit_pruned",
    "cloud_policy_repair_requested",
    "cloud_object_placeholders_refreshed",
    "cloud_object_placeholders_refresh_failed",
    "cloud_vault_blob_pulled",
    "cloud_vault_blob_pushed",
    "cloud_vault_blob_rewrapped",
    "cloud_vault_pull_approved",
    "cloud_vault_pull_denied",
    "cloud_vault_pull_fulfilled",
    "cloud_vault_pull_requested",
    "device_registered",
    "device_revoked",
    "daemon_job_status_changed",
    "env_run_audit_pruned",
    "env_run_blocked",
    "env_run_injected",
    "env_run_secret_read_failed",
    "env_setup_applied",
    "file_changed",
    "file_watch_error",
    "git_prefetch_completed",
    "git_prefetch_failed",
    "hosted_vault_key_enrolled",
    "hosted_vault_recipient_set_approved",
    "local_vault_set",
    "project_hydrated",
    "project_hydration_approved",
    "project_hydration_denied",
    "project_hydration_fulfilled",
    "project_hydration_requested",
    "provider_presign_issued",
    "rules_local_env_repair_requested",
    "secret_lease_created",
    "secret_lease_requested",
    "secret_lease_revoked",
    "secret_leases_session_revoked",
    "setup_bootstrap_command_executed",
    "setup_bootstrap_step_completed",
    "setup_package_manager_pinned",
    "setup_version_verified",
    "state_index_repaired",
    "staged_object_part_claimed",
    "staged_object_part_completed",
    "staged_object_part_failed",
    "staged_object_part_lease_refreshed",
    "staged_object_part_recovered",
    "staged_object_part_retried",
    "staged_object_parts_planned",
    "sync_conflict_detected",
    "sync_conflict_resolved",
    "sync_now_completed",
    "sync_now_failed",
    "sync_operation_claimed",
    "sync_operation_lease_refreshed",
    "sync_operation_object_staged",
    "sync_operation_recovered",
    "sync_plan_canceled",
    "upload_session_aborted",
    "upload_session_completed",
    "upload_session_created",
    "vfs_availability_intent_cleared",
    "vfs_hydration_lease_consumed",
    "vfs_hydration_lease_created",
    "vfs_hydration_lease_revoked",
    "vfs_hydration_leases_session_revoked",
    "vfs_native_operation_canceled",
    "vfs_native_operation_claimed",
    "vfs_native_operation_completed",
    "vfs_native_operation_failed",
    "vfs_native_operation_lease_refreshed",
    "vfs_native_operation_recovered",
    "vfs_native_operation_retried",
    "vfs_native_operations_staged",
    "vfs_path_marked_evictable",
    "vfs_path_pinned",
    "workspace_indexed",
    "worktree_session_blocked",
    "worktree_session_cleaned",
    "worktree_session_created",
};

} // namespace

// The view refers to constants that live as long as the program, so callers may keep it.
std::span<const EventCategory> event_categories() {
    return k_categories;
}

std::span<const std::string_view> event_kinds() {
    return k_event_kinds;
}

namespace {

// Makes owned strings from the views, for the fields that write kinds as a JSON list.
std::vector<std::string> kind_names(std::span<const std::string_view> kinds) {
    return {kinds.begin(), kinds.end()};
}

// The count is computed from the list when written, so the two can't disagree.
constexpr auto k_category_fields = std::tuple{
    fields::field("name", &EventCategory::name),
    fields::computed(
        "kind_count",
        [](const EventCategory& c) { return static_cast<std::uint64_t>(c.kinds.size()); }),
    fields::computed("kinds", [](const EventCategory& c) { return kind_names(c.kinds); })};

// Joins the two tables into one object, since the field writer works on the members of a single
// value. It holds views only and owns nothing.
struct Catalog {
    std::span<const std::string_view> event_kinds;
    std::span<const EventCategory> categories;
};

constexpr auto k_catalog_fields = std::tuple{
    fields::computed(
        "category_count",
        [](const Catalog& c) { return static_cast<std::uint64_t>(c.categories.size()); }),
    fields::computed(
        "event_kind_count",
        [](const Catalog& c) { return static_cast<std::uint64_t>(c.event_kinds.size()); }),
    fields::computed("event_kinds", [](const Catalog& c) { return kind_names(c.event_kinds); }),
    fields::computed("categories", [](const Catalog& c) {
        // The copied entries are small, as each still points to its constant array of kinds.
        return fields::write_each(
            std::vector<EventCategory>(c.categories.begin(), c.categories.end()),
            k_category_fields);
    })};

} // namespace

zorvel::json::OrderedJson event_filter_category_catalog() {
    return fields::write(Catalog{.event_kinds = k_event_kinds, .categories = k_categories},
                         k_catalog_fields);
}

// Splits each value at commas, trims the pieces, drops empty ones and returns the rest sorted and
// without duplicates. {"b, a", "a,,"} gives {"a", "b"}. Letter case is kept, so "Env" and "env"
// stay two values here.
std::vector<std::string> normalize_event_filter_values(const std::vector<std::string>& values) {
    std::set<std::string> pieces;
    for (const auto& value : values) {
        std::string_view rest = value;
        while (true) {
            auto comma = rest.find(',');
            // Without a comma `find` gives `npos`, and `substr(0, npos)` then takes all that is
            // left, so the last piece needs no code of its own.
            auto piece = text::trim(rest.substr(0, comma));
            if (!piece.empty())
                pieces.emplace(piece);
            if (comma == std::string_view::npos)
                break;
            // Steps over the comma as well. After a trailing comma `rest` is empty, and one more
            // turn adds nothing and ends the loop.
            rest.remove_prefix(comma + 1);
        }
    }
    std::vector<std::string> out;
    for (auto& piece : pieces) {
        // The cut comes after sorting, so the values kept are the first in byte order and not the
        // first that were given.
        if (out.size() == k_max_filter_values)
            break;
        out.push_back(piece);
    }
    return out;
}

// Compares exactly, so the caller must have trimmed and lowered the name. An empty optional means
// an unknown category.
std::optional<std::span<const std::string_view>>
event_filter_category_kinds(std::string_view category) {
    for (const auto& entry : k_categories)
        if (entry.name == category)
            return entry.kinds;
    return std::nullopt;
}

std::vector<std::string_view> event_filter_categories_for_kind(std::string_view kind) {
    std::vector<std::string_view> out;
    for (const auto& entry : k_categories)
        for (auto listed : entry.kinds)
            if (listed == kind) {
                out.push_back(entry.name);
                // Leaves only the inner loop, as a kind can be in several categories.
                // "sync_now_failed" gives "sync" and "upload".
                break;
            }
    return out;
}

// Kinds are taken as written, without a check against the catalog, whereas an unknown category
// fails the whole call. A kind that is named directly and also comes from a category appears once,
// because both go into the same set.
Result<StateEventFilters> expand_event_filters(const std::vector<std::string>& kinds,
                                               const std::vector<std::string>& categories) {
    std::set<std::string> kind_set;
    for (auto& kind : normalize_event_filter_values(kinds))
        kind_set.insert(std::move(kind));
    std::set<std::string> category_set;
    for (auto name : normalize_event_filter_values(categories)) {
        // Changes ASCII letters only and doesn't depend on the locale. Since this follows
        // normalization, "Env,env" passes through the loop twice, and the sets merge the results.
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        auto listed = event_filter_category_kinds(name);
        if (!listed) {
            std::string expected;
            // The expected names are read from the table, so the message follows any change to the
            // categories.
            for (const auto& entry : k_categories) {
                if (!expected.empty())
                    expected += ", ";
                expected += entry.name;
            }
            return fail(ZorvelError::invalid_command("unknown event category `"
                                                     + secrets::shown_text(name)
                                                     + "`; expected one of: " + expected));
        }
        for (auto kind : *listed)
            kind_set.emplace(kind);
        // The name is moved only after its last use. `listed` views the constant table and not
        // `name`, so it isn't affected.
        category_set.insert(std::move(name));
    }
    // The limit is applied again because categories can add many kinds to those already cut by
    // normalization. The set is sorted, so the first kinds in byte order are kept.
    StateEventFilters filters;
    for (const auto& kind : kind_set) {
        if (filters.kinds.size() == k_max_filter_values)
            break;
        filters.kinds.push_back(kind);
    }
    // The categories are returned in lower case, sorted and without duplicates, next to the kinds
    // they were expanded into.
    filters.categories.assign(category_set.begin(), category_set.end());
    return filters;
}

} // namespace zorvel::activity
