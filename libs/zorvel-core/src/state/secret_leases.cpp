#include <zorvel/state/lease_clock.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::state {

namespace {

constexpr std::string_view k_lease_kind = "secret lease";

constexpr auto k_secret_lease_columns =
    std::tuple{column("id", &StateSecretLease::id),
               column("project", &StateSecretLease::project),
               column("key", &StateSecretLease::key),
               column("device_id", &StateSecretLease::device_id),
               column("command", &StateSecretLease::command),
               column("session", &StateSecretLease::session),
               column("created_at", &StateSecretLease::created_at),
               column("expires_at", &StateSecretLease::expires_at),
               column("revoked_at", &StateSecretLease::revoked_at)};

Result<void> validate_request(const SecretLeaseRequest& request) {
    // The project and key are stored, listed and written into the event, so a secret
    // passed in their place must be refused like any other lease field.
    ZORVEL_TRY(validate_lease_metadata_field(k_lease_kind, "project", request.project));
    ZORVEL_TRY(validate_lease_metadata_field(k_lease_kind, "key", request.key));
    if (request.device_id) {
        ZORVEL_TRY(validate_device_id(*request.device_id));
        ZORVEL_TRY(validate_lease_metadata_field(k_lease_kind, "device_id", *request.device_id));
    }
    if (request.command)
        ZORVEL_TRY(validate_lease_metadata_field(k_lease_kind, "command", *request.command));
    if (request.session)
        ZORVEL_TRY(validate_lease_metadata_field(k_lease_kind, "session", *request.session));
    return {};
}

} // namespace

bool secret_lease_is_active(const StateSecretLease& lease, std::int64_t now) {
    return !lease.revoked_at
           && lease_is_live(lease.created_at, lease.expires_at, now, k_max_secret_lease_ttl);
}

std::int64_t clamp_secret_lease_ttl(std::int64_t ttl_seconds) {
    return std::clamp(ttl_seconds, k_min_secret_lease_ttl, k_max_secret_lease_ttl);
}

namespace {

constexpr auto k_state_secret_lease_fields =
    std::tuple{fields::field("id", &StateSecretLease::id),
               fields::field("project", &StateSecretLease::project),
               fields::field("key", &StateSecretLease::key),
               fields::field("device_id", &StateSecretLease::device_id),
               fields::field("command", &StateSecretLease::command),
               fields::field("session", &StateSecretLease::session),
               fields::field("created_at", &StateSecretLease::created_at),
               fields::field("expires_at", &StateSecretLease::expires_at),
               fields::field("revoked_at", &StateSecretLease::revoked_at)};

} // namespace

json::OrderedJson to_json(const StateSecretLease& lease) {
    return fields::write(lease, k_state_secret_lease_fields);
}

json::OrderedJson to_json(const std::vector<StateSecretLease>& leases) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& lease : leases)
        out.push_back(to_json(lease));
    return out;
}

