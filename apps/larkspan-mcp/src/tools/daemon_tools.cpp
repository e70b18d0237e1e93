// The daemon information tool and the relayed cloud event feed.
#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <limits>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

namespace {

using zorvel::json::Json;
using namespace daemon;

constexpr std::string_view k_list_label = "cloud event list";
constexpr std::string_view k_entry_label = "cloud event entry";

using zorvel::daemon::ReplyMember;
using zorvel::daemon::ReplyRecord;

// The feed's records. An event's metadata is free-form: kept here, then cut to its plain
// members by `keep_plain_metadata`.
constexpr std::array<ReplyMember, 11> k_event_members{{{"workspace_id"},
                                                       {"device_id"},
                                                       {"event_id"},
                                                       {"kind"},
                                                       {"accepted_at"},
                                                       {"occurred_at"},
                                                       {"org_id"},
                                                       {"project"},
                                                       {"session"},
                                                       {"subject"},
                                                       {"metadata", nullptr, true}}};
constexpr ReplyRecord k_event{k_event_members};

constexpr std::array<ReplyMember, 21> k_event_list_members{{{"root"},
                                                            {"org_id"},
                                                            {"workspace_id"},
                                                            {"device_id"},
                                                            {"kind"},
                                                            {"after_accepted_at"},
                                                            {"after_event_id"},
                                                            {"next_after_accepted_at"},
                                                            {"next_after_event_id"},
                                                            {"limit"},
                                                            {"events", &k_event},
                                                            {"event_count"},
                                                            {"has_more"},
                                                            {"file_contents_returned"},
                                                            {"secret_values_returned"},
                                                            {"endpoint_returned"},
                                                            {"token_env_returned"},
                                                            {"token_path_returned"},
                                                            {"token_value_returned"},
                                                            {"raw_response_returned"},
                                                            {"raw_cloud_error_returned"}}};
constexpr ReplyRecord k_event_list{k_event_list_members};

constexpr std::array<std::string_view, 15> k_metadata_key_fragments{"authorization",
                                                                    "bearer",
                                                                    "cipher",
                                                                    "credential",
                                                                    "endpoint",
                                                                    "file_contents",
                                                                    "object_bytes",
                                                                    "password",
                                                                    "presigned",
                                                                    "private_key",
                                                                    "provider_secret",
                                                                    "raw_response",
                                                                    "secret",
                                                                    "signed_url",
                                                                    "token"};

Checked<void> screen_cloud_event_metadata(const Json& value) {
    constexpr std::string_view label = "cloud event metadata";
    if (value.is_string()) {
        if (reply_text_is_sensitive(value.get_ref<const std::string&>()))
            return std::unexpected(refusal(label, "included a secret-looking value"));
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto checked = screen_cloud_event_metadata(item); !checked)
                return checked;
    } else if (value.is_object()) {
        for (const auto& item : value.items()) {
            const std::string folded = zorvel::text::ascii_lower(item.key());
            bool sensitive =
                reply_text_looks_secret(item.key()) || zorvel::daemon::is_secret_member(item.key());
            for (const auto fragment : k_metadata_key_fragments)
                sensitive = sensitive || folded.find(fragment) != std::string::npos;
            if (sensitive)
                return std::unexpected(refusal(label, "included a sensitive key"));
            if (auto checked = screen_cloud_event_metadata(item.value()); !checked)
                return checked;
        }
    }
    return {};
}

Checked<void> screen_cloud_event_value(const Json& value, std::string_view label) {
    if (value.is_string()) {
        if (reply_text_is_sensitive(value.get_ref<const std::string&>()))
            return std::unexpected(refusal(label, "included a secret-looking value"));
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto checked = screen_cloud_event_value(item, label); !checked)
                return checked;
    } else if (value.is_object()) {
        for (const auto& item : value.items()) {
            const std::string folded = zorvel::text::ascii_lower(item.key());
            if (is_withheld_member(folded))
                return std::unexpected(refusal(label, "included sensitive fields"));
            if (is_disclosure_flag(folded) && item.value().is_boolean() && item.value().get<bool>())
                return std::unexpected(refusal(label, "reported sensitive disclosure"));
            if (reply_text_looks_secret(item.key()))
                return std::unexpected(refusal(label, "included a secret-looking key"));
            auto checked = item.key() == "metadata" ? screen_cloud_event_metadata(item.value())
                                                    : screen_cloud_event_value(item.value(), label);
            if (!checked)
                return checked;
        }
    }
    return {};
}

