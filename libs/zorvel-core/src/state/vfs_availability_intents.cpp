#include <zorvel/state/devices.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::state {

namespace {

constexpr std::string_view k_context = "VFS availability intent";
constexpr auto k_intent_columns =
    std::tuple{column("path", &StateVfsAvailabilityIntent::path),
               column("intent", &StateVfsAvailabilityIntent::intent),
               column("requested_by", &StateVfsAvailabilityIntent::requested_by),
               column("device_id", &StateVfsAvailabilityIntent::device_id),
               column("session", &StateVfsAvailabilityIntent::session),
               column("created_at", &StateVfsAvailabilityIntent::created_at),
               column("updated_at", &StateVfsAvailabilityIntent::updated_at),
               column("cleared_at", &StateVfsAvailabilityIntent::cleared_at)};

Result<std::vector<StateVfsAvailabilityIntent>> collect_intents(Statement& query) {
    return read_rows<StateVfsAvailabilityIntent>(query, k_intent_columns);
}

} // namespace

Result<std::string> normalize_vfs_state_path(std::string_view path) {
    const auto trimmed = text::trim(path);
    if (trimmed.empty())
        return fail(ZorvelError::invalid_command("ZorvelFS path must not be empty"));
    std::string slashed(trimmed);
    for (auto& c : slashed)
        if (c == '\\')
            c = '/';
    if (slashed.front() == '/' || slashed.find('\0') != std::string::npos)
        return fail(
            ZorvelError::invalid_command("ZorvelFS path must be relative to the workspace"));
    std::string out;
    std::size_t start = 0;
    while (start <= slashed.size()) {
        auto end = slashed.find('/', start);
        if (end == std::string::npos)
            end = slashed.size();
        const std::string_view component(slashed.data() + start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return fail(
                ZorvelError::invalid_command("ZorvelFS path must not contain parent traversal"));
        if (component.back() == ':')
            return fail(
                ZorvelError::invalid_command("ZorvelFS path must not contain drive prefixes"));
        if (!out.empty())
            out += '/';
        out += component;
    }
    return out.empty() ? std::string(".") : out;
}

namespace {

constexpr auto k_state_vfs_availability_intent_fields =
    std::tuple{fields::field("path", &StateVfsAvailabilityIntent::path),
               fields::field("intent", &StateVfsAvailabilityIntent::intent),
               fields::field("requested_by", &StateVfsAvailabilityIntent::requested_by),
               fields::field("device_id", &StateVfsAvailabilityIntent::device_id),
               fields::field("session", &StateVfsAvailabilityIntent::session),
               fields::field("created_at", &StateVfsAvailabilityIntent::created_at),
               fields::field("updated_at", &StateVfsAvailabilityIntent::updated_at),
               fields::field("cleared_at", &StateVfsAvailabilityIntent::cleared_at),
               fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const StateVfsAvailabilityIntent& intent) {
    return fields::write(intent, k_state_vfs_availability_intent_fields);
}

json::OrderedJson to_json(const std::vector<StateVfsAvailabilityIntent>& intents) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& intent : intents)
        out.push_back(to_json(intent));
    return out;
}

