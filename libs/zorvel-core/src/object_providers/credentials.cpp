/*
 * Decides which environment variable names may stand for a credential and which endpoints its
 * value may be sent to. A name is matched against a table of rules per field and against the names
 * saved in the workspace; the destination is then compared, in a normalized form, with the saved
 * endpoints of the same kind, storage or hosted. Loopback addresses are recognised through
 * libcurl's URL parser and skip the comparison with saved endpoints. The name check and the check
 * before sending share one judgement and differ in whether the destination counts. Nothing here
 * reads a variable's value, and a refusal comes back as an error result.
 */
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/net.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace zorvel::object_providers {

namespace fs = std::filesystem;

namespace {

// The naming rule for one credential field. A shape that begins with '_' must have something
// before it; one without it may also be the whole name.
struct FieldRule {
    CredentialField field;
    std::string_view shape;          // the name ends with it
    std::string_view system_default; // the system's own name for the field, or empty
};

// Each field has one row, and an empty system_default means that no reserved name is open to it.
// The first row is also what rule_of falls back to.
constexpr FieldRule k_rules[] = {
    {CredentialField::access_key, "ACCESS_KEY_ID", ""},
    {CredentialField::secret_key, "SECRET_ACCESS_KEY", ""},
    {CredentialField::session_token, "SESSION_TOKEN", ""},
    {CredentialField::capability_token,
     "_CAPABILITY_TOKEN",
     "ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN"},
    {CredentialField::report_token, "_REPORT_TOKEN", "ZORVEL_CLOUD_TOKEN"},
    {CredentialField::cloud_token, "_CLOUD_TOKEN", "ZORVEL_CLOUD_TOKEN"},
};

// Names with this prefix are reserved; one is accepted only when it equals the system_default of
// the field being judged.
constexpr std::string_view k_system_prefix = "ZORVEL_";
constexpr std::size_t k_max_name_bytes = 128;

// The reference points into the constant table, so callers may keep it for as long as they like.
const FieldRule& rule_of(CredentialField field) {
    for (const FieldRule& rule : k_rules) {
        if (rule.field == field)
            return rule;
    }
    return k_rules[0];
}

std::unexpected<ZorvelError> refuse(std::string text) {
    return fail(ZorvelError::invalid_command(std::move(text)));
}

// An endpoint as compared with a saved one: trimmed, without trailing slashes, its scheme
// and host in lower case.
std::string comparable_endpoint(std::string_view endpoint) {
    std::string out(text::trim(endpoint));
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    const auto scheme = out.find("://");
    if (scheme == std::string::npos)
        return out;
    // The search starts after the three characters of `://`, as the scheme's own slashes would
    // otherwise end the authority at once. With no path, query or fragment the whole text is
    // lowered.
    const auto authority_end = out.find_first_of("/?#", scheme + 3);
    std::transform(
        out.begin(),
        authority_end == std::string::npos
            ? out.end()
            : out.begin() + static_cast<std::ptrdiff_t>(authority_end),
        out.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool loopback_endpoint(std::string_view endpoint) {
    return endpoint_reaches_loopback(endpoint);
}

// Whether a person saved a name of `kind` for the provider's default endpoint.
bool default_saved_for(const SavedCredentialRoutes& saved, CredentialKind kind) {
    // A saved name without an endpoint is how a choice of the provider's default is recorded.
    return std::any_of(saved.names.begin(), saved.names.end(), [&](const SavedCredentialName& n) {
        return kind_of(n.field) == kind && !n.endpoint;
    });
}

std::string_view kind_text(CredentialKind kind) {
    return kind == CredentialKind::storage ? "the sync provider's storage endpoint"
                                           : "a hosted service endpoint";
}

// Keeping the wrong kind apart from not saved at all lets the callers give a more exact refusal.
enum class Saved { for_the_kind, for_another_kind, not_saved };

// Whether a person saved `endpoint`, and for which kind: the one judgement both checks make.
Saved saved_as(const SavedCredentialRoutes& saved, std::string_view endpoint, CredentialKind kind) {
    const std::string wanted = comparable_endpoint(endpoint);
    Saved found = Saved::not_saved;
    for (const SavedEndpoint& known : saved.endpoints) {
        if (comparable_endpoint(known.endpoint) != wanted)
            continue;
        // A match of the right kind ends the search, but one of the wrong kind does not, because
        // the same endpoint may be listed again for the kind wanted.
        if (known.kind == kind)
            return Saved::for_the_kind;
        found = Saved::for_another_kind;
    }
    return found;
}

std::unexpected<ZorvelError> refuse_other_kind(std::string_view label, CredentialKind kind) {
    // Picks the opposite kind, which holds only while there are two kinds. A third would need the
    // kind that was actually found to be passed in.
    const CredentialKind other =
        kind == CredentialKind::storage ? CredentialKind::hosted : CredentialKind::storage;
    return refuse(std::string(label) + " was saved as " + std::string(kind_text(other)) + ", not "
                  + std::string(kind_text(kind))
                  + "; a credential goes only to an endpoint saved for its own use or a "
                    "loopback address");
}

} // namespace

// Reads the host with libcurl's own URL parser instead of by splitting text, so the answer is the
// host curl would take from it. Empty, malformed or control-character input gives no host.
std::optional<std::string> endpoint_connect_host(std::string_view endpoint) {
    // curl needs a null-terminated string, which a string_view does not promise, hence the copy.
    const std::string text(text::trim(endpoint));
    if (text.empty() || text::has_control_character(text))
        return std::nullopt;
    // The handle is released on every return path. curl_url() may return null, and unique_ptr does
    // not call its deleter then. The flags value 0 leaves scheme guessing off, so text without a
    // scheme is refused.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return std::nullopt;
    // The host buffer is allocated by curl and belongs to this function, so it is copied before
    // curl_free releases it.
    std::string out(host);
    curl_free(host);
    if (out.empty())
        return std::nullopt;
    return out;
}

// An endpoint that cannot be parsed counts as not loopback, which leaves it to the stricter rules
// of the callers.
bool endpoint_reaches_loopback(std::string_view endpoint) {
    const auto host = endpoint_connect_host(endpoint);
    return host && net::is_loopback_host(*host);
}

// The kind decides which saved endpoints a field may use. A new field needs a case here and a row
// in k_rules, or it falls to the hosted return and the first row.
CredentialKind kind_of(CredentialField field) {
    switch (field) {
    case CredentialField::access_key:
    case CredentialField::secret_key:
    case CredentialField::session_token:
        return CredentialKind::storage;
    case CredentialField::capability_token:
    case CredentialField::report_token:
    case CredentialField::cloud_token:
        return CredentialKind::hosted;
    }
    return CredentialKind::hosted;
}

// Applies the rules that hold for any field: at most 128 bytes, valid as an environment name, and
// outside the reserved prefix. The refusal shows the label, not the name.
Result<void> check_credential_variable_name(std::string_view label, std::string_view name) {
    if (name.size() > k_max_name_bytes || !text::is_env_name(name))
        return refuse(std::string(label) + " must be an environment variable name");
    if (name.starts_with(k_system_prefix))
        return refuse(std::string(label)
                      + " must not name one of Larkspan's own variables (`ZORVEL_*`)");
    return {};
}

namespace {

// The name's rule, then, when its value is `sent`, where it may go.
Result<void> judge_credential_variable(std::string_view label,
                                       std::string_view name,
                                       CredentialField field,
                                       const SavedCredentialRoutes* saved,
                                       std::optional<std::string_view> destination,
                                       bool sent) {
    const FieldRule& rule = rule_of(field);
    // An exact match lets the field's own reserved variable past the prefix ban.
    // `ZORVEL_CLOUD_TOKEN` passes for cloud_token and report_token but not for capability_token.
    const bool system_default = !rule.system_default.empty() && name == rule.system_default;
    if (!system_default)
        ZORVEL_TRY(check_credential_variable_name(label, name));
    // For access_key, both `BACKUP_ACCESS_KEY_ID` and plain `ACCESS_KEY_ID` fit. For report_token,
    // `CI_REPORT_TOKEN` fits, while `_REPORT_TOKEN` alone does not.
    const bool shaped = system_default
                        || (name.ends_with(rule.shape) && name.size() > rule.shape.size())
                        || (name == rule.shape && rule.shape.front() != '_');
    // Points into saved->names and is used only within this call. Both field and name must match,
    // so a name saved for one field gives no standing to another.
    const SavedCredentialName* kept = nullptr;
    if (saved) {
        for (const auto& entry : saved->names) {
            if (entry.field == field && entry.name == name)
                kept = &entry;
        }
    }
    if (!shaped && !kept)
        return refuse(std::string(label)
                      + " must name a variable saved in the workspace's provider settings or one "
                        "ending in `"
                      + std::string(rule.shape.starts_with('_') ? rule.shape.substr(1) : rule.shape)
                      + "`");
    // Judgement ends here when only the name was asked about, when the caller passed no saved
    // routes, or when the value stays on this machine.
    if (!sent || !saved || (destination && loopback_endpoint(*destination)))
        return {};
    const auto same = [](std::string_view a, std::string_view b) {
        return comparable_endpoint(a) == comparable_endpoint(b);
    };
    // A saved name goes to the endpoint saved with it, the default when none was saved.
    if (kept
        && (kept->endpoint ? destination && same(*destination, *kept->endpoint) : !destination))
        return {};
    // A name accepted only because it was saved has no route but its saved one. A name that also
    // fits the shape goes on to the general rules below.
    if (kept && !shaped)
        return refuse(std::string(label)
                      + " names a variable saved for another endpoint; its value goes only to "
                        "the endpoint saved with it or a loopback address");
    // A name of the shape: an endpoint a person saved for its kind, or the default. The
    // hosted service's default is the system's own address; the object store's is a host the
    // call's region names for a bucket the call names, so it counts only where a person chose
    // it: with nothing saved, a storage credential goes only to loopback.
    if (!destination) {
        if (kind_of(field) == CredentialKind::hosted || default_saved_for(*saved, kind_of(field)))
            return {};
        return refuse(std::string(label)
                      + " goes only to an endpoint saved in this workspace's settings or a "
                        "loopback address, and nothing saved names the provider's default");
    }
    switch (saved_as(*saved, *destination, kind_of(field))) {
    case Saved::for_the_kind:
        return {};
    case Saved::for_another_kind:
        return refuse_other_kind(label, kind_of(field));
    case Saved::not_saved:
        break;
    }
    return refuse(std::string(label)
                  + " goes only to an endpoint saved in this workspace's settings, the "
                    "provider's default or a loopback address");
}

} // namespace

// Judges the name alone. The empty destination passed here is not taken as the default endpoint,
// because `sent` is false.
Result<void> check_credential_name(std::string_view label,
                                   std::string_view name,
                                   CredentialField field,
                                   const SavedCredentialRoutes& saved) {
    return judge_credential_variable(label, name, field, &saved, std::nullopt, false);
}

// Judges the name and then the route. An empty destination means the provider's default endpoint,
// and a null `saved` leaves the route unjudged.
Result<void> check_credential_variable(std::string_view label,
                                       std::string_view name,
                                       CredentialField field,
                                       const SavedCredentialRoutes* saved,
                                       std::optional<std::string_view> destination) {
    return judge_credential_variable(label, name, field, saved, destination, true);
}

Result<void> check_credential_endpoint(std::string_view label, std::string_view endpoint) {
    const std::string_view trimmed = text::trim(endpoint);
    const bool https = text::ascii_lower(trimmed.substr(0, 8)) == "https://";
    if (https && endpoint_host(trimmed))
        return {};
    if (text::ascii_lower(trimmed.substr(0, 7)) == "http://" && loopback_endpoint(trimmed))
        return {};
    return refuse(std::string(label) + " " + std::string(k_credential_endpoint_rule));
}

Result<void> check_daemon_bound_endpoint(std::string_view label,
                                         std::string_view endpoint,
                                         const SavedCredentialRoutes& saved,
                                         CredentialKind kind) {
    // The scheme rule comes first, so being saved does not let a plain http endpoint on another
    // host through.
    ZORVEL_TRY(check_credential_endpoint(label, endpoint));
    if (loopback_endpoint(endpoint))
        return {};
    switch (saved_as(saved, endpoint, kind)) {
    case Saved::for_the_kind:
        return {};
    case Saved::for_another_kind:
        return refuse_other_kind(label, kind);
    case Saved::not_saved:
        break;
    }
    return refuse(std::string(label)
                  + " must be an endpoint saved in this workspace's settings or a loopback "
                    "address");
}

} // namespace zorvel::object_providers
