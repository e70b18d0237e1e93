#include "../support/text_format.hpp"

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>

#include <signal.h>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/failure_reason.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop::daemon_transport {

using zorvel::ZorvelError;
namespace detail = larkspan::desktop::detail;
using zorvel::json::Json;
namespace fs = std::filesystem;

namespace {

zorvel::Result<Json> field(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end())
        return zorvel::fail(ZorvelError::json(detail::format_text("missing field `{}`", key)));
    return *it;
}

zorvel::Result<std::string> text_field(const Json& object, const char* key) {
    ZORVEL_TRY_ASSIGN(Json value, field(object, key));
    if (!value.is_string())
        return zorvel::fail(ZorvelError::json(detail::format_text(
            "invalid type: {}, expected a string for `{}`", value.type_name(), key)));
    return value.get<std::string>();
}

template <class Int>
zorvel::Result<Int> int_field(const Json& object, const char* key) {
    ZORVEL_TRY_ASSIGN(Json value, field(object, key));
    const bool fits =
        value.is_number_integer()
        && (value.is_number_unsigned()
                ? value.get<std::uint64_t>()
                      <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())
                : value.get<std::int64_t>()
                          >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())
                      && value.get<std::int64_t>()
                             <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()));
    if (!fits)
        return zorvel::fail(ZorvelError::json(
            detail::format_text("invalid value for `{}`: expected an integer in range", key)));
    return static_cast<Int>(value.is_number_unsigned()
                                ? static_cast<std::int64_t>(value.get<std::uint64_t>())
                                : value.get<std::int64_t>());
}

zorvel::Result<DaemonEndpointMetadata> decode_metadata(const Json& object) {
    if (!object.is_object())
        return zorvel::fail(ZorvelError::json(detail::format_text(
            "invalid type: {}, expected struct DaemonEndpointMetadata", object.type_name())));
    DaemonEndpointMetadata record;
    ZORVEL_TRY_ASSIGN(record.schema_version, int_field<std::uint32_t>(object, "schema_version"));
    ZORVEL_TRY_ASSIGN(record.endpoint, text_field(object, "endpoint"));
    ZORVEL_TRY_ASSIGN(record.bind_addr, text_field(object, "bind_addr"));
    ZORVEL_TRY_ASSIGN(record.root, text_field(object, "root"));
    ZORVEL_TRY_ASSIGN(Json auth, field(object, "auth_required"));
    if (!auth.is_boolean())
        return zorvel::fail(ZorvelError::json(detail::format_text(
            "invalid type: {}, expected a boolean for `auth_required`", auth.type_name())));
    record.auth_required = auth.get<bool>();
    if (const auto it = object.find("token_path"); it != object.end() && !it->is_null()) {
        if (!it->is_string())
            return zorvel::fail(ZorvelError::json(detail::format_text(
                "invalid type: {}, expected a string for `token_path`", it->type_name())));
        record.token_path = it->get<std::string>();
    }
    ZORVEL_TRY_ASSIGN(record.pid, int_field<std::uint32_t>(object, "pid"));
    ZORVEL_TRY_ASSIGN(record.started_at, int_field<std::int64_t>(object, "started_at"));
    return record;
}

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".")
            continue;
        parts.push_back(text);
    }
    return parts;
}

// The daemon process the endpoint record this thread read last names (0: none read).
thread_local std::uint32_t t_endpoint_pid = 0;

fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

} // namespace

zorvel::Result<std::optional<DaemonEndpointMetadata>>
read_daemon_endpoint_metadata(const fs::path& root) {
    const fs::path file = root / ".zorvel" / "state" / "daemon-endpoint.json";
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) {
        if (!ec || ec == std::errc::no_such_file_or_directory)
            return std::optional<DaemonEndpointMetadata>{};
        return zorvel::fail(ZorvelError::io(ec));
    }
    if (fs::is_directory(status))
        return zorvel::fail(ZorvelError::io(std::make_error_code(std::errc::is_a_directory)));
    // A FIFO or device in its place would block the event-loop thread on open.
    if (!fs::is_regular_file(status))
        return zorvel::fail(ZorvelError::io("daemon endpoint file is not a regular file"));
    ZORVEL_TRY_ASSIGN(const std::string text, zorvel::files::read_record_file(file));
    ZORVEL_TRY_ASSIGN(Json parsed, zorvel::json::parse(text));
    ZORVEL_TRY_ASSIGN(DaemonEndpointMetadata record, decode_metadata(parsed));
    if (record.schema_version != 1)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "unsupported daemon endpoint metadata schema version {}", record.schema_version)));
    if (zorvel::text::is_blank(record.endpoint))
        return zorvel::fail(
            ZorvelError::invalid_command("daemon endpoint metadata is missing an endpoint"));
    if (zorvel::text::is_blank(record.bind_addr))
        return zorvel::fail(
            ZorvelError::invalid_command("daemon endpoint metadata is missing a bind address"));
    if (zorvel::text::is_blank(record.root))
        return zorvel::fail(
            ZorvelError::invalid_command("daemon endpoint metadata is missing a workspace root"));
    t_endpoint_pid = record.pid;
    return std::optional<DaemonEndpointMetadata>(std::move(record));
}

