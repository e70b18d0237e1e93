// Strict readers of the daemon's project replies and the request steps the project
// operations share.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <larkspan/desktop/daemon/daemon_transport.hpp>

namespace larkspan::desktop::projects::reply {

// A reply that does not have the record's shape; the reason is never part of the text.
struct ShapeError {};

// Required members of the named types; a missing, null or mistyped member throws nothing
// but sets the reader's failed flag, so one pass reads a whole record.
class ReplyReader {
public:
    explicit ReplyReader(const zorvel::json::Json& object)
        : object_(object) {
        if (!object.is_object())
            failed_ = true;
    }

    [[nodiscard]] std::string text(std::string_view key);
    [[nodiscard]] std::optional<std::string> optional_text(std::string_view key);
    [[nodiscard]] bool flag(std::string_view key);
    // A flag that may be null or absent: a fact the daemon could not read (git's state of a
    // repository it does not run git in), never read as false.
    [[nodiscard]] std::optional<bool> optional_flag(std::string_view key);
    [[nodiscard]] std::uint64_t count(std::string_view key);
    [[nodiscard]] const zorvel::json::Json& array(std::string_view key);
    [[nodiscard]] const zorvel::json::Json& object(std::string_view key);
    // "full" or "blobless", as a string or as an object `{"full": null}`.
    [[nodiscard]] std::string clone_mode(std::string_view key);

    void fail() { failed_ = true; }

    [[nodiscard]] bool failed() const { return failed_; }

private:
    const zorvel::json::Json* member(std::string_view key);

    const zorvel::json::Json& object_;
    bool failed_ = false;
};

// The transport's one wording of a reply that does not read, for `label`.
[[nodiscard]] zorvel::ZorvelError undecodable_reply(std::string_view label);

// One call to the daemon for an operation that must reach it: the endpoint for this root,
// its token, the URL with the query pairs, and the decoded reply.
struct DaemonReply {
    daemon_transport::DaemonEndpointMetadata metadata;
    std::string url;
    zorvel::json::Json body;
};

[[nodiscard]] zorvel::Result<DaemonReply>
call_daemon(const std::filesystem::path& root,
            std::string_view operation,
            daemon_transport::HttpMethod method,
            std::string_view path,
            std::string_view request_label,
            const std::vector<std::pair<std::string, std::string>>& query);

// "{label} appears to contain a secret value" when secret-looking.
[[nodiscard]] zorvel::Result<void> check_secret(std::string_view text, std::string_view label);

// The relative-path check and the secret check under one label.
[[nodiscard]] zorvel::Result<void> check_relative(std::string_view text, std::string_view label);

} // namespace larkspan::desktop::projects::reply
