// A stand-in for the local daemon's cloud sync, for the real-window test: a real Swift (s3api)
// server, and one loopback daemon per workspace root answering /health, /sync/now and
// /sync/pull with real work. Sync now stages each project's files in the workspace object
// store and uploads the objects and a manifest with the credentials named in the workspace's
// sync provider settings; pull restores the manifest's files through verified downloads.
// Prints one JSON line (the Swift endpoint and the bucket), then serves until stdin closes.
// Usage: sync_daemon_stub ROOT... (exit 77 when Swift is not installed)
#include <zorvel/objects/store.hpp>
#include <zorvel/provider/client_config.hpp>
#include <zorvel/provider/download.hpp>
#include <zorvel/provider/redaction.hpp>
#include <zorvel/provider/s3_client.hpp>
#include <zorvel/provider/sigv4.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/swift_server.hpp>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace provider = zorvel::provider;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::sync_config::SyncProviderConfig;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeRequest;
using zorvel::test::FakeResponse;

constexpr std::string_view k_bucket = "larkspan-sync";

struct Failure {
    int status = 502;
    std::string text;
};

FakeResponse json_reply(int status, const OrderedJson& body) {
    return FakeResponse{.status = status,
                        .reason =
                            status == 200 ? "OK" : (status == 409 ? "Conflict" : "Bad Gateway"),
                        .body = zorvel::json::dump_compact(body)};
}

FakeResponse failure_reply(const Failure& failure) {
    OrderedJson body = OrderedJson::object();
    body["error"] = failure.text;
    return json_reply(failure.status, body);
}

// The options the provider library takes, from the stored settings.
provider::ProviderMultipartRunOptions run_options(const SyncProviderConfig& c, std::string key) {
    return {.provider = c.provider,
            .bucket = c.bucket,
            .object_key = std::move(key),
            .access_key_env = c.access_key_env,
            .secret_key_env = c.secret_key_env,
            .endpoint = c.endpoint,
            .region = c.region,
            .session_token_env = c.session_token_env,
            .force_path_style = c.force_path_style,
            .run_label = "sync-now",
            .part_offset = 0,
            .part_count = 1};
}

