/*
 * Sends project requests to the daemon and reads typed fields out of its JSON replies.
 * `ReplyReader` remembers failure: the first missing or mistyped field sets `failed_`, and later
 * reads return empty values. A caller can therefore read a whole record in one go, but must check
 * for failure before using any of it.
 */
#include "daemon_reply.hpp"

#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::projects::reply {

using zorvel::ZorvelError;
using zorvel::json::Json;

// For required fields: an absent key and an explicit null both fail. The pointer refers into the
// reader's object and is not a copy.
const Json* ReplyReader::member(std::string_view key) {
    if (failed_)
        return nullptr;
    const auto found = object_.find(std::string(key));
    if (found == object_.end() || found->is_null()) {
        failed_ = true;
        return nullptr;
    }
    return &*found;
}

std::string ReplyReader::text(std::string_view key) {
    const Json* value = member(key);
    if (value == nullptr || !value->is_string()) {
        failed_ = true;
        return {};
    }
    return value->get<std::string>();
}

// Absent and null both mean no value and are no failure. A value of another type is one:
// `{"a":null}` gives nothing, `{"a":5}` fails the reader.
std::optional<std::string> ReplyReader::optional_text(std::string_view key) {
    if (failed_)
        return std::nullopt;
    const auto found = object_.find(std::string(key));
    if (found == object_.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string()) {
        failed_ = true;
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool ReplyReader::flag(std::string_view key) {
    const Json* value = member(key);
    if (value == nullptr || !value->is_boolean()) {
        failed_ = true;
        return false;
    }
    return value->get<bool>();
}

// Follows the rule of `optional_text`; the number 1 or the text `true` is not taken for a boolean.
std::optional<bool> ReplyReader::optional_flag(std::string_view key) {
    if (failed_)
        return std::nullopt;
    const auto found = object_.find(std::string(key));
    if (found == object_.end() || found->is_null())
        return std::nullopt;
    if (!found->is_boolean()) {
        failed_ = true;
        return std::nullopt;
    }
    return found->get<bool>();
}

std::uint64_t ReplyReader::count(std::string_view key) {
    const Json* value = member(key);
    // Negative numbers and fractions such as -1 or 2.5 fail here instead of being converted.
    if (value == nullptr || !value->is_number_unsigned()) {
        failed_ = true;
        return 0;
    }
    return value->get<std::uint64_t>();
}

const Json& ReplyReader::array(std::string_view key) {
    // Static, so the returned reference stays valid on failure and a caller's loop simply runs
    // zero times.
    static const Json k_empty = Json::array();
    const Json* value = member(key);
    if (value == nullptr || !value->is_array()) {
        failed_ = true;
        return k_empty;
    }
    return *value;
}

const Json& ReplyReader::object(std::string_view key) {
    static const Json k_empty = Json::object();
    const Json* value = member(key);
    if (value == nullptr || !value->is_object()) {
        failed_ = true;
        return k_empty;
    }
    return *value;
}

// Accepts the mode as plain text or as an object whose single key holds null: `"full"` and
// `{"blobless":null}` both work. Two keys, a non-null value or another name fail the reader.
std::string ReplyReader::clone_mode(std::string_view key) {
    const Json* value = member(key);
    if (value == nullptr) {
        failed_ = true;
        return {};
    }
    std::string name;
    if (value->is_string()) {
        name = value->get<std::string>();
    } else if (value->is_object() && value->size() == 1 && value->begin().value().is_null()) {
        name = value->begin().key();
    }
    if (name != "full" && name != "blobless") {
        failed_ = true;
        return {};
    }
    return name;
}

ZorvelError undecodable_reply(std::string_view label) {
    return daemon_transport::desktop_reply_invalid(label);
}

// An error while preparing or sending the request is returned at once, so a `DaemonReply` reaches
// the caller only with its body filled in.
zorvel::Result<DaemonReply>
call_daemon(const std::filesystem::path& root,
            std::string_view operation,
            daemon_transport::HttpMethod method,
            std::string_view path,
            std::string_view request_label,
            const std::vector<std::pair<std::string, std::string>>& query) {
    namespace dt = daemon_transport;
    DaemonReply reply;
    ZORVEL_TRY_ASSIGN(
        const auto call,
        dt::prepare_daemon_request(root, dt::append_query(std::string(path), query), operation));
    reply.metadata = call.metadata;
    // When no full address can be built, the bare path is recorded and the call goes on.
    reply.url =
        zorvel::daemon::daemon_request_url(call.daemon.endpoint, call.path).value_or(call.path);
    ZORVEL_TRY_ASSIGN(reply.body, dt::desktop_daemon_json(call, method, request_label));
    return reply;
}

zorvel::Result<void> check_secret(std::string_view text, std::string_view label) {
    return desktop_validate_public_metadata(text, label);
}

// The path check runs first and its error wins; text that passes still has to meet the rule of
// `check_secret`.
zorvel::Result<void> check_relative(std::string_view text, std::string_view label) {
    ZORVEL_TRY(validate_desktop_relative_path(text, label));
    return desktop_validate_public_metadata(text, label);
}

} // namespace larkspan::desktop::projects::reply
