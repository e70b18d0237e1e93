// One daemon call of the job and relay commands (endpoint record, token, URL, request) and
// the strict reader of the daemon's reply records: declared keys typed, unknown keys ignored,
// null only where a field allows it. Any read failure becomes the transport's one "reply
// could not be read" message, so no parser detail reaches the page.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>

namespace larkspan::desktop::daemon_jobs {

using daemon_transport::DaemonCall;

// The workspace's daemon under the request's operation label, for `path` (query included).
// Fails with the transport's messages, their reasons kept.
[[nodiscard]] zorvel::Result<DaemonCall>
prepare_daemon_call(const std::filesystem::path& root,
                    const daemon_api::DaemonRequest& request,
                    std::string_view path);

// Sends the request's method without a body; the reply as JSON, screened by the core.
[[nodiscard]] zorvel::Result<zorvel::json::Json>
send_daemon_call(const DaemonCall& call, const daemon_api::DaemonRequest& request);

// The transport's "daemon {label} reply could not be read: ..." of the reason
// `daemon_reply_invalid`.
[[nodiscard]] zorvel::ZorvelError reply_decode_error(std::string_view request_label);

// The record, or the decoding message in place of the reader's own error.
template <class T>
[[nodiscard]] zorvel::Result<T> decode_reply(zorvel::Result<T> read,
                                             std::string_view request_label) {
    if (!read)
        return zorvel::fail(reply_decode_error(request_label));
    return read;
}

// Typed access to one reply object. Required keys must be present with their type; optional
// ones may be absent or null; "or" fields take a default when absent but refuse null.
class ReplyObject {
public:
    // Fails unless `value` is an object.
    [[nodiscard]] static zorvel::Result<ReplyObject> open(const zorvel::json::Json& value);

    [[nodiscard]] zorvel::Result<std::uint64_t> u64(std::string_view key,
                                                    std::uint64_t max = UINT64_MAX) const;
    [[nodiscard]] zorvel::Result<std::int64_t> i64(std::string_view key) const;
    [[nodiscard]] zorvel::Result<bool> boolean(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::string> text(std::string_view key) const;

    [[nodiscard]] zorvel::Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::optional<bool>> opt_bool(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::optional<std::string>> opt_text(std::string_view key) const;

    // Absent gives `fallback`; null or another type fails.
    [[nodiscard]] zorvel::Result<bool> bool_or(std::string_view key, bool fallback) const;
    [[nodiscard]] zorvel::Result<std::uint64_t> u64_or(std::string_view key,
                                                       std::uint64_t fallback) const;
    // The array, or null when absent; null or another type fails.
    [[nodiscard]] zorvel::Result<const zorvel::json::Json*>
    array_or_empty(std::string_view key) const;
    // The object member when present and not null, else null.
    [[nodiscard]] const zorvel::json::Json* any(std::string_view key) const;

private:
    explicit ReplyObject(const zorvel::json::Json& value)
        : value_(&value) {}

    const zorvel::json::Json* value_;
};

// The page's input record as an object: an object stays as it is, an array of exactly one
// value per field (in `fields` order) becomes the object it stands for; anything else fails
// with "struct {name}".
[[nodiscard]] zorvel::Result<zorvel::json::Json>
read_input_object(const zorvel::json::Json& value,
                  std::string_view name,
                  std::span<const std::string_view> fields);

// Reads one input member by its type: `std::string` is required text, the optional types may
// be absent or null, a `std::optional<std::uint32_t>` refuses larger numbers, and a plain
// `bool` is false when absent.
[[nodiscard]] zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, std::string& out);
[[nodiscard]] zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, std::optional<std::string>& out);
[[nodiscard]] zorvel::Result<void> read_input_member(const ReplyObject& input,
                                                     std::string_view key,
                                                     std::optional<std::uint64_t>& out);
[[nodiscard]] zorvel::Result<void> read_input_member(const ReplyObject& input,
                                                     std::string_view key,
                                                     std::optional<std::uint32_t>& out);
[[nodiscard]] zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, std::optional<std::int64_t>& out);
[[nodiscard]] zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, std::optional<bool>& out);
[[nodiscard]] zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, bool& out);

// One field of an input record: its key and the member it fills.
template <class Input>
struct InputField {
    std::string_view key;
    std::variant<std::string Input::*,
                 std::optional<std::string> Input::*,
                 std::optional<std::uint64_t> Input::*,
                 std::optional<std::uint32_t> Input::*,
                 std::optional<std::int64_t> Input::*,
                 std::optional<bool> Input::*,
                 bool Input::*>
        member;
};

// The input record `name` whose fields, in declaration order, are `fields`: read as
// `read_input_object` reads it, then each member in that order; the first failure is returned.
template <class Input, std::size_t N>
[[nodiscard]] zorvel::Result<Input>
read_input_fields(const zorvel::json::Json& value,
                  std::string_view name,
                  const std::array<InputField<Input>, N>& fields) {
    std::array<std::string_view, N> keys{};
    for (std::size_t i = 0; i < N; ++i)
        keys[i] = fields[i].key;
    ZORVEL_TRY_ASSIGN(const zorvel::json::Json object, read_input_object(value, name, keys));
    ZORVEL_TRY_ASSIGN(const ReplyObject input, ReplyObject::open(object));
    Input out{};
    for (const InputField<Input>& field : fields)
        ZORVEL_TRY(std::visit(
            [&](auto member) { return read_input_member(input, field.key, out.*member); },
            field.member));
    return out;
}

// How a copied field is read: required, optional (absent or null), or defaulted (absent
// gives false or 0, null fails).
enum class FieldKind { Text, OptText, U64, OptU64, OptI64, OptBool, BoolOr, U64Or };

struct FieldSpec {
    std::string_view key;
    FieldKind kind;
};

// Reads each field of `specs` in order and writes it to `out` under its key (null for an
// absent optional value); the first read failure is returned.
[[nodiscard]] zorvel::Result<void> copy_fields(const ReplyObject& object,
                                               std::span<const FieldSpec> specs,
                                               zorvel::json::OrderedJson& out);

} // namespace larkspan::desktop::daemon_jobs
