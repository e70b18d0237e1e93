#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/provider/s3_client.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/net.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>

namespace zorvel::provider {

namespace {

constexpr std::size_t k_error_body_limit = 64 * 1024;
constexpr std::string_view k_empty_sha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using Url = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed URL; absent when it is not there.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

struct Endpoint {
    std::string scheme;
    std::string host;                // as the URL API gives it ("[::1]" for IPv6)
    std::optional<std::string> port; // absent for the scheme's default
    std::string base_path;           // "" or "/base" without a trailing slash
};

ProviderResult<Endpoint> parse_endpoint(std::string_view text) {
    const auto scheme_refused = [] {
        return provider_fail(provider_error("endpoint must start with http:// or https://"));
    };
    if (!text.starts_with("http://") && !text.starts_with("https://"))
        return scheme_refused();
    Url url(curl_url());
    if (!url)
        return provider_fail(provider_error("failed to start a URL parser"));
    const std::string owned(text);
    if (const auto code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_PATH_AS_IS);
        code != CURLUE_OK)
        return provider_fail(
            provider_error("endpoint is not a valid URL", {curl_url_strerror(code)}));
    Endpoint out;
    out.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
    if (out.scheme != "http" && out.scheme != "https")
        return scheme_refused();
    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!host || host->empty() || url_part(url.get(), CURLUPART_USER)
        || url_part(url.get(), CURLUPART_PASSWORD) || url_part(url.get(), CURLUPART_OPTIONS))
        return provider_fail(provider_error("endpoint must name a host without credentials"));
    if (url_part(url.get(), CURLUPART_QUERY) || url_part(url.get(), CURLUPART_FRAGMENT)
        || text.find_first_of("?#") != std::string_view::npos)
        return provider_fail(provider_error("endpoint must not carry a query"));
    out.host = *host;
    out.port = url_part(url.get(), CURLUPART_PORT);
    std::string base = url_part(url.get(), CURLUPART_PATH).value_or("");
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    out.base_path = std::move(base);
    return out;
}

// Pulls the text of the first <Tag>...</Tag> out of a small XML error document.
std::string xml_field(std::string_view body, std::string_view tag) {
    const std::string open = text::concat("<", tag, ">");
    const std::string close = text::concat("</", tag, ">");
    const auto start = body.find(open);
    if (start == std::string_view::npos)
        return {};
    const auto from = start + open.size();
    const auto end = body.find(close, from);
    if (end == std::string_view::npos)
        return {};
    return zorvel::text::replace_control_characters(
        body.substr(from, std::min<std::size_t>(end - from, 512)), " ");
}

struct Transfer {
    GetObjectSink* sink = nullptr;
    CURL* curl = nullptr;
    long status = 0;
    bool success_started = false;
    std::string error_body{};
    std::optional<ProviderError> sink_error{};
};

