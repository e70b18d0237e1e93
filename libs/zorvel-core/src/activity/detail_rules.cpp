/*
 * Reads values out of the JSON detail of stored events and runs the selections that fetch those
 * events. `parse_detail` turns the text into JSON, and the other readers build on `member`, which
 * does the lookup, so type checks stay in one place. Event detail that is damaged or shaped
 * differently thus yields fallbacks and doesn't stop a listing. Database failures in
 * `select_events`, by contrast, are returned as errors.
 */
#include "detail_rules.hpp"

#include <zorvel/state/events.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>

#include <limits>

namespace zorvel::activity::detail {

json::Json parse_detail(std::string_view detail_json) {
    // Only text that fails to parse becomes an empty object. A valid array or number is returned
    // as it is, and `member` then finds nothing in it.
    auto parsed = json::parse(detail_json);
    if (!parsed)
        return json::Json::object();
    return std::move(*parsed);
}

// The pointer leads into `value`, so it must not be used after `value` is changed or destroyed.
const json::Json* member(const json::Json& value, std::string_view key) {
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> text(const json::Json& value, std::string_view key) {
    const auto* found = member(value, key);
    if (found == nullptr || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> sha256_hex(const json::Json& value, std::string_view key) {
    auto found = text(value, key);
    // The length is checked first, so the loop only has to test the characters.
    if (!found || found->size() != 64)
        return std::nullopt;
    for (char c : *found)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    return found;
}

std::optional<std::uint64_t> count(const json::Json& value, std::string_view key) {
    const auto* found = member(value, key);
    if (found == nullptr)
        return std::nullopt;
    // Unsigned values are read directly, which keeps those above the signed 64-bit range intact.
    // The signed branch accepts zero and above, so -1 gives no count.
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

std::optional<bool> optional_flag(const json::Json& value, std::string_view key) {
    const auto* found = member(value, key);
    if (found == nullptr || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

bool flag(const json::Json& value, std::string_view key) {
    // Absent, wrongly typed and false all look the same here; `optional_flag` keeps them apart.
    return optional_flag(value, key).value_or(false);
}

std::optional<std::int64_t> signed_id(const json::Json* value) {
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        auto unsigned_value = value->get<std::uint64_t>();
        // 9223372036854775808 is one above the signed maximum and is refused, as the cast would
        // turn it negative.
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::vector<std::string> text_list(const json::Json& value, std::string_view key) {
    std::vector<std::string> out;
    const auto* found = member(value, key);
    if (found == nullptr || !found->is_array())
        return out;
    // Elements of another type are skipped one by one: ["a", 1, "b"] gives "a" and "b".
    for (const auto& element : *found)
        if (element.is_string())
            out.push_back(element.get<std::string>());
    return out;
}

std::vector<std::int64_t> integer_list(const json::Json& value, std::string_view key) {
    std::vector<std::int64_t> out;
    const auto* found = member(value, key);
    if (found == nullptr || !found->is_array())
        return out;
    // Goes through `signed_id`, so an element outside the signed range is dropped and the rest are
    // kept.
    for (const auto& element : *found)
        if (auto id = signed_id(&element))
            out.push_back(*id);
    return out;
}

Result<std::vector<state::StateEvent>> select_events(state::LocalState& state,
                                                     std::string_view sql,
                                                     const std::vector<std::string_view>& texts,
                                                     std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto query, state::Statement::prepare(state.db(), sql));
    int index = 1;
    for (auto value : texts)
        ZORVEL_TRY(query.bind_text(index++, value));
    // After the loop `index` is the next free parameter. With two texts bound to `?1` and `?2`,
    // the limit goes to `?3`.
    ZORVEL_TRY(query.bind_int64(index, static_cast<std::int64_t>(limit)));
    return state::read_rows<state::StateEvent>(query, state::k_event_columns);
}

} // namespace zorvel::activity::detail