Result<StateSecretLease> LocalState::create_secret_lease(const SecretLeaseRequest& request) {
    ZORVEL_TRY(validate_request(request));
    // The revocation check and the insert share one write transaction, so a device
    // revoked in between cannot slip through.
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db_));
    if (request.device_id) {
        ZORVEL_TRY_ASSIGN(const bool revoked, device_is_revoked(*request.device_id));
        if (revoked)
            return fail(
                ZorvelError::invalid_command("device `" + *request.device_id + "` is revoked"));
    }
    StateSecretLease lease{
        .id = 0,
        .project = request.project,
        .key = request.key,
        .device_id = request.device_id,
        .command = request.command,
        .session = request.session,
        .created_at = unix_timestamp(),
        .expires_at = 0,
        .revoked_at = std::nullopt,
    };
    lease.expires_at = lease.created_at + clamp_secret_lease_ttl(request.ttl_seconds);

    ZORVEL_TRY_ASSIGN(auto insert,
                      Statement::prepare(db_,
                                         "INSERT INTO secret_leases(project, key, device_id, "
                                         "command, session, created_at, expires_at, revoked_at)\n"
                                         "    VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)"));
    ZORVEL_TRY(insert.bind_text(1, lease.project));
    ZORVEL_TRY(insert.bind_text(2, lease.key));
    ZORVEL_TRY(insert.bind_optional_text(3, optional_view(lease.device_id)));
    ZORVEL_TRY(insert.bind_optional_text(4, optional_view(lease.command)));
    ZORVEL_TRY(insert.bind_optional_text(5, optional_view(lease.session)));
    ZORVEL_TRY(insert.bind_int64(6, lease.created_at));
    ZORVEL_TRY(insert.bind_int64(7, lease.expires_at));
    ZORVEL_TRY(insert.run());
    lease.id = db_.last_insert_rowid();

    json::Json detail = {
        {"id", lease.id},
        {"key", lease.key},
        {"device_id", json::optional_json(lease.device_id)},
        {"command", json::optional_json(lease.command)},
        {"session", json::optional_json(lease.session)},
        {"expires_at", lease.expires_at},
    };
    ZORVEL_TRY(record_event_tx(
        tx, "secret_lease_created", lease.project, std::move(detail), lease.created_at));
    ZORVEL_TRY(tx.commit());
    return lease;
}

Result<std::vector<StateSecretLease>> LocalState::list_secret_leases(LeaseSelection which) {
    const bool active_only = which == LeaseSelection::Active;
    const std::string sql =
        "SELECT " + column_names<k_secret_lease_columns>() + "\n    FROM secret_leases\n"
        + (active_only ? "    WHERE revoked_at IS NULL AND "
                             + live_lease_sql("?1", k_max_secret_lease_ttl) + "\n"
                       : std::string("\n"))
        + "    ORDER BY created_at DESC, id DESC";
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    if (active_only)
        ZORVEL_TRY(query.bind_int64(1, unix_timestamp()));
    return read_rows<StateSecretLease>(query, k_secret_lease_columns);
}

Result<bool> LocalState::revoke_secret_lease(std::int64_t lease_id) {
    const auto now = unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db_));
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(db_,
                                         "UPDATE secret_leases\n"
                                         "    SET revoked_at = ?1\n"
                                         "    WHERE id = ?2 AND revoked_at IS NULL"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_int64(2, lease_id));
    ZORVEL_TRY(update.run());
    if (db_.changes() == 0)
        return false; // nothing changed: the transaction rolls back empty
    ZORVEL_TRY(record_event_tx(tx,
                               "secret_lease_revoked",
                               std::to_string(lease_id),
                               json::Json{{"revoked_at", now}},
                               now));
    ZORVEL_TRY(tx.commit());
    return true;
}

Result<std::uint64_t>
LocalState::revoke_secret_leases_for_session(std::string_view session,
                                             std::optional<std::string_view> project) {
    const auto trimmed = text::trim(session);
    if (trimmed.empty())
        return fail(ZorvelError::invalid_command("secret lease session must not be empty"));
    const auto now = unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db_));
    const std::string sql =
        std::string("UPDATE secret_leases\n"
                    "    SET revoked_at = ?1\n")
        + (project ? "    WHERE session = ?2 AND project = ?3 AND revoked_at IS NULL"
                   : "    WHERE session = ?2 AND revoked_at IS NULL");
    ZORVEL_TRY_ASSIGN(auto update, Statement::prepare(db_, sql));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_text(2, trimmed));
    if (project)
        ZORVEL_TRY(update.bind_text(3, *project));
    ZORVEL_TRY(update.run());
    const auto count = db_.changes();
    if (count == 0)
        return std::uint64_t{0};
    json::Json detail = {
        {"session", std::string(trimmed)},
        {"project", project ? json::Json(std::string(*project)) : json::Json(nullptr)},
        {"revoked_at", now},
        {"revoked_count", count},
        {"secret_values_returned", false},
    };
    ZORVEL_TRY(record_event_tx(
        tx, "secret_leases_session_revoked", project ? *project : trimmed, std::move(detail), now));
    ZORVEL_TRY(tx.commit());
    return count;
}

} // namespace zorvel::state
