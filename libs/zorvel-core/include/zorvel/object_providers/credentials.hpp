// Where a credential may come from and where it may go, decided by allow-lists: the name of
// a credential variable a caller passes, the endpoint credentials are sent to, and the
// endpoint a daemon-bound request names. Credentials go where a person said.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::object_providers {

// The field a credential variable name is given for; each has its own shape.
enum class CredentialField {
    access_key,       // object storage access key id: `*ACCESS_KEY_ID`
    secret_key,       // object storage secret: `*SECRET_ACCESS_KEY`
    session_token,    // object storage session token: `*SESSION_TOKEN`
    capability_token, // a direct transfer's capability: `*_CAPABILITY_TOKEN`
    report_token,     // the token a provider run reports with: `*_REPORT_TOKEN`
    cloud_token,      // the hosted service's bearer token: `*_CLOUD_TOKEN`
};

// What a credential is for, and so which saved endpoints may receive it: an endpoint a person
// saved for one kind is no destination for a credential of another (the sync provider's
// storage server is not the hosted service, and may be a third party's). The daemon's token
// has no saved route: it goes only where the daemon's own record says
// (`daemon::daemon_token_may_go_to`).
enum class CredentialKind {
    storage, // the sync provider's object store: access key, secret, session token
    hosted,  // the hosted service: capability, report and cloud tokens
};

[[nodiscard]] CredentialKind kind_of(CredentialField field);

// What a person saved for the workspace: the credential variable names and endpoint of the
// sync provider settings (`.zorvel/local/sync-provider.yaml`, kind storage) and the endpoints
// of the desktop's saved cloud access (`.zorvel/local/desktop-cloud-access.json`, kind
// hosted).
struct SavedCredentialName {
    CredentialField field = CredentialField::access_key;
    std::string name{};
    std::optional<std::string> endpoint{}; // saved with it; none: the provider's default
};

struct SavedEndpoint {
    CredentialKind kind = CredentialKind::storage;
    std::string endpoint{};
};

struct SavedCredentialRoutes {
    std::vector<SavedCredentialName> names{};
    std::vector<SavedEndpoint> endpoints{};
};

// `sync_config::saved_credential_routes` reads them for a workspace.

// Whether `name` may be read for `field` and its value sent to `destination` (none: the
// provider's or the service's default): an environment variable name, never one of the
// system's own (`ZORVEL_*`) unless it is that field's own default
// (`ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN`, `ZORVEL_CLOUD_TOKEN`), either saved by a
// person for that field or of the field's shape; and it goes only where a person said: a
// saved name to the endpoint saved with it (the default when none was saved), a name of the
// shape to an endpoint a person saved for the field's kind or the default (the object store's
// only when a person saved a storage name for it), either to loopback; with nothing saved, a
// storage credential goes only to loopback.
// `saved` null means
// no workspace is in view: only the shape and defaults pass and the destination is the
// caller's to judge. Fails with InvalidCommand beginning with `label` (as given), never the
// variable's value.
[[nodiscard]] Result<void> check_credential_variable(std::string_view label,
                                                     std::string_view name,
                                                     CredentialField field,
                                                     const SavedCredentialRoutes* saved,
                                                     std::optional<std::string_view> destination);

// The name rule of `check_credential_variable` alone, for a call that reads no value and
// sends nothing (a dry run): saved by a person for `field` or of its shape.
[[nodiscard]] Result<void> check_credential_name(std::string_view label,
                                                 std::string_view name,
                                                 CredentialField field,
                                                 const SavedCredentialRoutes& saved);

// The floor every reader of a credential variable keeps, whoever chose the name: an
// environment variable name and not one of the system's own. InvalidCommand otherwise.
[[nodiscard]] Result<void> check_credential_variable_name(std::string_view label,
                                                          std::string_view name);

// The host libcurl connects to for `endpoint`, as its own URL parser reads it (userinfo
// dropped, an IPv4 address in any of the forms it takes, `0x7f.1`, `2130706433`, `127.1`,
// written as four decimal numbers, an IPv6 one in brackets); none when it does not parse.
[[nodiscard]] std::optional<std::string> endpoint_connect_host(std::string_view endpoint);

// Whether that host is this machine's loopback (`net::is_loopback_host`): `::ffff:127.0.0.1`
// is, `::ffff:10.0.0.1`, `0.0.0.0` and `[::]` are not. A client that relies on it connects to
// that host only (`CURLOPT_CONNECT_TO`), so the address judged is the address used.
[[nodiscard]] bool endpoint_reaches_loopback(std::string_view endpoint);

// Credentials are sent only over https, or plain http to a loopback address.
[[nodiscard]] Result<void> check_credential_endpoint(std::string_view label,
                                                     std::string_view endpoint);

// An endpoint a credential of `kind` is sent to without a name to judge it by (a
// daemon-bound request, a hosted call): only one a person saved for that kind or a loopback
// one, and only over https or to loopback. One saved for another kind is refused and named.
[[nodiscard]] Result<void> check_daemon_bound_endpoint(std::string_view label,
                                                       std::string_view endpoint,
                                                       const SavedCredentialRoutes& saved,
                                                       CredentialKind kind);

} // namespace zorvel::object_providers
