#include <zorvel/state/lease_clock.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <limits>

namespace zorvel::state {

namespace {

constexpr std::string_view k_kind = "hydration lease";

// Open (neither revoked nor consumed) and live by the clock, with now as `now_parameter`.
std::string open_live_lease_sql(std::string_view now_parameter) {
    return "revoked_at IS NULL AND consumed_at IS NULL AND "
           + live_lease_sql(now_parameter, k_max_hydration_lease_ttl);
}

constexpr auto k_lease_columns =
    std::tuple{column("id", &StateVfsHydrationLease::id),
               column("path", &StateVfsHydrationLease::path),
               column("source", &StateVfsHydrationLease::source),
               column("provider", &StateVfsHydrationLease::provider),
               column("size", &StateVfsHydrationLease::size),
               column("sha256", &StateVfsHydrationLease::sha256),
               column("bucket", &StateVfsHydrationLease::bucket),
               column("object_key", &StateVfsHydrationLease::object_key),
               column("requested_by", &StateVfsHydrationLease::requested_by),
               column("device_id", &StateVfsHydrationLease::device_id),
               column("session", &StateVfsHydrationLease::session),
               column("created_at", &StateVfsHydrationLease::created_at),
               column("expires_at", &StateVfsHydrationLease::expires_at),
               column("revoked_at", &StateVfsHydrationLease::revoked_at),
               column("consumed_at", &StateVfsHydrationLease::consumed_at)};

Result<std::vector<StateVfsHydrationLease>> collect_leases(Statement& query) {
    return read_rows<StateVfsHydrationLease>(query, k_lease_columns);
}

constexpr auto k_state_vfs_hydration_lease_fields =
    std::tuple{fields::field("id", &StateVfsHydrationLease::id),
               fields::field("path", &StateVfsHydrationLease::path),
               fields::field("source", &StateVfsHydrationLease::source),
               fields::field("provider", &StateVfsHydrationLease::provider),
               fields::field("size", &StateVfsHydrationLease::size),
               fields::field("sha256", &StateVfsHydrationLease::sha256),
               fields::field("bucket", &StateVfsHydrationLease::bucket),
               fields::field("object_key", &StateVfsHydrationLease::object_key),
               fields::field("requested_by", &StateVfsHydrationLease::requested_by),
               fields::field("device_id", &StateVfsHydrationLease::device_id),
               fields::field("session", &StateVfsHydrationLease::session),
               fields::field("created_at", &StateVfsHydrationLease::created_at),
               fields::field("expires_at", &StateVfsHydrationLease::expires_at),
               fields::field("revoked_at", &StateVfsHydrationLease::revoked_at),
               fields::field("consumed_at", &StateVfsHydrationLease::consumed_at),
               fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const StateVfsHydrationLease& lease) {
    return fields::write(lease, k_state_vfs_hydration_lease_fields);
}

json::OrderedJson to_json(const std::vector<StateVfsHydrationLease>& leases) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& lease : leases)
        out.push_back(to_json(lease));
    return out;
}

Result<StateVfsHydrationLease>
LocalState::create_vfs_hydration_lease(const VfsHydrationPlan& plan,
                                       const std::optional<std::string>& requested_by,
                                       const std::optional<std::string>& device_id,
                                       const std::optional<std::string>& session,
                                       std::int64_t ttl_seconds) {
    ZORVEL_TRY_ASSIGN(
        auto leases,
        create_vfs_hydration_leases(
            std::vector<VfsHydrationPlan>{plan}, requested_by, device_id, session, ttl_seconds));
    return std::move(leases.front());
}

