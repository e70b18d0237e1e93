#include <zorvel/provider/s3_client.hpp>
#include <zorvel/support/digest.hpp>

#include <curl/curl.h>

#include <chrono>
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

struct Endpoint {
    std::string scheme;
    std::string authority; // host[:port]
    std::string host;      // without the port
    std::string base_path; // "" or "/base" without a trailing slash
};

ProviderResult<Endpoint> parse_endpoint(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return provider_fail(provider_error("endpoint must start with http:// or https://"));
    Endpoint out;
    out.scheme = std::string(url.substr(0, scheme_end));
    if (out.scheme != "http" && out.scheme != "https")
        return provider_fail(provider_error("endpoint must start with http:// or https://"));
    std::string_view rest = url.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    out.authority = std::string(rest.substr(0, slash));
    if (out.authority.empty() || out.authority.find('@') != std::string::npos
        || out.authority.find_first_of("?#") != std::string::npos)
        return provider_fail(provider_error("endpoint must name a host without credentials"));
    if (slash != std::string_view::npos) {
        std::string_view base = rest.substr(slash);
        if (base.find_first_of("?#") != std::string_view::npos)
            return provider_fail(provider_error("endpoint must not carry a query"));
        while (!base.empty() && base.back() == '/')
            base.remove_suffix(1);
        out.base_path = std::string(base);
    }
    if (out.authority.front() == '[') {
        out.host = out.authority.substr(0, out.authority.find(']') + 1);
    } else {
        out.host = out.authority.substr(0, out.authority.find(':'));
    }
    return out;
}

bool loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// Pulls the text of the first <Tag>...</Tag> out of a small XML error document.
std::string xml_field(std::string_view body, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const auto start = body.find(open);
    if (start == std::string_view::npos)
        return {};
    const auto from = start + open.size();
    const auto end = body.find(close, from);
    if (end == std::string_view::npos)
        return {};
    std::string value(body.substr(from, std::min<std::size_t>(end - from, 512)));
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return value;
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

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

std::string describe_s3_error_reply(long status, std::string_view body) {
    std::string out = "service error: HTTP " + std::to_string(status);
    const std::string code = xml_field(body, "Code");
    const std::string message = xml_field(body, "Message");
    if (!code.empty())
        out += ": " + code;
    if (!message.empty())
        out += ": " + message;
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
    Endpoint endpoint;
    if (settings_.endpoint) {
        ZORVEL_PROVIDER_TRY_ASSIGN(endpoint, parse_endpoint(*settings_.endpoint));
    } else {
        endpoint.scheme = "https";
        endpoint.authority = "s3." + settings_.region + ".amazonaws.com";
        endpoint.host = endpoint.authority;
    }
    const std::string encoded_key = sigv4_uri_encode(key, false);
    S3RequestTarget target;
    if (settings_.force_path_style) {
        target.host = endpoint.authority;
        target.canonical_uri =
            endpoint.base_path + "/" + sigv4_uri_encode(bucket, true) + "/" + encoded_key;
    } else {
        target.host = std::string(bucket) + "." + endpoint.authority;
        target.canonical_uri = endpoint.base_path + "/" + encoded_key;
    }
    target.url = endpoint.scheme + "://" + target.host + target.canonical_uri;
    return target;
}

std::expected<void, GetObjectError>
S3Client::get_object(std::string_view bucket, std::string_view key, GetObjectSink& sink) const {
    const auto request_error = [](std::string text) {
        return std::unexpected(
            GetObjectError{GetObjectStage::request, provider_error(std::move(text))});
    };
    auto target = object_target(bucket, key);
    if (!target)
        return std::unexpected(GetObjectError{GetObjectStage::request, target.error()});

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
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
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(
        handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.stall_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
    const auto endpoint_host = target->host.substr(0, target->host.rfind(':'));
    if (loopback_host(endpoint_host) || loopback_host(target->host))
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");

    const CURLcode code = curl_easy_perform(handle);
    if (transfer.sink_error)
        return std::unexpected(
            GetObjectError{GetObjectStage::sink, std::move(*transfer.sink_error)});
    if (transfer.status == 0)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.status);
    const std::string transport =
        error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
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