bool endpoint_daemon_gone() {
    // Only a pid that surely names no process counts; one of another user still runs.
    return t_endpoint_pid > 1 && ::kill(static_cast<pid_t>(t_endpoint_pid), 0) != 0
           && errno == ESRCH;
}

ZorvelError daemon_endpoint_missing(std::string text) {
    return noted_failure(ZorvelError::invalid_command(std::move(text)),
                         FailureReason::daemon_no_endpoint);
}

bool daemon_health_root_matches(const fs::path& root, std::string_view daemon_root) {
    return components(canonical_or_same(root))
           == components(canonical_or_same(fs::path(std::string(daemon_root))));
}

bool is_loopback_http_url(std::string_view url) {
    // One rule for every loopback check, the core's: userinfo, control characters and any
    // host outside 127.0.0.0/8, ::1 and localhost are refused alike.
    return zorvel::daemon::validate_daemon_endpoint_url(url).has_value();
}

zorvel::Result<DaemonEndpointMetadata> daemon_metadata_for_operation(const fs::path& root,
                                                                     std::string_view operation) {
    ZORVEL_TRY_ASSIGN(auto record, read_daemon_endpoint_metadata(root));
    if (!record)
        return zorvel::fail(daemon_endpoint_missing(detail::format_text(
            "zorveld endpoint metadata was not found; start the local daemon before {}",
            operation)));
    if (!daemon_health_root_matches(root, record->root))
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon endpoint metadata points at a different workspace root; cannot {}",
            operation)));
    // Tokens only ever go to a daemon on this machine.
    if (!is_loopback_http_url(record->endpoint))
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon endpoint metadata must name a loopback http address; cannot {}", operation)));
    return std::move(*record);
}

zorvel::Result<std::optional<std::string>> daemon_auth_token(const DaemonEndpointMetadata& metadata,
                                                             std::string_view operation) {
    if (!metadata.auth_required)
        return std::optional<std::string>{};
    if (!metadata.token_path)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon auth is required to {}, but endpoint metadata has no token path", operation)));
    auto token = zorvel::daemon::read_daemon_token_text(*metadata.token_path);
    if (token)
        return std::optional<std::string>(std::move(*token));
    switch (token.error()) {
    case zorvel::daemon::TokenFileFault::empty:
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("daemon auth token file is empty; cannot {}", operation)));
    case zorvel::daemon::TokenFileFault::control_character:
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon auth token holds control characters; cannot {}", operation)));
    case zorvel::daemon::TokenFileFault::unreadable:
        break;
    }
    return zorvel::fail(ZorvelError::invalid_command(
        detail::format_text("daemon auth token could not be read to {}", operation)));
}

zorvel::Result<std::string> desktop_daemon_url(const DaemonEndpointMetadata& metadata,
                                               std::string_view path,
                                               std::string_view request_label) {
    std::string joined = metadata.endpoint;
    while (joined.ends_with('/'))
        joined.pop_back();
    joined.append(path);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon endpoint metadata contains an invalid {} URL: out of memory", request_label)));
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, joined.c_str(), 0);
    if (code != CURLUE_OK)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("daemon endpoint metadata contains an invalid {} URL: {}",
                                request_label,
                                curl_url_strerror(code))));
    char* normalised = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &normalised, 0) != CURLUE_OK)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon endpoint metadata contains an invalid {} URL: unusable URL", request_label)));
    std::string url(normalised);
    curl_free(normalised);
    if (!is_loopback_http_url(url))
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon endpoint metadata contains an invalid {} URL: not a loopback http address",
            request_label)));
    return url;
}

namespace {

std::string form_encode(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                           || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.'
                           || c == '_';
        if (plain) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0xf]);
        }
    }
    return out;
}

} // namespace

std::string append_query(std::string url,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty())
        return url;
    std::string fragment;
    if (const auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    const auto question = url.find('?');
    bool first = question == std::string::npos;
    if (first)
        url.push_back('?');
    else if (question + 1 == url.size())
        first = true;
    for (const auto& [key, value] : pairs) {
        if (!first)
            url.push_back('&');
        first = false;
        url += form_encode(key) + "=" + form_encode(value);
    }
    return url + fragment;
}

zorvel::Result<std::string>
desktop_daemon_event_stream_url(const DaemonEndpointMetadata& metadata,
                                std::int64_t after_id,
                                std::optional<std::uint64_t> limit,
                                std::optional<std::uint64_t> interval_ms,
                                bool once) {
    ZORVEL_TRY_ASSIGN(std::string url,
                      desktop_daemon_url(metadata, "/state/events/stream", "daemon event stream"));
    const std::uint64_t limit_value = !limit        ? 50
                                      : *limit == 0 ? 1
                                                    : std::min<std::uint64_t>(*limit, 200);
    const std::uint64_t interval_value =
        !interval_ms ? 250 : std::clamp<std::uint64_t>(*interval_ms, 250, 5000);
    return append_query(std::move(url),
                        {{"after_id", std::to_string(after_id)},
                         {"limit", std::to_string(limit_value)},
                         {"interval_ms", std::to_string(interval_value)},
                         {"once", once ? "true" : "false"}});
}

} // namespace larkspan::desktop::daemon_transport