Result<std::vector<StateVfsHydrationLease>>
LocalState::create_vfs_hydration_leases(const std::vector<VfsHydrationPlan>& plans,
                                        const std::optional<std::string>& requested_by,
                                        const std::optional<std::string>& device_id,
                                        const std::optional<std::string>& session,
                                        std::int64_t ttl_seconds) {
    for (const auto& plan : plans)
        if (!plan.requires_download_lease)
            return fail(
                ZorvelError::invalid_command("hydration plan does not require a download lease"));
    if (device_id) {
        ZORVEL_TRY(validate_device_id(*device_id));
        ZORVEL_TRY(validate_lease_metadata_field(k_kind, "device_id", *device_id));
    }
    if (requested_by)
        ZORVEL_TRY(validate_lease_metadata_field(k_kind, "requested_by", *requested_by));
    if (session)
        ZORVEL_TRY(validate_lease_metadata_field(k_kind, "session", *session));
    // The revocation check, the row and its event share one write transaction, so a
    // device revoked in between cannot slip through and no row stands without its event.
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db_));
    if (device_id) {
        ZORVEL_TRY_ASSIGN(const bool revoked, device_is_revoked(*device_id));
        if (revoked)
            return fail(ZorvelError::invalid_command("device `" + *device_id + "` is revoked"));
    }
    const auto now = unix_timestamp();
    const auto ttl = std::clamp(ttl_seconds, k_min_hydration_lease_ttl, k_max_hydration_lease_ttl);
    // Revoking by session compares trimmed text, so the stored text is trimmed as well.
    std::optional<std::string> stored_session;
    if (session)
        stored_session = std::string(text::trim(*session));
    std::vector<StateVfsHydrationLease> out;
    out.reserve(plans.size());
    for (const auto& plan : plans) {
        std::optional<std::string> bucket;
        if (plan.bucket) {
            ZORVEL_TRY_ASSIGN(auto sanitized,
                              sanitize_provider_metadata(*plan.bucket, "hydration bucket"));
            bucket = std::move(sanitized);
        }
        std::optional<std::string> object_key;
        if (plan.object_key) {
            ZORVEL_TRY_ASSIGN(auto sanitized, sanitize_object_key(*plan.object_key));
            object_key = std::move(sanitized);
        }
        StateVfsHydrationLease lease{.id = 0,
                                     .path = plan.path,
                                     .source = plan.source,
                                     .provider = plan.provider,
                                     .size = plan.size,
                                     .sha256 = plan.sha256,
                                     .bucket = bucket,
                                     .object_key = object_key,
                                     .requested_by = requested_by,
                                     .device_id = device_id,
                                     .session = stored_session,
                                     .created_at = now,
                                     .expires_at = now + ttl};
        ZORVEL_TRY_ASSIGN(
            auto insert,
            Statement::prepare(
                db_,
                "INSERT INTO vfs_hydration_leases(path, source, provider, size, sha256, "
                "bucket, object_key, requested_by, device_id, session, created_at, "
                "expires_at, revoked_at, consumed_at)\n"
                "    VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL, NULL)"));
        ZORVEL_TRY(insert.bind_text(1, lease.path));
        ZORVEL_TRY(insert.bind_text(2, lease.source));
        ZORVEL_TRY(insert.bind_text(3, lease.provider));
        std::optional<std::int64_t> size;
        if (plan.size)
            size = static_cast<std::int64_t>(
                std::min<std::uint64_t>(*plan.size, std::numeric_limits<std::int64_t>::max()));
        ZORVEL_TRY(insert.bind_optional_int64(4, size));
        ZORVEL_TRY(insert.bind_optional_text(5, optional_view(lease.sha256)));
        ZORVEL_TRY(insert.bind_optional_text(6, optional_view(lease.bucket)));
        ZORVEL_TRY(insert.bind_optional_text(7, optional_view(lease.object_key)));
        ZORVEL_TRY(insert.bind_optional_text(8, optional_view(lease.requested_by)));
        ZORVEL_TRY(insert.bind_optional_text(9, optional_view(lease.device_id)));
        ZORVEL_TRY(insert.bind_optional_text(10, optional_view(lease.session)));
        ZORVEL_TRY(insert.bind_int64(11, lease.created_at));
        ZORVEL_TRY(insert.bind_int64(12, lease.expires_at));
        ZORVEL_TRY(insert.run());
        lease.id = db_.last_insert_rowid();

        json::Json detail = {
            {"id", lease.id},
            {"path", lease.path},
            {"source", lease.source},
            {"provider", lease.provider},
            {"size", json::optional_json<json::Json>(plan.size)},
            {"sha256_present", lease.sha256.has_value()},
            {"bucket_present", lease.bucket.has_value()},
            {"object_key_present", lease.object_key.has_value()},
            {"requested_by", json::optional_json(requested_by)},
            {"device_id", json::optional_json(device_id)},
            {"session", json::optional_json(stored_session)},
            {"expires_at", lease.expires_at},
            {"file_contents_returned", false},
            {"secret_values_returned", false},
        };
        ZORVEL_TRY(
            record_event_tx(tx, "vfs_hydration_lease_created", lease.path, std::move(detail), now));
        out.push_back(std::move(lease));
    }
    ZORVEL_TRY(tx.commit());
    return out;
}

