/*
 * Checks a packaged desktop configuration for release and reports the outcome as flags, blocker
 * codes and warning codes. The report function parses the text, fills the flags from the top-level
 * texts, the bundle section, the deep-link schemes and the updater section, and then has the codes
 * derived from those flags. Updater endpoints pass through a libcurl-based URL check before their
 * path is compared with the known update channels. The JSON writer turns the finished result into
 * named fields, some of them constants and some computed from the code lists, so the codes have to
 * be in place before it runs.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <array>
#include <memory>
#include <optional>

#include <larkspan/desktop/embedded/bundle_config.hpp>
#include <larkspan/desktop/embedded/release_preflight.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// The limit is in bytes and inclusive: a segment of 80 passes, one of 81 is refused.
constexpr std::size_t k_max_route_segment_bytes = 80;

// Owns one string allocated by libcurl. Copying is disabled because two owners would free the same
// pointer. curl_free accepts null, so a part that was never filled needs no special case.
struct CurlText {
    char* text = nullptr;

    CurlText() = default;
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;

    ~CurlText() { curl_free(text); }
};

// Port and query are not kept, so recognising a channel cannot depend on them.
struct ParsedUrl {
    std::string host;
    std::string path;
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The parsed parts of a safe https endpoint, or nothing.
std::optional<ParsedUrl> safe_https_parts(std::string_view raw) {
    // libcurl reads a null-terminated string, which a string_view does not promise, hence the
    // owned copy of the trimmed text.
    const std::string text(zorvel::text::trim(raw));
    if (text.empty() || desktop_text_contains_secret_value(text))
        return std::nullopt;
    UrlHandle url(curl_url(), &curl_url_cleanup);
    // With no flags set, libcurl does not supply a missing scheme, so "host/path" fails here.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&url](CURLUPart which, CurlText& out) {
        return curl_url_get(url.get(), which, &out.text, 0);
    };
    CurlText scheme, user, password, fragment, host, path;
    if (part(CURLUPART_SCHEME, scheme) != CURLUE_OK || std::string_view(scheme.text) != "https")
        return std::nullopt;
    // For an absent part the read itself fails, which is the wanted outcome in these three tests.
    // An empty user name is tolerated, whereas a password or fragment is refused as soon as
    // libcurl reports one.
    if (part(CURLUPART_USER, user) == CURLUE_OK && user.text != nullptr && *user.text != '\0')
        return std::nullopt;
    if (part(CURLUPART_PASSWORD, password) == CURLUE_OK)
        return std::nullopt;
    if (part(CURLUPART_FRAGMENT, fragment) == CURLUE_OK)
        return std::nullopt;
    if (part(CURLUPART_HOST, host) != CURLUE_OK || host.text == nullptr || *host.text == '\0'
        || desktop_text_contains_secret_value(host.text))
        return std::nullopt;
    if (part(CURLUPART_PATH, path) != CURLUE_OK)
        return std::nullopt;
    return ParsedUrl{host.text, path.text != nullptr ? path.text : "/"};
}

// Splits without merging or dropping empty pieces, so callers can count segments strictly.
// "/downloads/latest.json" gives two segments, the same path with a trailing slash gives three,
// and "/" gives one empty segment. The result is never an empty list.
std::vector<std::string> path_segments(const std::string& path) {
    std::vector<std::string> segments;
    const std::string rest = path.starts_with("/") ? path.substr(1) : path;
    std::size_t start = 0;
    for (;;) {
        const auto slash = rest.find('/', start);
        segments.push_back(
            rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

// Accepts three path shapes. "downloads/latest.json" and "v1/releases/updater/X/Y/latest.json"
// count on any host, while "X/Y/releases/latest/download/latest.json" counts on the release code
// host alone. X and Y must each be a valid route segment.
bool recognised_channel(const ParsedUrl& url) {
    const auto s = path_segments(url.path);
    if (s.size() == 2 && s[0] == "downloads" && s[1] == "latest.json")
        return true;
    // This size test also guards the indexes 0 to 5 used from here on.
    if (s.size() != 6 || s[5] != "latest.json")
        return false;
    if (s[0] == "v1" && s[1] == "releases" && s[2] == "updater"
        && desktop_release_safe_route_segment(s[3]) && desktop_release_safe_route_segment(s[4]))
        return true;
    return url.host == k_release_code_host && desktop_release_safe_route_segment(s[0])
           && desktop_release_safe_route_segment(s[1]) && s[2] == "releases" && s[3] == "latest"
           && s[4] == "download";
}

// Existence is tested first because at() throws for a missing path. The result points into the
// given value and must not outlive it.
const Json* at_pointer(const Json& value, const char* pointer) {
    const auto path = Json::json_pointer(pointer);
    return value.contains(path) ? &value.at(path) : nullptr;
}

// Derives the code lists from the flags. It appends, so it has to run once per result, after the
// last flag is set. In both tables the first member means "passed", which is why the
// insecure-transport flag is negated.
void add_codes(DesktopReleasePreflightResult& r) {
    const std::array<std::pair<bool, std::string_view>, 6> blockers = {{
        {r.product_name_configured, "missing-product-name"},
        {r.version_configured, "missing-app-version"},
        {r.identifier_configured, "missing-app-identifier"},
        {r.bundle_active, "bundle-inactive"},
        {r.bundle_targets_configured, "missing-bundle-targets"},
        {r.icon_embedded && r.icon_configured, "missing-bundle-icon"},
    }};
    for (const auto& [passed, code] : blockers) {
        if (!passed)
            r.blockers.emplace_back(code);
    }
    if (!r.deep_link_scheme_configured)
        r.warnings.emplace_back("deep-link-scheme-missing");
    // Without an updater section one code stands for the whole topic, and the detailed updater
    // codes are left out.
    if (!r.updater_configured) {
        r.warnings.emplace_back("updater-not-configured");
    } else {
        // The tests overlap on purpose of detail: an updater with no endpoints gets the endpoint,
        // https and channel codes together, because the last two flags are set while walking the
        // endpoints.
        const std::array<std::pair<bool, std::string_view>, 6> updater = {{
            {r.updater_create_artifacts_configured, "updater-artifacts-missing"},
            {r.updater_endpoint_count > 0, "updater-endpoints-missing"},
            {r.updater_https_endpoints_configured, "updater-https-endpoint-missing"},
            {r.updater_larkspan_channel_configured, "updater-channel-missing"},
            {r.updater_signature_configured, "updater-signature-missing"},
            {!r.updater_insecure_transport_allowed, "updater-insecure-transport"},
        }};
        for (const auto& [passed, code] : updater) {
            if (!passed)
                r.warnings.emplace_back(code);
        }
    }
    // Reads the blockers, so it must follow the loop that fills them. A missing deep-link scheme
    // is just a warning and does not count here.
    const bool complete = r.updater_configured && r.updater_create_artifacts_configured
                          && r.updater_endpoint_count > 0 && r.updater_https_endpoints_configured
                          && r.updater_larkspan_channel_configured && r.updater_signature_configured
                          && r.blockers.empty();
    if (!complete || r.updater_insecure_transport_allowed)
        r.warnings.emplace_back("signed-update-smoke-required");
}

} // namespace

bool desktop_release_endpoint_is_safe_https(std::string_view text) {
    return safe_https_parts(text).has_value();
}

bool desktop_release_safe_route_segment(std::string_view text) {
    if (text.empty() || text.size() > k_max_route_segment_bytes)
        return false;
    for (const char c : text) {
        // Explicit ASCII ranges keep the outcome independent of the locale; any byte of a
        // multi-byte UTF-8 character is refused.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                             || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return !desktop_text_contains_secret_value(text);
}

// Text that does not parse gives an error; shortcomings of a parsed configuration become codes in
// a successful result. The parser's message is redacted before it is put into the error.
zorvel::Result<DesktopReleasePreflightResult>
desktop_release_preflight_report(std::string_view config_text, bool icon_embedded) {
    auto parsed = zorvel::json::parse(config_text);
    if (!parsed)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "desktop release config is invalid: {}", redact_error_text(parsed.error().text()))));
    // The pointers obtained further down refer into `parsed`, so it has to stay alive and
    // unchanged until the return.
    const Json& config = *parsed;
    DesktopReleasePreflightResult r;
    r.product_name_configured = detail::configured_text(config, "productName");
    r.version_configured = detail::configured_text(config, "version");
    r.identifier_configured = detail::configured_text(config, "identifier");
    const detail::BundleChecks bundle = detail::bundle_checks(config);
    r.bundle_active = bundle.active;
    r.bundle_targets_configured = bundle.targets_configured;
    r.icon_configured = bundle.icon_configured;
    r.icon_embedded = icon_embedded;
    // Valid JSON that is not an object, such as [], still gets a report, with at least the product
    // name, version and identifier blockers.
    if (!config.is_object()) {
        add_codes(r);
        return r;
    }

    if (const Json* schemes = at_pointer(config, "/plugins/deep-link/desktop/schemes");
        schemes != nullptr && schemes->is_array()) {
        // One exact, case-sensitive match is enough, and later entries cannot clear the flag
        // again.
        for (const Json& scheme : *schemes)
            r.deep_link_scheme_configured =
                r.deep_link_scheme_configured || (scheme.is_string() && scheme == "larkspan");
    }
    // A value of another type is ignored here and leaves the flag as it was.
    if (const Json* artifacts = at_pointer(config, "/bundle/createUpdaterArtifacts");
        artifacts != nullptr && artifacts->is_boolean())
        r.updater_create_artifacts_configured = artifacts->get<bool>();

    const Json* updater = at_pointer(config, "/plugins/updater");
    r.updater_configured = updater != nullptr && updater->is_object();
    if (r.updater_configured) {
        if (const auto endpoints = updater->find("endpoints");
            endpoints != updater->end() && endpoints->is_array()) {
            for (const Json& entry : *endpoints) {
                if (!entry.is_string() || zorvel::text::is_blank(entry.get<std::string>()))
                    continue;
                ++r.updater_endpoint_count;
                const auto safe = safe_https_parts(entry.get<std::string>());
                if (!safe)
                    continue;
                r.updater_https_endpoints_configured = true;
                r.updater_larkspan_channel_configured =
                    r.updater_larkspan_channel_configured || recognised_channel(*safe);
            }
        }
        r.updater_signature_configured = detail::configured_text(*updater, "pubkey");
        // A true value at the top of the section settles the matter. Otherwise, including when it
        // is false, the Windows-specific setting decides if it is a boolean.
        if (const auto insecure = updater->find("dangerousInsecureTransportProtocol");
            insecure != updater->end() && insecure->is_boolean() && insecure->get<bool>())
            r.updater_insecure_transport_allowed = true;
        else if (const Json* windows =
                     at_pointer(*updater, "/windows/dangerousInsecureTransportProtocol");
                 windows != nullptr && windows->is_boolean())
            r.updater_insecure_transport_allowed = windows->get<bool>();
    }
    add_codes(r);
    return r;
}

namespace {

using ReleaseResult = DesktopReleasePreflightResult;

// The checks of the packaged configuration; never its path, text, endpoints or keys.
constexpr auto k_release_preflight_fields = std::tuple{
    zorvel::fields::constant("available", true),
    zorvel::fields::constant("platform", "linux"),
    zorvel::fields::constant("runtime_channel", "release"),
    zorvel::fields::field("product_name_configured", &ReleaseResult::product_name_configured),
    zorvel::fields::field("version_configured", &ReleaseResult::version_configured),
    zorvel::fields::field("identifier_configured", &ReleaseResult::identifier_configured),
    zorvel::fields::field("bundle_active", &ReleaseResult::bundle_active),
    zorvel::fields::field("bundle_targets_configured", &ReleaseResult::bundle_targets_configured),
    zorvel::fields::field("icon_configured", &ReleaseResult::icon_configured),
    zorvel::fields::field("icon_embedded", &ReleaseResult::icon_embedded),
    zorvel::fields::field("deep_link_scheme_configured",
                          &ReleaseResult::deep_link_scheme_configured),
    zorvel::fields::field("updater_configured", &ReleaseResult::updater_configured),
    zorvel::fields::field("updater_create_artifacts_configured",
                          &ReleaseResult::updater_create_artifacts_configured),
    zorvel::fields::computed("updater_endpoints_configured",
                             [](const ReleaseResult& r) { return r.updater_endpoint_count > 0; }),
    zorvel::fields::field("updater_endpoint_count", &ReleaseResult::updater_endpoint_count),
    zorvel::fields::field("updater_https_endpoints_configured",
                          &ReleaseResult::updater_https_endpoints_configured),
    zorvel::fields::field("updater_larkspan_channel_configured",
                          &ReleaseResult::updater_larkspan_channel_configured),
    zorvel::fields::field("updater_signature_configured",
                          &ReleaseResult::updater_signature_configured),
    zorvel::fields::constant("updater_plugin_registered", true),
    zorvel::fields::field("updater_insecure_transport_allowed",
                          &ReleaseResult::updater_insecure_transport_allowed),
    zorvel::fields::constant("installer_smoke_required", true),
    zorvel::fields::constant("signed_update_smoke_required", true),
    zorvel::fields::computed("ready_for_packaged_smoke",
                             [](const ReleaseResult& r) { return r.blockers.empty(); }),
    zorvel::fields::computed(
        "ready_for_signed_update_smoke",
        [](const ReleaseResult& r) {
            // Readiness is read from the warning text, so this literal must stay identical to the
            // one add_codes appends; a changed spelling there would make this field always true.
            return std::find(r.warnings.begin(), r.warnings.end(), "signed-update-smoke-required")
                   == r.warnings.end();
        }),
    zorvel::fields::field("blockers", &ReleaseResult::blockers),
    zorvel::fields::field("warnings", &ReleaseResult::warnings),
    zorvel::fields::constant("config_path_returned", false),
    zorvel::fields::constant("raw_config_returned", false),
    zorvel::fields::constant("updater_endpoint_returned", false),
    zorvel::fields::constant("signing_material_returned", false),
    zorvel::fields::nothing_returned()};

} // namespace

// The blockers and warnings written here are fixed codes from add_codes, so no configured value
// travels through them.
OrderedJson to_json(const DesktopReleasePreflightResult& r) {
    return zorvel::fields::write(r, k_release_preflight_fields);
}

} // namespace larkspan::desktop
