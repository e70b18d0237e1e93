/*
 * Registers a device in the local state, or refreshes one already there, and can make it the
 * current device. The input is checked first; then the revocation check, the device row, the
 * current-device metadata and the event share one transaction. The stored row is read back after
 * the commit and returned.
 */
#include <zorvel/device/doctor.hpp>
#include <zorvel/device/registration.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::device {

std::vector<std::string> suggested_device_tags() {
    return current_device_machine_context().suggested_tags;
}

Result<state::StateDevice> register_device(state::LocalState& state,
                                           std::string_view device_id,
                                           std::string_view name,
                                           const std::vector<std::string>& tags,
                                           MakeCurrent make_current) {
    ZORVEL_TRY(state::validate_device_id(device_id));
    const std::string trimmed(text::trim(name));
    if (trimmed.empty())
        return fail(ZorvelError::invalid_command("device name must not be empty"));
    // The revoked check and the writes share one transaction, so a revocation in between
    // cannot be overwritten.
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(const bool revoked, state.device_is_revoked(device_id));
    if (revoked)
        return fail(
            ZorvelError::invalid_command("device `" + std::string(device_id) + "` is revoked"));
    // One timestamp serves the row and the event, so the two agree.
    const std::int64_t now = state::unix_timestamp();
    const json::Json tag_list = tags;
    // On a repeat registration created_at and revoked_at are left alone. A device first stored at
    // 100 and registered again at 250 keeps created_at 100 and gets last_seen_at 250. Tags are
    // replaced, not merged, so an empty list clears them.
    ZORVEL_TRY_ASSIGN(
        auto upsert,
        state::Statement::prepare(
            state.db(),
            "INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, revoked_at)\n"
            "    VALUES(?1, ?2, ?3, ?4, ?4, NULL)\n"
            "    ON CONFLICT(id) DO UPDATE SET name = excluded.name,\n"
            "        tags_json = excluded.tags_json, last_seen_at = excluded.last_seen_at"));
    ZORVEL_TRY(upsert.bind_text(1, device_id));
    ZORVEL_TRY(upsert.bind_text(2, trimmed));
    ZORVEL_TRY(upsert.bind_text(3, json::dump_compact(tag_list)));
    ZORVEL_TRY(upsert.bind_int64(4, now));
    ZORVEL_TRY(upsert.run());
    // Otherwise the metadata is untouched and the earlier current device stays current. The single
    // key means a new id replaces the old one.
    if (make_current == MakeCurrent::yes) {
        ZORVEL_TRY_ASSIGN(
            auto current,
            state::Statement::prepare(state.db(),
                                      "INSERT INTO metadata(key, value) VALUES(?1, ?2)\n"
                                      "    ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
        ZORVEL_TRY(current.bind_text(1, state::k_current_device_id_key));
        ZORVEL_TRY(current.bind_text(2, device_id));
        ZORVEL_TRY(current.run());
    }
    json::Json detail = {
        {"make_current", make_current == MakeCurrent::yes}, {"name", trimmed}, {"tags", tag_list}};
    // Written before the commit, so the event and the row are stored together or not at all.
    ZORVEL_TRY(state::record_event_tx(tx, "device_registered", device_id, std::move(detail), now));
    ZORVEL_TRY(tx.commit());
    // The registration is already committed here, so an error from this read does not undo it.
    ZORVEL_TRY_ASSIGN(auto row, state.get_device(device_id));
    if (!row)
        return fail(ZorvelError::sqlite("device `" + std::string(device_id)
                                        + "` was not found after registration"));
    return std::move(*row);
}

} // namespace zorvel::device