Result<std::optional<StateVfsHydrationLease>>
LocalState::consume_vfs_hydration_lease(const VfsHydrationLeaseUse& use) {
    ZORVEL_TRY_ASSIGN(auto consumed,
                      consume_vfs_hydration_leases(std::vector<VfsHydrationLeaseUse>{use}));
    return std::move(consumed.front());
}

Result<std::vector<std::optional<StateVfsHydrationLease>>>
LocalState::consume_vfs_hydration_leases(const std::vector<VfsHydrationLeaseUse>& uses) {
    const auto now = unix_timestamp();
    // The one way to consume: a single conditional update, so it succeeds at most once.
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db_));
    std::vector<bool> taken;
    taken.reserve(uses.size());
    for (const auto& use : uses) {
        ZORVEL_TRY_ASSIGN(auto update,
                          Statement::prepare(db_,
                                             "UPDATE vfs_hydration_leases SET consumed_at = ?1\n"
                                             "    WHERE id = ?2 AND path = ?3 AND "
                                                 + open_live_lease_sql("?1")));
        ZORVEL_TRY(update.bind_int64(1, now));
        ZORVEL_TRY(update.bind_int64(2, use.id));
        ZORVEL_TRY(update.bind_text(3, use.path));
        ZORVEL_TRY(update.run());
        taken.push_back(db_.changes() != 0);
        if (!taken.back())
            continue;
        json::Json detail = {
            {"id", use.id},
            {"path", use.path},
            {"provider", use.provider},
            {"object_path", use.object_path},
            {"size", use.size},
            {"sha256_present", !use.sha256.empty()},
            {"consumed_at", now},
            {"file_contents_returned", false},
            {"secret_values_returned", false},
        };
        ZORVEL_TRY(
            record_event_tx(tx, "vfs_hydration_lease_consumed", use.path, std::move(detail), now));
    }
    ZORVEL_TRY(tx.commit());
    std::vector<std::optional<StateVfsHydrationLease>> out;
    out.reserve(uses.size());
    for (std::size_t i = 0; i < uses.size(); ++i) {
        if (!taken[i]) {
            out.emplace_back();
            continue;
        }
        ZORVEL_TRY_ASSIGN(auto lease, vfs_hydration_lease_by_id(uses[i].id));
        out.push_back(std::move(lease));
    }
    return out;
}

Result<bool> LocalState::revoke_vfs_hydration_lease(std::int64_t id) {
    const auto now = unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db_));
    ZORVEL_TRY_ASSIGN(
        auto update,
        Statement::prepare(db_,
                           "UPDATE vfs_hydration_leases SET revoked_at = ?1\n"
                           "    WHERE id = ?2 AND revoked_at IS NULL AND consumed_at IS NULL"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_int64(2, id));
    ZORVEL_TRY(update.run());
    if (db_.changes() == 0)
        return false;
    json::Json detail = {{"id", id},
                         {"revoked_at", now},
                         {"file_contents_returned", false},
                         {"secret_values_returned", false}};
    ZORVEL_TRY(record_event_tx(
        tx, "vfs_hydration_lease_revoked", std::to_string(id), std::move(detail), now));
    ZORVEL_TRY(tx.commit());
    return true;
}