ProviderResult<void> start_success(Transfer& transfer) {
    if (transfer.success_started)
        return {};
    transfer.success_started = true;
    return transfer.sink->begin();
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.status == 0)
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    if (transfer.status < 200 || transfer.status >= 300) {
        const std::size_t room =
            k_error_body_limit - std::min(k_error_body_limit, transfer.error_body.size());
        transfer.error_body.append(data, std::min(room, length));
        return length;
    }
    if (auto started = start_success(transfer); !started) {
        transfer.sink_error = std::move(started).error();
        return 0;
    }
    if (auto accepted = transfer.sink->chunk(std::string_view(data, length)); !accepted) {
        transfer.sink_error = std::move(accepted).error();
        return 0;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.sink->stop_requested() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

std::string describe_s3_error_reply(long status, std::string_view body) {
    std::string out = "service error: HTTP " + std::to_string(status);
    // The service's own words are outside text: quoted through the one screen.
    const std::string code = secrets::shown_text(xml_field(body, "Code"));
    const std::string message = secrets::shown_text(xml_field(body, "Message"));
    if (!code.empty())
        out += ": " + code;
    // The message in brackets, not after a colon: a code that names a credential
    // (`InvalidAccessKeyId: The ...`) would read as a secret's assignment, and the one error a
    // person needs most would reach them redacted whole.
    if (!message.empty())
        out += (code.empty() ? ": " : " (") + message + (code.empty() ? "" : ")");
    return out;
}

ProviderResult<S3Client> S3Client::create(S3ClientSettings settings) {
    if (settings.endpoint)
        ZORVEL_PROVIDER_TRY(parse_endpoint(*settings.endpoint));
    global_init();
    return S3Client(std::move(settings));
}

ProviderResult<S3RequestTarget> S3Client::object_target(std::string_view bucket,
                                                        std::string_view key) const {
    if (auto named = object_providers::validate_s3_bucket_name(bucket); !named)
        return provider_fail(provider_error(named.error().text()));
    Endpoint endpoint;
    if (settings_.endpoint) {
        ZORVEL_PROVIDER_TRY_ASSIGN(endpoint, parse_endpoint(*settings_.endpoint));
    } else {
        // The region names the default host, so it gets a rule of its own too.
        if (settings_.region.empty()
            || settings_.region.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-")
                   != std::string::npos)
            return provider_fail(
                provider_error("region must be lower-case letters, digits and `-`"));
        endpoint.scheme = "https";
        endpoint.host = "s3." + settings_.region + ".amazonaws.com";
    }
    const std::string encoded_key = sigv4_uri_encode(key, false);
    const std::string host =
        settings_.force_path_style ? endpoint.host : std::string(bucket) + "." + endpoint.host;
    const std::string path =
        settings_.force_path_style
            ? endpoint.base_path + "/" + sigv4_uri_encode(bucket, true) + "/" + encoded_key
            : endpoint.base_path + "/" + encoded_key;

    Url url(curl_url());
    if (!url)
        return provider_fail(provider_error("failed to start a URL parser"));
    const auto set = [&url](CURLUPart part, const std::string& value) {
        return curl_url_set(url.get(), part, value.c_str(), 0) == CURLUE_OK;
    };
    if (!set(CURLUPART_SCHEME, endpoint.scheme) || !set(CURLUPART_HOST, host)
        || (endpoint.port && !set(CURLUPART_PORT, *endpoint.port)))
        return provider_fail(provider_error("provider request URL could not be built"));
    auto origin = url_part(url.get(), CURLUPART_URL);
    if (!origin || !origin->ends_with('/'))
        return provider_fail(provider_error("provider request URL could not be built"));
    // The path is ours, every byte outside the unreserved set percent-encoded, and is sent
    // exactly as signed (the URL API would rewrite its escapes in lower case).
    origin->pop_back();
    S3RequestTarget target;
    target.host = endpoint.port ? host + ":" + *endpoint.port : host;
    target.canonical_uri = path;
    target.url = *origin + path;
    return target;
}

std::chrono::milliseconds object_deadline(const S3TransferLimits& limits, std::uint64_t size) {
    if (const auto left = budget::remaining())
        return std::max(*left, std::chrono::milliseconds(1));
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    const auto millis = [](std::chrono::milliseconds d) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    };
    const std::uint64_t floor = millis(limits.deadline_floor);
    const std::uint64_t cap = std::min(static_cast<std::uint64_t>(std::numeric_limits<long>::max()),
                                       std::max(floor, millis(limits.deadline_cap)));
    // Saturating: a size is any number the outside chose.
    const std::uint64_t rate = std::max<std::uint64_t>(limits.deadline_bytes_per_second, 1);
    const std::uint64_t seconds = size / rate;
    const std::uint64_t rest = size % rate;
    const std::uint64_t extra_ms =
        seconds > cap / 1000
            ? cap
            : seconds * 1000 + (rest <= k_max / 1000 ? rest * 1000 / rate : rest / (rate / 1000));
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(cap, floor + std::min(extra_ms, cap - floor))));
}

