// One daemon call of the job and relay commands (endpoint record, token, URL, request) and
// the strict reader of the daemon's reply records: declared keys typed, unknown keys ignored,
// null only where a field allows it. Any read failure becomes the transport's
// "response was not valid redacted JSON" message, so no parser detail reaches the page.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>

namespace larkspan::desktop::daemon_jobs {

// What one request needs: the endpoint record (for `auth_required`), the bearer token when
// the daemon needs one, and the full URL.
struct DaemonCall {
    daemon_transport::DaemonEndpointMetadata metadata{};
    std::optional<std::string> token{};
    std::string url{};
};

// Endpoint record and token under the request's operation label, then the URL of `path`
// (query included) under its request label. Fails with the transport's messages.
[[nodiscard]] zorvel::Result<DaemonCall>
prepare_daemon_call(const std::filesystem::path& root,
                    const daemon_api::DaemonRequest& request,
                    std::string_view path);

// Sends the request's method without a body; the reply as JSON.
[[nodiscard]] zorvel::Result<zorvel::json::Json>
send_daemon_call(const DaemonCall& call, const daemon_api::DaemonRequest& request);

// "daemon {label} response was not valid redacted JSON: error decoding response body".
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