// Reads an optional string field and screens it when present; null in the page otherwise.
Checked<Json> screened_optional(const Json& object,
                                std::string_view key,
                                std::string_view reader_label,
                                std::string_view screen_label) {
    auto value = mcp_optional_string_field(object, key, reader_label);
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (!*value)
        return Json(nullptr);
    if (auto checked = mcp_validate_public_metadata(**value, screen_label); !checked)
        return std::unexpected(std::move(checked.error()));
    return Json(**value);
}

Checked<Json>
cloud_event_entry(const Json& event, const std::filesystem::path& root, std::uint64_t& dropped) {
    if (auto checked = screen_cloud_event_value(event, k_entry_label); !checked)
        return std::unexpected(std::move(checked.error()));
    if (!event.is_object())
        return std::unexpected(std::string("daemon cloud event entry was not an object"));
    Json entry = Json::object();
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> required{
        {{"workspace_id", "cloud event workspace id"},
         {"device_id", "cloud event device id"},
         {"event_id", "cloud event id"},
         {"kind", "cloud event kind"}}};
    // All four are read before any is screened, so a missing one is named first.
    for (const auto& [key, label] : required) {
        auto value = mcp_string_field(event, key, k_entry_label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        entry[std::string(key)] = std::move(*value);
    }
    for (const auto& [key, label] : required)
        if (auto checked =
                mcp_validate_public_metadata(entry[std::string(key)].get<std::string>(), label);
            !checked)
            return std::unexpected(std::move(checked.error()));
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> optional{
        {{"org_id", "cloud event org id"},
         {"project", "cloud event project"},
         {"session", "cloud event session"},
         {"subject", "cloud event subject"}}};
    for (const auto& [key, label] : optional) {
        auto value = screened_optional(event, key, k_entry_label, label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        entry[std::string(key)] = std::move(*value);
    }
    const Json* metadata = args::member(event, "metadata");
    Json metadata_value = metadata != nullptr ? *metadata : Json::object();
    if (auto checked = screen_cloud_event_metadata(metadata_value); !checked)
        return std::unexpected(std::move(checked.error()));
    for (const std::string_view key : {"accepted_at", "occurred_at"}) {
        auto value = mcp_i64_field(event, key, k_entry_label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        entry[std::string(key)] = *value;
    }
    // No record declares metadata: only its plain members that pass the secret test and
    // show as themselves are handed on, and no control character stays in them.
    dropped += zorvel::daemon::keep_plain_metadata(metadata_value);
    clean_daemon_reply(metadata_value, root);
    entry["metadata"] = std::move(metadata_value);
    entry["metadata_returned"] = true;
    entry["file_contents_returned"] = false;
    entry["secret_values_returned"] = false;
    return entry;
}

// One cursor pair of the reply: both parts or neither, the time above zero.
Checked<void> copy_cursor(const Json& reply,
                          Json& page,
                          std::string_view time_key,
                          std::string_view id_key,
                          std::string_view id_label,
                          std::string_view invalid,
                          std::string_view incomplete) {
    const auto time = mcp_optional_i64_field(reply, time_key);
    if (time && *time <= 0)
        return std::unexpected("daemon cloud event list returned an invalid " + std::string(invalid)
                               + " cursor");
    auto id = screened_optional(reply, id_key, k_list_label, id_label);
    if (!id)
        return std::unexpected(std::move(id.error()));
    if (time.has_value() != !id->is_null())
        return std::unexpected("daemon cloud event list returned an incomplete "
                               + std::string(incomplete));
    page[std::string(time_key)] = zorvel::json::optional_json<zorvel::json::Json>(time);
    page[std::string(id_key)] = std::move(*id);
    return {};
}

Checked<Json> cloud_event_page(const Json& reply,
                               bool auth_used,
                               std::uint64_t requested,
                               const std::filesystem::path& root,
                               std::uint64_t dropped);

Checked<Json> cloud_event_list_result(const Json& sent,
                                      bool auth_used,
                                      std::uint64_t requested,
                                      const std::filesystem::path& root) {
    const Json& reply = sent;
    if (!reply.is_object())
        return std::unexpected(std::string("daemon cloud event list was not an object"));
    for (const std::string_view flag : {"file_contents_returned",
                                        "secret_values_returned",
                                        "endpoint_returned",
                                        "token_env_returned",
                                        "token_path_returned",
                                        "token_value_returned",
                                        "raw_response_returned",
                                        "raw_cloud_error_returned"})
        if (auto checked = mcp_assert_false_flag(reply, flag, k_list_label); !checked)
            return std::unexpected(std::move(checked.error()));
    if (auto checked = screen_cloud_event_value(reply, k_list_label); !checked)
        return std::unexpected(std::move(checked.error()));
    // Everything the daemon sent is screened above; the page reads only what is declared.
    Json declared = sent;
    std::uint64_t dropped = zorvel::daemon::keep_declared_members(declared, k_event_list);
    return cloud_event_page(declared, auth_used, requested, root, dropped);
}

Checked<Json> cloud_event_page(const Json& reply,
                               bool auth_used,
                               std::uint64_t requested,
                               const std::filesystem::path& root,
                               std::uint64_t dropped) {
    Json page = Json::object();
    auto org = mcp_string_field(reply, "org_id", k_list_label);
    if (!org)
        return std::unexpected(std::move(org.error()));
    if (auto checked = mcp_validate_public_metadata(*org, "cloud event org id"); !checked)
        return std::unexpected(std::move(checked.error()));
    page["org_id"] = std::move(*org);
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> filters{
        {{"workspace_id", "cloud event workspace id"},
         {"device_id", "cloud event device id"},
         {"kind", "cloud event kind"}}};
    for (const auto& [key, label] : filters) {
        auto value = screened_optional(reply, key, k_list_label, label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        page[std::string(key)] = std::move(*value);
    }
    if (auto checked = copy_cursor(reply,
                                   page,
                                   "after_accepted_at",
                                   "after_event_id",
                                   "cloud event cursor",
                                   "accepted-at",
                                   "cursor");
        !checked)
        return std::unexpected(std::move(checked.error()));
    if (auto checked = copy_cursor(reply,
                                   page,
                                   "next_after_accepted_at",
                                   "next_after_event_id",
                                   "cloud event next cursor",
                                   "next accepted-at",
                                   "next cursor");
        !checked)
        return std::unexpected(std::move(checked.error()));
    const std::uint64_t daemon_limit = std::clamp<std::uint64_t>(
        mcp_optional_u64_field(reply, "limit").value_or(requested), 1, 500);
    const std::uint64_t limit = std::min(daemon_limit, requested);
    const Json* events = args::member(reply, "events");
    if (events == nullptr || !events->is_array())
        return std::unexpected(std::string("daemon cloud event list did not include events"));
    Json entries = Json::array();
    for (std::size_t i = 0; i < events->size() && i < limit; ++i) {
        auto entry = cloud_event_entry((*events)[i], root, dropped);
        if (!entry)
            return std::unexpected(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    const std::uint64_t returned = entries.size();
    const Json* has_more = args::member(reply, "has_more");
    page["source"] = "daemon";
    page["live_daemon_checked"] = true;
    page["daemon_endpoint_configured"] = true;
    page["daemon_auth_used"] = auth_used;
    page["limit"] = limit;
    page["event_count"] = mcp_optional_u64_field(reply, "event_count").value_or(events->size());
    page["returned_event_count"] = returned;
    page["has_more"] = has_more != nullptr && has_more->is_boolean() ? has_more->get<bool>()
                                                                     : events->size() > returned;
    page["events"] = std::move(entries);
    if (dropped > 0)
        page[std::string(zorvel::daemon::k_undeclared_members_dropped)] = dropped;
    page["metadata_returned"] = true;
    response::write_not_returned(page,
                                 {"root_returned",
                                  "daemon_token_path_returned",
                                  "daemon_token_values_returned",
                                  "raw_response_returned",
                                  "endpoint_returned",
                                  "token_env_returned",
                                  "file_contents_returned",
                                  "secret_values_returned"});
    return page;
}

ToolOutcome list_cloud_events(const McpServer& server, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    auto endpoint = mcp_cloud_endpoint_argument(arguments);
    if (!endpoint)
        return std::unexpected(std::move(endpoint.error()));
    auto org = mcp_required_public_metadata(arguments, "org_id");
    if (!org)
        return std::unexpected(std::move(org.error()));
    const std::uint64_t limit = clamped_limit(arguments, "limit", 1, 500, 100);
    std::optional<std::int64_t> after;
    if (args::member(arguments, "after_accepted_at") != nullptr) {
        after = args::integer(arguments, "after_accepted_at");
        if (!after)
            return std::unexpected(std::string("`after_accepted_at` must be an integer"));
        if (*after <= 0)
            return std::unexpected(std::string("`after_accepted_at` must be greater than zero"));
    }
    const auto after_id = optional_string_argument(arguments, "after_event_id");
    if (after.has_value() != after_id.has_value())
        return std::unexpected(
            std::string("after_accepted_at and after_event_id must be provided together"));
    if (after_id)
        if (auto checked = mcp_validate_public_metadata(*after_id, "cloud event cursor"); !checked)
            return std::unexpected(std::move(checked.error()));
    auto call = mcp_daemon_call(server.root(),
                                arguments,
                                zorvel::daemon::routes::k_cloud_events,
                                std::string(zorvel::daemon::routes::k_cloud_events.path),
                                k_list_label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    DaemonQuery query;
    query.add("endpoint", *endpoint);
    query.add("org_id", *org);
    query.add("limit", std::to_string(limit));
    for (const std::string_view key : {"workspace_id", "device_id", "kind", "token_env"})
        if (auto checked = mcp_append_optional_pair(query, arguments, key); !checked)
            return std::unexpected(std::move(checked.error()));
    if (after) {
        query.add("after_accepted_at", std::to_string(*after));
        query.add("after_event_id", *after_id);
    }
    auto reply = call_daemon_json(server.root(), *call, query, k_list_label);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    auto page = cloud_event_list_result(reply->value, reply->auth_used, limit, server.root());
    if (!page)
        return std::unexpected(std::move(page.error()));
    note_daemon_auth(*page, *reply);
    return response::structured_with_error(*page, false);
}

ToolOutcome get_daemon_info(const McpServer& server, const Json&) {
    const auto path = zorvel::daemon::daemon_endpoint_path(server.root());
    auto metadata = zorvel::daemon::read_daemon_endpoint_metadata(server.root());
    if (!metadata)
        return std::unexpected(metadata.error().message());
    Json report = Json::object();
    report["metadata_path"] = zorvel::display_path(path);
    report["metadata_found"] = metadata->has_value();
    report["metadata"] = nullptr;
    report["resolved_endpoint"] = std::string(k_default_daemon_url);
    if (*metadata) {
        // The token file's path stays in the process: it leads straight to the token.
        Json record = zorvel::json::to_sorted(zorvel::daemon::to_json(**metadata));
        record.erase("token_path");
        report["metadata"] = std::move(record);
        report["resolved_endpoint"] = (*metadata)->endpoint;
    }
    report["health_checked"] = false;
    response::write_not_returned(report,
                                 {"daemon_token_path_returned",
                                  "daemon_token_values_returned",
                                  "file_contents_returned",
                                  "secret_values_returned"});
    return response::structured_with_error(report, false);
}

} // namespace

void register_daemon_tools(ToolTable& table) {
    table.add("get_daemon_info", get_daemon_info);
    table.add("list_cloud_events", list_cloud_events);
}

} // namespace larkspan::mcp