Result<std::uint64_t>
LocalState::revoke_vfs_hydration_leases_for_session(std::string_view session,
                                                    const std::optional<std::string>& device_id) {
    const std::string trimmed(text::trim(session));
    if (trimmed.empty())
        return fail(ZorvelError::invalid_command("hydration lease session must not be empty"));
    const auto now = unix_timestamp();
    const std::string sql = std::string("UPDATE vfs_hydration_leases SET revoked_at = ?1\n"
                                        "    WHERE session = ?2 AND revoked_at IS NULL "
                                        "AND consumed_at IS NULL")
                            + (device_id ? " AND device_id = ?3" : "");
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db_));
    ZORVEL_TRY_ASSIGN(auto update, Statement::prepare(db_, sql));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_text(2, trimmed));
    if (device_id)
        ZORVEL_TRY(update.bind_text(3, *device_id));
    ZORVEL_TRY(update.run());
    const std::uint64_t count = db_.changes();
    if (count == 0)
        return std::uint64_t{0};
    json::Json detail = {{"session", trimmed},
                         {"device_id", json::optional_json(device_id)},
                         {"revoked_at", now},
                         {"revoked_count", count},
                         {"file_contents_returned", false},
                         {"secret_values_returned", false}};
    ZORVEL_TRY(record_event_tx(tx,
                               "vfs_hydration_leases_session_revoked",
                               device_id ? std::string_view(*device_id) : std::string_view(trimmed),
                               std::move(detail),
                               now));
    ZORVEL_TRY(tx.commit());
    return count;
}

Result<std::vector<StateVfsHydrationLease>> LocalState::list_vfs_hydration_leases(bool all) {
    const std::string sql =
        "SELECT " + column_names<k_lease_columns>() + " FROM vfs_hydration_leases\n"
        + (all ? std::string() : "    WHERE " + open_live_lease_sql("?1") + "\n")
        + "    ORDER BY created_at DESC, id DESC";
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    if (!all)
        ZORVEL_TRY(query.bind_int64(1, unix_timestamp()));
    return collect_leases(query);
}

Result<std::optional<StateVfsHydrationLease>>
LocalState::active_vfs_hydration_lease_for_path_with_scope(
    std::string_view path,
    const std::optional<std::string>& device_id,
    const std::optional<std::string>& session) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db_,
                                         "SELECT " + column_names<k_lease_columns>()
                                             + " FROM vfs_hydration_leases\n"
                                               "    WHERE path = ?1 AND "
                                             + open_live_lease_sql("?2")
                                             + "\n    ORDER BY created_at DESC, id DESC"));
    ZORVEL_TRY(query.bind_text(1, path));
    ZORVEL_TRY(query.bind_int64(2, unix_timestamp()));
    ZORVEL_TRY_ASSIGN(auto leases, collect_leases(query));
    std::optional<std::string> wanted_session;
    if (session)
        wanted_session = std::string(text::trim(*session));
    for (auto& lease : leases) {
        if (device_id && lease.device_id != device_id)
            continue;
        if (wanted_session && lease.session != wanted_session)
            continue;
        return std::optional<StateVfsHydrationLease>{std::move(lease)};
    }
    return std::optional<StateVfsHydrationLease>{};
}

Result<std::optional<StateVfsHydrationLease>>
LocalState::vfs_hydration_lease_by_id(std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db_,
                                         "SELECT " + column_names<k_lease_columns>()
                                             + " FROM vfs_hydration_leases WHERE id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, id));
    ZORVEL_TRY_ASSIGN(auto leases, collect_leases(query));
    if (leases.empty())
        return std::optional<StateVfsHydrationLease>{};
    return std::optional<StateVfsHydrationLease>{std::move(leases.front())};
}

} // namespace zorvel::state