std::expected<void, GetObjectError>
S3Client::get_object(std::string_view bucket,
                     std::string_view key,
                     GetObjectSink& sink,
                     std::optional<std::uint64_t> expected_size) const {
    const auto request_error = [](std::string text) {
        return std::unexpected(
            GetObjectError{GetObjectStage::request, provider_error(std::move(text))});
    };
    auto target = object_target(bucket, key);
    if (!target)
        return std::unexpected(GetObjectError{GetObjectStage::request, target.error()});

    const auto now = clock::unix_timestamp();
    SigV4Request request{.method = "GET",
                         .canonical_uri = target->canonical_uri,
                         .headers = {{"host", target->host},
                                     {"x-amz-content-sha256", std::string(k_empty_sha256)},
                                     {"x-amz-date", sigv4_amz_date(now)}},
                         .payload_sha256 = std::string(k_empty_sha256)};
    if (settings_.credentials.session_token)
        request.headers.emplace_back("x-amz-security-token", *settings_.credentials.session_token);
    const auto signature = sign_v4(
        request,
        settings_.credentials,
        {.amz_date = request.headers[2].second, .region = settings_.region, .service = "s3"});

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const auto add_header = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next != nullptr) {
            static_cast<void>(headers.release());
            headers.reset(next);
        }
    };
    for (const auto& [name, value] : request.headers)
        add_header(name + ": " + value);
    add_header("Authorization: " + signature.authorization);
    add_header("Accept:");
    add_header("Expect:");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return request_error("failed to start an HTTP transfer");
    Transfer transfer{.sink = &sink, .curl = curl.get()};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, target->url.c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(handle,
                     CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::clamp<std::uint64_t>(
                         settings_.limits.minimum_bytes_per_second,
                         1,
                         static_cast<std::uint64_t>(std::numeric_limits<long>::max()))));
    curl_easy_setopt(
        handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.limits.stall_timeout.count()));
    const auto deadline = object_deadline(settings_.limits, expected_size.value_or(0));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // A loopback endpoint is let through by the address it names: the connection goes to that
    // address whatever host the request carries (a bucket's `bkt.localhost`), never a proxy.
    std::unique_ptr<curl_slist, SlistDeleter> connect_to;
    if (settings_.endpoint && object_providers::endpoint_reaches_loopback(*settings_.endpoint)) {
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        const auto host = object_providers::endpoint_connect_host(*settings_.endpoint);
        connect_to.reset(curl_slist_append(nullptr, ("::" + host.value_or("") + ":").c_str()));
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get());
    }

    const CURLcode code = curl_easy_perform(handle);
    if (transfer.sink_error)
        return std::unexpected(
            GetObjectError{GetObjectStage::sink, std::move(*transfer.sink_error)});
    if (transfer.status == 0)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.status);
    const std::string transport =
        error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return std::unexpected(GetObjectError{GetObjectStage::sink, provider_execution_canceled()});
    if (code == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(GetObjectError{
            GetObjectStage::deadline,
            provider_error("provider GetObject timed out (deadline "
                               + std::to_string(deadline.count()) + " ms, stall limit "
                               + std::to_string(settings_.limits.stall_timeout.count()) + " s)",
                           {transport})});
    if (code != CURLE_OK) {
        if (transfer.success_started)
            return std::unexpected(GetObjectError{
                GetObjectStage::stream,
                provider_error("failed while streaming provider object", {transport})});
        return request_error("dispatch failure: " + transport);
    }
    if (transfer.status < 200 || transfer.status >= 300)
        return request_error(describe_s3_error_reply(transfer.status, transfer.error_body));
    if (auto started = start_success(transfer); !started)
        return std::unexpected(GetObjectError{GetObjectStage::sink, std::move(started).error()});
    return {};
}

} // namespace zorvel::provider
