/*
 * Sends the stored launch and crash totals to the configured collector as one OTLP JSON POST and
 * records the outcome. An export loads the store, refuses if telemetry is off or has no endpoint,
 * builds the body, posts it through libcurl, then reloads the store under its lock and saves the
 * time and status. The lock is not held during the request, so launches and crashes can still be
 * recorded while the network is slow. An unreachable collector or a non-2xx reply is a status to
 * store, not an error for the caller.
 */
#include <zorvel/support/clock.hpp>
#include <zorvel/support/fields.hpp>

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <larkspan/desktop/shell/telemetry_export.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// Typed long because curl_easy_setopt is variadic and reads a long for this option. The caller of
// post_metrics blocks for the whole transfer.
constexpr long k_export_limit_ms = 10'000;

// Keys are written in ascending byte order: the unordered JSON type sorts them.
Json metric(std::string_view name, const std::string& time_text, std::uint64_t counter) {
    // 64-bit values go out as decimal strings, since a JSON reader that uses doubles would lose
    // digits above 2^53.
    Json point = {{"asInt", std::to_string(counter)},
                  {"startTimeUnixNano", "0"},
                  {"timeUnixNano", time_text}};
    Json sum = {
        {"aggregationTemporality", 2}, {"dataPoints", Json::array({point})}, {"isMonotonic", true}};
    return Json{{"name", std::string(name)}, {"sum", sum}, {"unit", "1"}};
}

// Claims all bytes as handled; a smaller return value makes libcurl abort the transfer, which
// would be reported as "unreachable".
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// libcurl keeps a pointer to the list rather than a copy, so the owner must outlive
// curl_easy_perform.
struct CurlList {
    curl_slist* list = nullptr;

    ~CurlList() { curl_slist_free_all(list); }
};

// The outcome text of one POST; the reply body is not read.
zorvel::Result<std::string> post_metrics(const std::string& url, const std::string& body) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return zorvel::fail(
            ZorvelError::invalid_command("telemetry export client could not be constructed"));
    CURL* h = curl.get();
    CurlList headers;
    headers.list = curl_slist_append(headers.list, "content-type: application/json");
    // A header name with nothing after the colon removes the Accept header libcurl adds by itself.
    headers.list = curl_slist_append(headers.list, "Accept:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body is not copied either; the caller's string has to stay unchanged until the transfer
    // ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    // Loading the store does not recheck the endpoint's scheme, so the limit is applied here as
    // well.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is reported rather than followed: a 302 reply gives "http_302".
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A collector on this machine is reached directly, whatever proxy the session names.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, k_export_limit_ms);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    if (curl_easy_perform(h) != CURLE_OK)
        return std::string("unreachable");
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299)
        return std::string("exported");
    return "http_" + std::to_string(status);
}

} // namespace

std::string desktop_telemetry_metrics_body(const DesktopTelemetryStore& store,
                                           std::uint64_t time_unix_nano) {
    const std::string time_text = std::to_string(time_unix_nano);
    Json attribute = {{"key", "service.name"}, {"value", {{"stringValue", store.service_name}}}};
    Json scope_metrics = {
        {"metrics",
         Json::array({metric("larkspan.desktop.app.launches", time_text, store.launch_count),
                      metric("larkspan.desktop.app.crashes", time_text, store.crash_count)})},
        {"scope", {{"name", "larkspan.desktop"}}}};
    Json resource = {{"resource", {{"attributes", Json::array({attribute})}}},
                     {"scopeMetrics", Json::array({scope_metrics})}};
    return zorvel::json::dump_compact(Json{{"resourceMetrics", Json::array({resource})}});
}

zorvel::Result<DesktopTelemetryExportResult>
export_desktop_telemetry_for_root(const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(const DesktopTelemetryStore loaded, load_desktop_telemetry_store(root));
    if (!loaded.enabled)
        return zorvel::fail(ZorvelError::invalid_command(
            "telemetry is disabled; enable it with a collector endpoint first"));
    if (!loaded.endpoint)
        return zorvel::fail(
            ZorvelError::invalid_command("telemetry export requires a collector endpoint"));
    // Widened to 64 bits before multiplying: 1,700,000,000 seconds becomes
    // 1,700,000,000,000,000,000, which still fits.
    const auto time_unix_nano =
        static_cast<std::uint64_t>(zorvel::clock::unix_timestamp()) * 1'000'000'000ULL;
    const std::string body = desktop_telemetry_metrics_body(loaded, time_unix_nano);
    std::string url = *loaded.endpoint;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += "/v1/metrics";
    ZORVEL_TRY_ASSIGN(const std::string outcome, post_metrics(url, body));

    // Read the store again under its lock so a crash counted during the request stays.
    const auto lock = lock_desktop_telemetry_store();
    // Settings changed during the request are kept because this fresh copy is saved, not `loaded`.
    ZORVEL_TRY_ASSIGN(DesktopTelemetryStore store, load_desktop_telemetry_store(root));
    store.last_export_at = zorvel::clock::unix_timestamp();
    store.last_export_status = outcome;
    // If this fails, the collector may already have the counts; a retry sends running totals
    // again, not increments.
    ZORVEL_TRY(save_desktop_telemetry_store(root, store));
    return DesktopTelemetryExportResult{.exported = outcome == "exported", .status = outcome};
}

// The constant metric_count has to be changed by hand along with the metrics array in
// desktop_telemetry_metrics_body.
OrderedJson to_json(const DesktopTelemetryExportResult& result) {
    // The two metrics are counts: no file or secret is sent.
    static constexpr auto k_fields =
        std::tuple{zorvel::fields::field("exported", &DesktopTelemetryExportResult::exported),
                   zorvel::fields::field("status", &DesktopTelemetryExportResult::status),
                   zorvel::fields::constant("metric_count", 2),
                   zorvel::fields::constant("file_contents_sent", false),
                   zorvel::fields::constant("secret_values_sent", false),
                   zorvel::fields::nothing_returned()};
    return zorvel::fields::write(result, k_fields);
}

} // namespace larkspan::desktop
