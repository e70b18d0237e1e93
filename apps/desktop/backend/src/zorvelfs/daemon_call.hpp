// The road every daemon-backed ZorvelFS command shares: the workspace's daemon through the
// core's client, the path with its query, one request, and the reply read into its record
// (any reading failure is the transport's invalid-JSON error).
#pragma once

#include "record_view.hpp"

#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::zorvelfs::detail {

using daemon_api::DaemonRequest;
using daemon_api::Query;
using zorvel::json::OrderedJson;
namespace fields = zorvel::fields;

using daemon_transport::DaemonCall;

// Endpoint record (present, serving `root`, loopback http) and token, both failing with the
// request's metadata label.
[[nodiscard]] Result<DaemonCall> open_daemon_call(const std::filesystem::path& root,
                                                  const DaemonRequest& request);

// As `open_daemon_call`, but no endpoint file is no call at all (the two list commands).
[[nodiscard]] Result<std::optional<DaemonCall>>
open_daemon_call_if_configured(const std::filesystem::path& root, const DaemonRequest& request);

// One request without a body to `path` (already filled) with the query; the reply as JSON.
[[nodiscard]] Result<Json> send_daemon_request(const DaemonCall& call,
                                               const DaemonRequest& request,
                                               std::string_view path,
                                               const Query& query);

[[nodiscard]] zorvel::ZorvelError reply_not_readable(const DaemonRequest& request);

// Sends and reads the reply into its record with `read`.
template <class Read>
[[nodiscard]] auto request_record(const DaemonCall& call,
                                  const DaemonRequest& request,
                                  std::string_view path,
                                  const Query& query,
                                  Read read) -> decltype(read(std::declval<const Json&>())) {
    ZORVEL_TRY_ASSIGN(const Json reply, send_daemon_request(call, request, path, query));
    auto record = read(reply);
    if (!record)
        return zorvel::fail(reply_not_readable(request));
    return record;
}

[[nodiscard]] zorvel::ZorvelError refuse(std::string message);
// A reply of the daemon refused: the daemon's failure, never the caller's input.
[[nodiscard]] zorvel::ZorvelError refuse_reply(std::string message);

// A reply field that fails a check it shares with the caller's input: the same words, as the
// daemon's failure.
[[nodiscard]] Result<void> reply_check(Result<void> checked);

// The root as display text.
[[nodiscard]] std::string display_root(const std::filesystem::path& root);

// The four false flags every result closes with.
inline constexpr auto k_closing_fields = std::tuple{fields::constant("token_path_returned", false),
                                                    fields::constant("token_value_returned", false),
                                                    fields::nothing_returned()};

// A daemon-backed result: the root, whether the endpoint is configured and a token was used,
// the members of `body` in its order, the closing flags.
[[nodiscard]] OrderedJson result_with(const std::filesystem::path& root,
                                      bool endpoint_configured,
                                      bool auth_used,
                                      const OrderedJson& body);

} // namespace larkspan::desktop::zorvelfs::detail