Result<StateVfsAvailabilityIntent>
LocalState::set_vfs_availability_intent(std::string_view path,
                                        std::string_view intent,
                                        const std::optional<std::string>& requested_by,
                                        const std::optional<std::string>& device_id,
                                        const std::optional<std::string>& session) {
    ZORVEL_TRY_ASSIGN(const auto normalized, normalize_vfs_state_path(path));
    if (intent != "pinned" && intent != "evictable")
        return fail(ZorvelError::invalid_command(
            "ZorvelFS availability intent must be pinned or evictable"));
    if (device_id) {
        ZORVEL_TRY(validate_device_id(*device_id));
        ZORVEL_TRY(validate_lease_metadata_field(k_context, "device_id", *device_id));
        ZORVEL_TRY_ASSIGN(const bool revoked, device_is_revoked(*device_id));
        if (revoked)
            return fail(ZorvelError::invalid_command("device `" + *device_id + "` is revoked"));
    }
    if (requested_by)
        ZORVEL_TRY(validate_lease_metadata_field(k_context, "requested_by", *requested_by));
    if (session)
        ZORVEL_TRY(validate_lease_metadata_field(k_context, "session", *session));
    const auto now = unix_timestamp();

    // The row and its event commit together.
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    ZORVEL_TRY_ASSIGN(
        auto upsert,
        Statement::prepare(
            db_,
            "INSERT INTO vfs_availability_intents(path, intent, requested_by, "
            "device_id, session, created_at, updated_at, cleared_at)\n"
            "    VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6, NULL)\n"
            "    ON CONFLICT(path) DO UPDATE SET intent = excluded.intent,\n"
            "        requested_by = excluded.requested_by, device_id = excluded.device_id,\n"
            "        session = excluded.session, updated_at = excluded.updated_at,\n"
            "        cleared_at = NULL"));
    ZORVEL_TRY(upsert.bind_text(1, normalized));
    ZORVEL_TRY(upsert.bind_text(2, intent));
    ZORVEL_TRY(upsert.bind_optional_text(3, optional_view(requested_by)));
    ZORVEL_TRY(upsert.bind_optional_text(4, optional_view(device_id)));
    ZORVEL_TRY(upsert.bind_optional_text(5, optional_view(session)));
    ZORVEL_TRY(upsert.bind_int64(6, now));
    ZORVEL_TRY(upsert.run());
    json::Json detail = {{"device_id", json::optional_json(device_id)},
                         {"file_contents_returned", false},
                         {"intent", intent},
                         {"path", normalized},
                         {"requested_by", json::optional_json(requested_by)},
                         {"secret_values_returned", false},
                         {"session", json::optional_json(session)},
                         {"updated_at", now}};
    ZORVEL_TRY(record_event_tx(tx,
                               intent == "pinned" ? "vfs_path_pinned" : "vfs_path_marked_evictable",
                               normalized,
                               std::move(detail),
                               now));
    ZORVEL_TRY(tx.commit());
    ZORVEL_TRY_ASSIGN(auto stored, vfs_availability_intent_for_path(normalized, false));
    if (!stored)
        return fail(
            ZorvelError::invalid_command("failed to persist " + std::string(intent) + " intent"));
    return std::move(*stored);
}

Result<StateVfsAvailabilityIntent>
LocalState::set_vfs_pin_intent(std::string_view path,
                               const std::optional<std::string>& requested_by,
                               const std::optional<std::string>& device_id,
                               const std::optional<std::string>& session) {
    return set_vfs_availability_intent(path, "pinned", requested_by, device_id, session);
}

Result<StateVfsAvailabilityIntent>
LocalState::set_vfs_evict_intent(std::string_view path,
                                 const std::optional<std::string>& requested_by,
                                 const std::optional<std::string>& device_id,
                                 const std::optional<std::string>& session) {
    return set_vfs_availability_intent(path, "evictable", requested_by, device_id, session);
}

Result<bool> LocalState::clear_vfs_availability_intent(std::string_view path) {
    ZORVEL_TRY_ASSIGN(const auto normalized, normalize_vfs_state_path(path));
    const auto now = unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, begin_change());
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(db_,
                                         "UPDATE vfs_availability_intents SET cleared_at = ?1, "
                                         "updated_at = ?1\n"
                                         "    WHERE path = ?2 AND cleared_at IS NULL"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_text(2, normalized));
    ZORVEL_TRY(update.run());
    if (db_.changes() == 0)
        return false;
    json::Json detail = {{"cleared_at", now},
                         {"file_contents_returned", false},
                         {"path", normalized},
                         {"secret_values_returned", false}};
    ZORVEL_TRY(
        record_event_tx(tx, "vfs_availability_intent_cleared", normalized, std::move(detail), now));
    ZORVEL_TRY(tx.commit());
    return true;
}

Result<std::vector<StateVfsAvailabilityIntent>>
LocalState::list_vfs_availability_intents(bool include_cleared) {
    const std::string sql = "SELECT " + column_names<k_intent_columns>()
                            + " FROM vfs_availability_intents\n"
                            + (include_cleared ? "" : "    WHERE cleared_at IS NULL\n")
                            + "    ORDER BY updated_at DESC, path ASC";
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    return collect_intents(query);
}

Result<std::optional<StateVfsAvailabilityIntent>>
LocalState::vfs_availability_intent_for_path(std::string_view path, bool include_cleared) {
    ZORVEL_TRY_ASSIGN(const auto normalized, normalize_vfs_state_path(path));
    const std::string sql = "SELECT " + column_names<k_intent_columns>()
                            + " FROM vfs_availability_intents WHERE path = ?1"
                            + (include_cleared ? "" : " AND cleared_at IS NULL");
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    ZORVEL_TRY(query.bind_text(1, normalized));
    ZORVEL_TRY_ASSIGN(auto rows, collect_intents(query));
    if (rows.empty())
        return std::optional<StateVfsAvailabilityIntent>{};
    return std::optional<StateVfsAvailabilityIntent>{std::move(rows.front())};
}

} // namespace zorvel::state
