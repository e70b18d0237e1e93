// Records read by a table of their fields: the hosted replies and the page's inputs are
// checked key by key (missing, wrong type; duplicates are refused by the JSON parser) and
// kept as ordered JSON in declaration order, ready to be written back to the page.
#pragma once

#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace larkspan::desktop::cloud::schema {

enum class Kind { string, boolean, i64, u64, strings, record, records };

enum class Presence {
    required,
    optional_null, // absent or null reads as none, written as null
    optional_omit, // absent or null reads as none, left out when written
    default_false, // a boolean that is false when absent (null is refused)
};

struct Schema;

struct Field {
    std::string_view key;
    Kind kind;
    Presence presence = Presence::required;
    const Schema* nested = nullptr;
};

struct Schema {
    std::string_view name;
    std::vector<Field> fields;
};

// The record in declaration order; unknown keys are skipped at every depth, so only what
// the schema declares is ever kept. Errors are `Json` errors with the reader's texts
// ("missing field `x`", "invalid type: ..., expected a string").
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> read(const zorvel::json::Json& value,
                                                             const Schema& schema);

// A hosted reply read the same way; when the service sent members the schema does not
// declare, the record says how many (`zorvel::daemon::k_undeclared_members_dropped`, the
// count of every peer reply rebuilt from its record).
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> read_reply(const zorvel::json::Json& value,
                                                                   const Schema& schema);

// A reply's count of undeclared members, when it has one.
[[nodiscard]] std::optional<std::uint64_t> undeclared_count(const zorvel::json::OrderedJson& reply);

// Parses a whole reply body and reads it as a reply.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> read_text(std::string_view text,
                                                                  const Schema& schema);

// Field access on a record read by `read`.
[[nodiscard]] bool flag(const zorvel::json::OrderedJson& record, std::string_view key);
[[nodiscard]] bool has(const zorvel::json::OrderedJson& record, std::string_view key);
[[nodiscard]] std::string text(const zorvel::json::OrderedJson& record, std::string_view key);
[[nodiscard]] std::int64_t i64(const zorvel::json::OrderedJson& record, std::string_view key);

// True when any of the flags is true.
[[nodiscard]] bool any_flag(const zorvel::json::OrderedJson& record,
                            std::initializer_list<std::string_view> keys);

// A member of a record read by `read` as the service sent it, null when the record has none;
// `present` is none when it has none.
[[nodiscard]] zorvel::json::OrderedJson value(const zorvel::json::OrderedJson& record,
                                              std::string_view key);
[[nodiscard]] std::optional<zorvel::json::OrderedJson>
present(const zorvel::json::OrderedJson& record, std::string_view key);

// Field-list parts of a page built from a hosted reply, which the page record holds as read
// (`OrderedJson Page::*reply`): the reply's `key` written as `name` (null when the reply has
// none, or left out with `member_or_absent`), several members under their own names, and the
// reply's count of undeclared members (left out when none).
template <class R>
[[nodiscard]] constexpr auto
member(std::string_view name, zorvel::json::OrderedJson R::*reply, std::string_view key) {
    return zorvel::fields::field(
        name, reply, [key](const zorvel::json::OrderedJson& r) { return value(r, key); });
}

template <class R>
[[nodiscard]] constexpr auto member(std::string_view key, zorvel::json::OrderedJson R::*reply) {
    return member(key, reply, key);
}

template <class R>
[[nodiscard]] constexpr auto member_or_absent(std::string_view key,
                                              zorvel::json::OrderedJson R::*reply) {
    return zorvel::fields::field_or_absent(
        key, reply, [key](const zorvel::json::OrderedJson& r) { return present(r, key); });
}

template <class R, class... Keys>
[[nodiscard]] constexpr auto members(zorvel::json::OrderedJson R::*reply, Keys... keys) {
    return std::tuple{member(keys, reply)...};
}

template <class R>
[[nodiscard]] constexpr auto undeclared_count_part(zorvel::json::OrderedJson R::*reply) {
    return zorvel::fields::field_or_absent(
        zorvel::daemon::k_undeclared_members_dropped,
        reply,
        [](const zorvel::json::OrderedJson& r) { return undeclared_count(r); });
}

} // namespace larkspan::desktop::cloud::schema
