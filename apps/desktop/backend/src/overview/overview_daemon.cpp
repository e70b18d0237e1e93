// The overview's daemon tile: the endpoint file, the health probe, and a try of the token.
#include <zorvel/readiness/overview.hpp>
#include <zorvel/support/fields.hpp>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop {

namespace fs = std::filesystem;
namespace fields = zorvel::fields;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// The daemon tile: null until the endpoint file or the health probe says otherwise.
struct DaemonTile {
    bool endpoint_configured = false;
    std::optional<std::string> endpoint;
    std::optional<bool> auth_required;
    std::optional<std::uint32_t> pid;
    std::optional<std::int64_t> started_at;
    bool health_checked = false;
    std::optional<bool> healthy;
    std::optional<bool> root_matches;
    std::optional<std::string> health_service;
    std::optional<std::string> health_status;
    std::optional<std::string> health_version;
    std::optional<std::string> health_error;
    std::optional<std::string> health_failure;
    bool token_path_returned = false;
    bool token_value_returned = false;
};

constexpr auto k_daemon_tile_fields =
    std::tuple{fields::field("endpoint_configured", &DaemonTile::endpoint_configured),
               fields::field("endpoint", &DaemonTile::endpoint),
               fields::field("auth_required", &DaemonTile::auth_required),
               fields::field("pid", &DaemonTile::pid),
               fields::field("started_at", &DaemonTile::started_at),
               fields::field("health_checked", &DaemonTile::health_checked),
               fields::field("healthy", &DaemonTile::healthy),
               fields::field("root_matches", &DaemonTile::root_matches),
               fields::field("health_service", &DaemonTile::health_service),
               fields::field("health_status", &DaemonTile::health_status),
               fields::field("health_version", &DaemonTile::health_version),
               fields::field("health_error", &DaemonTile::health_error),
               fields::field("health_failure", &DaemonTile::health_failure),
               fields::field("token_path_returned", &DaemonTile::token_path_returned),
               fields::field("token_value_returned", &DaemonTile::token_value_returned)};

std::string reason_name(zorvel::FailureReason reason) {
    return std::string(zorvel::failure_reason_name(reason));
}

// A probe that failed: its words for the tile's detail and its reason for the tile's state.
void health_failed(DaemonTile& d, const zorvel::ZorvelError& error) {
    d.healthy = false;
    d.health_error = redact_error_text(error.message());
    d.health_failure = reason_name(error.reason());
}

// A daemon that answers its health probe may still refuse this workspace's token (rotated,
// or its file gone): the token is read, and tried once on a route every daemon serves.
void check_token(DaemonTile& d,
                 const fs::path& root,
                 const zorvel::daemon::DaemonEndpointMetadata& m) {
    namespace core = zorvel::daemon;
    if (!m.auth_required)
        return;
    auto token = core::endpoint_token(root, m);
    if (!token) {
        health_failed(d, token.error());
        return;
    }
    core::DaemonQuery query;
    query.add("limit", "1");
    auto tried = core::fetch_text(
        core::DaemonTarget{.endpoint = m.endpoint, .token = std::move(*token), .pid = m.pid},
        core::request_for(core::routes::k_jobs,
                          query.after(std::string(core::routes::k_jobs.path)),
                          daemon_api::k_health.limit));
    // Only a refusal of the token says anything here: an older daemon without the route, or
    // a slow answer, leaves the probe's verdict as it was.
    if (!tried && tried.error().reason() == zorvel::FailureReason::daemon_token_refused)
        health_failed(d, daemon_transport::desktop_request_failure(tried.error(), "token check"));
}

DaemonTile daemon_tile(const fs::path& root, std::vector<std::string>& warnings) {
    namespace core = zorvel::daemon;
    DaemonTile d;
    auto metadata = daemon_transport::read_daemon_endpoint_metadata(root);
    if (!metadata) {
        warnings.push_back(
            "daemon endpoint metadata could not be read: "
            + redact_error_text(zorvel::readiness::shown_reason(root, metadata.error())));
        // The file is there but not usable: the tile says why, not "not configured" alone.
        d.health_failure = reason_name(metadata.error().reason());
        return d;
    }
    if (!*metadata)
        return d;
    const auto& m = **metadata;
    d.endpoint_configured = true;
    d.endpoint = m.endpoint;
    d.auth_required = m.auth_required;
    d.pid = m.pid;
    d.started_at = m.started_at;
    d.health_checked = true;
    d.healthy = false;
    // No bearer token goes with the health probe, and its status is not looked at: any body
    // that reads as the health reply counts.
    const auto& health = daemon_api::k_health;
    auto reply = core::exchange(
        core::DaemonTarget{.endpoint = m.endpoint, .token = std::nullopt, .pid = m.pid},
        core::DaemonRequest{.method = health.method,
                            .target = std::string(health.path),
                            .limit = health.limit,
                            .send_token = false});
    if (!reply) {
        health_failed(d, daemon_transport::desktop_request_failure(reply.error(), "health"));
        return d;
    }
    auto parsed = zorvel::json::parse(reply->body);
    const Json* body = parsed ? &*parsed : nullptr;
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (body == nullptr || !body->is_object() || !body->contains(key)
            || !(*body)[key].is_string())
            return std::nullopt;
        return (*body)[key].get<std::string>();
    };
    const auto service = text("service"), status = text("status"), version = text("version"),
               served = text("root");
    if (!service || !status || !version || !served) {
        // A reply that is not the health record fails by its status when it has one.
        const bool refused = reply->status < 200 || reply->status > 299;
        health_failed(d,
                      zorvel::ZorvelError::peer(
                          "daemon health returned invalid JSON: "
                              + (parsed ? std::string("missing or invalid health fields")
                                        : parsed.error().text()),
                          refused ? core::status_reason(reply->status)
                                  : zorvel::FailureReason::daemon_reply_invalid));
        return d;
    }
    const bool matches = daemon_transport::daemon_health_root_matches(root, *served);
    d.healthy = *service == "zorveld" && *status == "ok" && matches;
    d.root_matches = matches;
    d.health_service = *service;
    d.health_status = *status;
    d.health_version = *version;
    if (!matches)
        d.health_failure = reason_name(zorvel::FailureReason::daemon_other_workspace);
    else if (d.healthy == true)
        check_token(d, root, m);
    return d;
}

} // namespace

OrderedJson desktop_overview_daemon_tile(const fs::path& root, std::vector<std::string>& warnings) {
    return fields::write(daemon_tile(root, warnings), k_daemon_tile_fields);
}

} // namespace larkspan::desktop