std::string object_key(const SyncProviderConfig& c, std::string_view rest) {
    std::string prefix = c.key_prefix.value_or("");
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    return prefix.empty() ? std::string(rest) : prefix + "/" + std::string(rest);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One signed PutObject with the configured credentials; errors redacted of them.
std::expected<void, Failure>
put_object(const SyncProviderConfig& c, const std::string& key, const std::string& bytes) {
    const auto options = run_options(c, key);
    auto config = provider::provider_client_config(options);
    if (!config)
        return std::unexpected(Failure{409, config.error().display_chain()});
    auto client = provider::s3_client_for_options(options, *config);
    if (!client)
        return std::unexpected(Failure{409, client.error().display_chain()});
    auto target = client->object_target(c.bucket, key);
    if (!target)
        return std::unexpected(Failure{409, target.error().display_chain()});
    const std::string payload = zorvel::sha256_hex(bytes);
    const std::string date = provider::sigv4_amz_date(std::time(nullptr));
    const auto& creds = client->settings().credentials;
    const auto signature = provider::sign_v4({.method = "PUT",
                                              .canonical_uri = target->canonical_uri,
                                              .query = {},
                                              .headers = {{"host", target->host},
                                                          {"x-amz-content-sha256", payload},
                                                          {"x-amz-date", date}},
                                              .payload_sha256 = payload},
                                             creds,
                                             {date, config->region, "s3"});
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    curl_slist* headers = nullptr;
    for (const std::string& line : {"x-amz-content-sha256: " + payload,
                                    "x-amz-date: " + date,
                                    "Authorization: " + signature.authorization,
                                    std::string("Expect:"),
                                    std::string("Content-Type:")})
        headers = curl_slist_append(headers, line.c_str());
    std::string reply;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, target->url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (code != CURLE_OK)
        return std::unexpected(
            Failure{502, std::string("provider PutObject failed: ") + curl_easy_strerror(code)});
    if (status / 100 != 2)
        return std::unexpected(
            Failure{502,
                    provider::redact_message("provider PutObject failed: "
                                                 + provider::describe_s3_error_reply(status, reply),
                                             config->credential_values)});
    return {};
}

class StringSink : public provider::GetObjectSink {
public:
    std::string bytes;

    provider::ProviderResult<void> begin() override { return {}; }

    provider::ProviderResult<void> chunk(std::string_view piece) override {
        bytes.append(piece);
        return {};
    }
};

std::expected<std::string, Failure> get_object(const SyncProviderConfig& c,
                                               const std::string& key) {
    const auto options = run_options(c, key);
    auto config = provider::provider_client_config(options);
    if (!config)
        return std::unexpected(Failure{409, config.error().display_chain()});
    auto client = provider::s3_client_for_options(options, *config);
    if (!client)
        return std::unexpected(Failure{409, client.error().display_chain()});
    StringSink sink;
    if (auto got = client->get_object(c.bucket, key, sink); !got)
        return std::unexpected(
            Failure{502,
                    provider::redact_message("provider GetObject failed: "
                                                 + got.error().error.display_chain(),
                                             config->credential_values)});
    return std::move(sink.bytes);
}

void set_metadata(const fs::path& root,
                  const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto state = zorvel::state::LocalState::open(root);
    if (!state)
        return;
    for (const auto& [key, value] : pairs)
        static_cast<void>(state->db().exec("INSERT OR REPLACE INTO metadata(key, value) VALUES ('"
                                           + key + "', '" + value + "')"));
}

void record_finish(const fs::path& root, bool ok) {
    set_metadata(root,
                 {{"sync_now.last_finished_at", std::to_string(std::time(nullptr))},
                  {"sync_now.last_status", ok ? "completed" : "failed"}});
    if (auto state = zorvel::state::LocalState::open(root))
        static_cast<void>(state->record_event(ok ? "sync_now_completed" : "sync_now_failed",
                                              std::string_view("workspace"),
                                              Json::object()));
}

struct Entry {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
};

// Every regular file of each project folder (not `.zorvel`, not `.git`), in path order.
std::vector<Entry> project_files(const fs::path& root) {
    std::vector<Entry> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename();
        if (name == ".git" || name == ".zorvel") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || it.depth() == 0)
            continue;
        out.push_back(
            {.path = fs::relative(it->path(), root).generic_string(), .sha256 = {}, .size = 0});
    }
    std::sort(
        out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return out;
}

FakeResponse
sync_now(const fs::path& root, const FakeRequest& request, std::chrono::milliseconds pace) {
    const bool dry_run = request.query_value("dry_run") == "true";
    auto settings = zorvel::sync_config::read_sync_provider_config(root);
    if (!settings || !*settings)
        return failure_reply({409, "cloud sync is not configured for this workspace"});
    const SyncProviderConfig& c = **settings;
    auto files = project_files(root);
    if (dry_run) {
        OrderedJson reply = OrderedJson::object();
        reply["dry_run"] = true;
        reply["first_sync"] = true;
        reply["planned_upload_updates"] = files.size();
        reply["planned_deletes"] = 0;
        return json_reply(200, reply);
    }
    set_metadata(root,
                 {{"sync_now.last_started_at", std::to_string(std::time(nullptr))},
                  {"sync_now.last_trigger", "desktop"},
                  {"sync_now.last_status", "running"}});
    OrderedJson manifest = OrderedJson::array();
    for (auto& entry : files) {
        auto digest = zorvel::objects::hash_file(root / entry.path);
        if (!digest)
            return record_finish(root, false), failure_reply({500, digest.error().message()});
        entry.sha256 = digest->sha256;
        entry.size = digest->size;
        auto staged =
            zorvel::objects::stage_workspace_file(root, entry.path, entry.sha256, entry.size);
        if (!staged)
            return record_finish(root, false), failure_reply({500, staged.error().message()});
        auto bytes = zorvel::files::read_file(root / staged->object_path);
        if (!bytes)
            return record_finish(root, false), failure_reply({500, bytes.error().message()});
        if (auto put = put_object(c, object_key(c, "objects/sha256/" + entry.sha256), *bytes); !put)
            return record_finish(root, false), failure_reply(put.error());
        manifest.push_back({{"path", entry.path}, {"sha256", entry.sha256}, {"size", entry.size}});
        std::this_thread::sleep_for(pace);
    }
    if (auto put =
            put_object(c, object_key(c, "manifest.json"), zorvel::json::dump_compact(manifest));
        !put)
        return record_finish(root, false), failure_reply(put.error());
    record_finish(root, true);
    OrderedJson reply = OrderedJson::object();
    reply["dry_run"] = false;
    reply["sync_refused"] = false;
    reply["up_to_date"] = false;
    reply["uploads_completed"] = files.size();
    reply["deletes_completed"] = 0;
    reply["placeholder_manifest_entries"] = files.size();
    reply["manifest_published"] = true;
    return json_reply(200, reply);
}

