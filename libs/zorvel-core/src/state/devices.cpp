/*
 * Reads the `devices` table, checks the form of device ids and writes a device out as JSON.
 * `k_device_columns` names the columns and decodes them for both `get_device` and `list_devices`,
 * which append their own conditions to one shared SELECT. The JSON form has a separate table of
 * fields, so a new member must be added to each of the two to be both read and written.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/fields.hpp>

#include <algorithm>

namespace zorvel::state {

namespace {

// Tags that do not parse as an array of strings read as no tags.
std::vector<std::string> parse_tags(const std::string& text) {
    // One item that is not a string discards the whole list: `["a", 1]` reads as no tags, not as
    // `["a"]`.
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array())
        return {};
    std::vector<std::string> tags;
    for (const auto& item : *parsed) {
        if (!item.is_string())
            return {};
        tags.push_back(item.get<std::string>());
    }
    return tags;
}

// Only reading the column can fail here, so malformed tags never cost the caller the device row
// itself.
Result<std::vector<std::string>> read_tags(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto text, row.column_text(index));
    return parse_tags(text);
}

constexpr auto k_device_columns = std::tuple{column("id", &StateDevice::id),
                                             column("name", &StateDevice::name),
                                             column("tags_json", &StateDevice::tags, read_tags),
                                             column("created_at", &StateDevice::created_at),
                                             column("last_seen_at", &StateDevice::last_seen_at),
                                             column("revoked_at", &StateDevice::revoked_at)};

// Ends in a newline so that a caller can append WHERE or ORDER BY directly.
const std::string& select_devices() {
    static const std::string sql =
        "SELECT " + column_names<k_device_columns>() + "\nFROM devices\n";
    return sql;
}

// Compares plain ASCII ranges instead of asking the locale, so the bytes of an accented letter in
// UTF-8 are refused.
bool is_device_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
           || c == '_' || c == '.';
}

} // namespace

// The test for an empty id is needed on its own, since `std::all_of` is true for an empty range.
Result<void> validate_device_id(std::string_view device_id) {
    if (device_id.empty() || !std::all_of(device_id.begin(), device_id.end(), is_device_id_char))
        return fail(ZorvelError::invalid_command(
            "device id may contain only letters, numbers, dash, underscore, and dot"));
    return {};
}

namespace {

// The names here are those of the JSON and need not match the columns: `tags` is stored as
// `tags_json`.
constexpr auto k_state_device_fields =
    std::tuple{fields::field("id", &StateDevice::id),
               fields::field("name", &StateDevice::name),
               fields::field("tags", &StateDevice::tags),
               fields::field("created_at", &StateDevice::created_at),
               fields::field("last_seen_at", &StateDevice::last_seen_at),
               fields::field("revoked_at", &StateDevice::revoked_at)};

} // namespace

json::OrderedJson to_json(const StateDevice& device) {
    return fields::write(device, k_state_device_fields);
}

Result<std::optional<StateDevice>> LocalState::get_device(std::string_view device_id) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, select_devices() + "WHERE id = ?1"));
    ZORVEL_TRY(query.bind_text(1, device_id));
    return read_first_row<StateDevice>(query, k_device_columns);
}

// The device seen last comes first, and `id` settles ties so that the order stays the same between
// calls. The revoked filter is a fixed piece of SQL, so nothing is bound.
Result<std::vector<StateDevice>> LocalState::list_devices(IncludeRevoked include_revoked) {
    const std::string sql =
        select_devices()
        + (include_revoked == IncludeRevoked::No ? "WHERE revoked_at IS NULL\n" : "\n")
        + "ORDER BY last_seen_at DESC, id";
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    return read_rows<StateDevice>(query, k_device_columns);
}

Result<std::optional<std::string>> LocalState::current_device_id() {
    return get_metadata(k_current_device_id_key);
}

// An id without a row answers false as well, so false does not show that the device exists;
// `get_device` tells the two apart.
Result<bool> LocalState::device_is_revoked(std::string_view device_id) {
    ZORVEL_TRY_ASSIGN(
        auto query,
        Statement::prepare(db_, "SELECT revoked_at IS NOT NULL FROM devices WHERE id = ?1"));
    ZORVEL_TRY(query.bind_text(1, device_id));
    ZORVEL_TRY_ASSIGN(const bool row, query.step());
    if (!row)
        return false;
    ZORVEL_TRY_ASSIGN(const auto revoked, query.column_int64(0));
    return revoked != 0;
}

} // namespace zorvel::state