FakeResponse sync_pull(const fs::path& root) {
    auto settings = zorvel::sync_config::read_sync_provider_config(root);
    if (!settings || !*settings)
        return failure_reply({409, "cloud sync is not configured for this workspace"});
    const SyncProviderConfig& c = **settings;
    auto text = get_object(c, object_key(c, "manifest.json"));
    if (!text)
        return failure_reply(text.error());
    auto manifest = zorvel::json::parse(*text);
    if (!manifest || !manifest->is_array())
        return failure_reply({502, "the cloud manifest is not a JSON list"});
    OrderedJson pulled = OrderedJson::array();
    for (const auto& item : *manifest) {
        const std::string path = item.value("path", "");
        const std::string sha = item.value("sha256", "");
        const auto size = item.value("size", std::uint64_t{0});
        if (auto here = zorvel::objects::hash_file(root / path); here && here->sha256 == sha)
            continue; // already the cloud's version
        provider::ProviderDownloadOptions options{.provider = c.provider,
                                                  .bucket = c.bucket,
                                                  .object_key =
                                                      object_key(c, "objects/sha256/" + sha),
                                                  .target_path = path,
                                                  .access_key_env = c.access_key_env,
                                                  .secret_key_env = c.secret_key_env,
                                                  .session_token_env = c.session_token_env,
                                                  .endpoint = c.endpoint,
                                                  .region = c.region,
                                                  .force_path_style = c.force_path_style,
                                                  .expected_sha256 = sha,
                                                  .expected_size = size};
        auto restored = provider::download_provider_object_with_progress(root, options);
        if (!restored)
            return failure_reply({502, restored.error().display_chain()});
        pulled.push_back(path);
    }
    OrderedJson reply = OrderedJson::object();
    reply["pulled_paths"] = std::move(pulled);
    reply["backed_up_paths"] = OrderedJson::array();
    return json_reply(200, reply);
}

// Whether Swift's proxy is on PATH: a start failure without it is a skip, not a failure.
bool swift_installed() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path dir(std::string(rest.substr(0, colon)));
        if (::access((dir / "swift-proxy-server").c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: sync_daemon_stub ROOT...\n";
        return 2;
    }
    auto swift = zorvel::test::SwiftServer::start();
    if (!swift) {
        std::cerr << swift.error() << "\n";
        return swift_installed() ? 1 : 77;
    }
    if (auto made = (*swift)->create_bucket(k_bucket); !made) {
        std::cerr << made.error() << "\n";
        return 1;
    }
    const char* pace_text = std::getenv("LARKSPAN_SYNC_STUB_PACE_MS");
    const std::chrono::milliseconds pace(pace_text != nullptr ? std::atoi(pace_text) : 0);
    std::vector<std::unique_ptr<FakeDaemon>> daemons;
    for (int i = 1; i < argc; ++i) {
        const fs::path root = argv[i];
        auto daemon = std::make_unique<FakeDaemon>();
        // All four fields, as the real daemon answers: the Daemon tile reads them.
        daemon->answer_health(root);
        daemon->handle_with("POST", "/sync/now", [root, pace](const FakeRequest& r) {
            return sync_now(root, r, pace);
        });
        daemon->handle_with(
            "POST", "/sync/pull", [root](const FakeRequest&) { return sync_pull(root); });
        zorvel::test::write_daemon_endpoint_file(root, {.endpoint = daemon->endpoint()});
        daemons.push_back(std::move(daemon));
    }
    OrderedJson ready = {{"swift", (*swift)->endpoint()}, {"bucket", k_bucket}};
    std::cout << zorvel::json::dump_compact(ready) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
