// What peers and repositories write that the core parses: git's status output and the
// files of a repository's `.git`, the daemon token file, and whole HTTP replies (status
// line, headers, chunked or cut-short bodies) of the local daemon and of an S3-compatible
// server, served as they come from a loopback socket; an S3 reply goes through the download
// that writes a workspace file.
#include "fuzz_targets.hpp"
#include "git/facts_detail.hpp"
#include "git/repo_files_detail.hpp"
#include "reply_server.hpp"

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/provider/download.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <larkspan/mcp/server.hpp>

namespace larkspan::fuzz {
namespace {

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

bool has_control(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

int git_status_output(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    const auto facts = zorvel::git::detail::parse_porcelain_v2(text);
    if (facts && facts->branch && facts->branch->find('\0') != std::string::npos)
        property_broken("a branch name holds a NUL");
    const std::string shown = zorvel::git::redact_remote_userinfo(text);
    if (shown.size() > text.size() + 64)
        property_broken("a redacted remote grew");
    return 0;
}

// The input is a repository's HEAD, packed-refs and config, split at the first two NULs.
int git_repo_files(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    const auto first = text.find('\0');
    const auto second = first == std::string_view::npos ? first : text.find('\0', first + 1);
    const auto head = text.substr(0, first);
    const auto packed = first == std::string_view::npos
                            ? std::string_view{}
                            : text.substr(first + 1, second - first - 1);
    const auto config =
        second == std::string_view::npos ? std::string_view{} : text.substr(second + 1);
    const zorvel::test::TempDir repo;
    repo.write(".git/HEAD", head);
    repo.write(".git/packed-refs", packed);
    repo.write(".git/config", config);
    repo.write(".git/refs/heads/.keep", "");
    repo.write(".git/objects/.keep", "");
    const auto files = zorvel::git::detail::RepoFiles::open(repo.path());
    if (!files)
        return 0;
    (void)files->head_branch();
    (void)files->origin_url();
    (void)files->default_branch();
    (void)files->ref_oid("refs/heads/main");
    return 0;
}

int daemon_token_file(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempDir dir;
    const auto path = dir.write("daemon-token", as_text(data, size));
    ::chmod(path.c_str(), 0600);
    const auto token = zorvel::daemon::read_daemon_token_text(path);
    if (token && (token->empty() || has_control(*token)))
        property_broken("a token with a control character or none at all was accepted");
    return 0;
}

namespace {

// Whether `host` (as curl gives it: an IPv6 address in brackets) is this machine: the name
// localhost, or a numeric address the system's own resolver reads as a loopback one.
bool names_this_machine(std::string host) {
    if (zorvel::text::ascii_lower(host) == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    bool loopback = false;
    if (found->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        loopback = reinterpret_cast<const unsigned char*>(&v4->sin_addr)[0] == 127;
    } else if (found->ai_family == AF_INET6) {
        const auto* bytes = reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr.s6_addr;
        const bool zeros = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; });
        const bool one = zeros && bytes[10] == 0 && bytes[11] == 0
                         && std::all_of(bytes + 12, bytes + 15, [](unsigned char b) { return b == 0; })
                         && bytes[15] == 1;
        const bool mapped = zeros && bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
        loopback = one || mapped;
    }
    ::freeaddrinfo(found);
    return loopback;
}

// Where a request to `url` goes, as curl (which sends every daemon request) reads the URL:
// its scheme and host, with whether it carries a user; nothing when curl refuses the URL.
struct CurlTarget {
    std::string scheme;
    std::string host;
    bool user = false;
};

std::optional<CurlTarget> curl_target(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || text == nullptr)
            return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    if (!scheme || !host)
        return std::nullopt;
    return CurlTarget{.scheme = *scheme,
                      .host = *host,
                      .user = part(CURLUPART_USER).has_value()
                              || part(CURLUPART_PASSWORD).has_value()};
}

} // namespace

// The endpoint file the daemon writes under `.zorvel/state/`, read as every daemon call reads
// it. An accepted endpoint sends a request to this machine only, over plain http, with no
// user: judged by curl's own reading of the URL and the resolver's of its address, not by
// the reader's check.
int daemon_endpoint_file(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/state/daemon-endpoint.json", as_text(data, size));
    const auto metadata = zorvel::daemon::read_daemon_endpoint_metadata(workspace.root());
    if (!metadata || !*metadata)
        return 0;
    // Surrounding white space is trimmed before use; nothing else may be a control character.
    const auto endpoint = std::string(zorvel::text::trim((*metadata)->endpoint));
    if (has_control(endpoint) || !zorvel::text::ascii_lower(endpoint).starts_with("http://"))
        property_broken("an endpoint with a control character or another scheme was accepted");
    const auto target = curl_target(endpoint);
    if (!target)
        property_broken("an endpoint curl cannot read was accepted");
    if (target->scheme != "http" || target->user)
        property_broken("an endpoint curl reads with another scheme or a user was accepted");
    if (!names_this_machine(target->host))
        property_broken("an endpoint whose host curl reads as another machine was accepted");
    return 0;
}

namespace {

// The tools that ask the local daemon, each with arguments that get it as far as its request:
// its own routes and the hosted service's, which the daemon relays. `get_daemon_info` is not
// one: it reads the endpoint file and asks nothing (the endpoint file target fuzzes that
// file). A call's place is its input's first byte, so a new call goes at the end.
constexpr std::string_view k_cloud = R"("endpoint":"https://cloud.example","org_id":"org-1")";

struct DaemonCall {
    std::string_view tool;
    std::string_view arguments;
};

const DaemonCall k_daemon_calls[] = {
    {"run_direct_transfer_provider_request",
     R"({%c,"transfer_id":"t1","confirmed":true,"background":true})"},
    {"list_cloud_events", "{%c}"},
    {"list_provider_hydration_jobs", R"({"limit":5})"},
    {"get_provider_hydration_job", R"({"job_id":7})"},
    {"retry_provider_hydration_job", R"({"job_id":7,"confirmed":true})"},
    {"queue_remote_command_execution", R"({%c,"command_id":"cmd-1","confirmed":true})"},
    {"list_remote_command_execution_jobs", "{}"},
    {"get_remote_command_execution_job", R"({"job_id":11})"},
    {"cancel_remote_command_execution_job", R"({"job_id":11,"confirmed":true})"},
    {"request_direct_transfer",
     R"({%c,"workspace_id":"ws","provider":"s3","bucket":"b","key":"dir/a.txt","operation":"get_object"})"},
    {"list_direct_transfer_requests", "{%c}"},
    {"analyze_direct_transfer_provider_runs", "{%c}"},
    {"approve_direct_transfer", R"({%c,"transfer_id":"t1","confirmed":true})"},
    {"deny_direct_transfer", R"({%c,"transfer_id":"t1","confirmed":true})"},
    {"cancel_direct_transfer", R"({%c,"transfer_id":"t1","confirmed":true})"},
    {"run_direct_transfer_provider_request", R"({%c,"transfer_id":"t1","confirmed":true})"},
    {"queue_linux_fuse_read_hydration", R"({"path":"src/a","mount":"/mnt/w"})"},
    {"queue_linux_fuse_ready_read_hydration", R"({"mount":"/mnt/w"})"},
};

// What a person saves for this workspace before using the hosted service and a provider: the
// desktop's cloud access for the hosted endpoint, and the sync provider settings, both through
// their own writers and vouched for by this process's key, so a hosted call is let through
// to the daemon that relays it.
void save_person_settings(const std::filesystem::path& root) {
    // The desktop's writes speak for the person: the program's own voice.
    const zorvel::test::ProcessVoice person(zorvel::state::Voice::person);
    zorvel::sync_config::SyncProviderConfig provider{.provider = "s3",
                                                     .bucket = "b",
                                                     .endpoint = "https://s3.cloud.example",
                                                     .region = "us-east-1",
                                                     .access_key_env = "AWS_ACCESS_KEY_ID",
                                                     .secret_key_env = "AWS_SECRET_ACCESS_KEY",
                                                     .workspace_id = "ws"};
    const std::string access = R"({"schema_version":2,"profiles":[{"profile_id":"p1",)"
                               R"("label":"fuzz","endpoint":"https://cloud.example",)"
                               R"("org_id":"org-1","token_prefix":"zk_","token_kind":"device",)"
                               R"("created_at":1,"updated_at":1}]})";
    if (!zorvel::files::create_directories_without_links(root, ".zorvel/local")
        || !zorvel::sync_config::write_sync_provider_config(root, provider)
        || !zorvel::state::write_vouched_settings(root, "desktop-cloud-access.json", access))
        property_broken("the person's settings could not be saved");
}

std::string call_line(const DaemonCall& call) {
    std::string arguments(call.arguments);
    if (const auto at = arguments.find("%c"); at != std::string::npos)
        arguments.replace(at, 2, k_cloud);
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")"
           + std::string(call.tool) + R"(","arguments":)" + arguments + "}}";
}

// No text of a reply that left the server looks like a secret: the last screen saw it.
void check_no_secret_text(const zorvel::json::Json& value) {
    if (value.is_string()) {
        if (zorvel::secrets::looks_like_secret(value.get_ref<const std::string&>()))
            property_broken("a reply shows a secret-looking text");
        return;
    }
    if (value.is_object())
        for (const auto& item : value.items()) {
            if (zorvel::secrets::looks_like_secret(item.key()))
                property_broken("a reply shows a secret-looking member name");
            check_no_secret_text(item.value());
        }
    else if (value.is_array())
        for (const auto& item : value)
            check_no_secret_text(item);
}

} // namespace

// The whole HTTP reply of the local daemon (and of the hosted service it relays) to one
// daemon-backed tool: the first byte chooses the tool, the rest is what every connection of
// the call is answered with.
int daemon_http_reply(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempWorkspace workspace;
    static const bool announced = [] {
        zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                                 {.endpoint = reply_server().endpoint()});
        save_person_settings(workspace.root());
        return true;
    }();
    static_cast<void>(announced);
    static const mcp::McpServer server(workspace.root(), mcp::McpAccessMode::full);
    if (size == 0)
        return 0;
    const DaemonCall& call = k_daemon_calls[data[0] % std::size(k_daemon_calls)];
    reply_server().answer_with(as_text(data + 1, size - 1));
    const auto wire = server.handle_line_text(call_line(call));
    if (!wire)
        property_broken("a tool call got no reply");
    if (reach_log_wanted()) {
        zorvel::json::Json line = zorvel::json::Json::object();
        line["target"] = "daemon_http_reply";
        line["tool"] = std::string(call.tool);
        line["call"] = data[0] % std::size(k_daemon_calls);
        line["requests"] = reply_server().requests();
        append_reach_log(line.dump(-1, ' ', false, zorvel::json::Json::error_handler_t::replace));
    }
    // One line as it goes out: the line break ends it and is the only one it holds.
    std::string text = wire->head;
    text += wire->body;
    text += wire->tail;
    if (!text.ends_with('\n'))
        property_broken("a reply does not end its line");
    text.pop_back();
    if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos)
        property_broken("a reply holds a line break");
    const auto reply = zorvel::json::parse(text);
    if (!reply)
        property_broken("a reply is not JSON");
    check_no_secret_text(*reply);
    return 0;
}

namespace {

// The object a download plan names: the committed `ok` reply serves exactly these bytes.
constexpr std::string_view k_planned_body = "0123456789abcdef";
constexpr std::string_view k_access_value = "AKIAFUZZACCESSKEY";
constexpr std::string_view k_secret_value = "fuzz-secret-access-value";

bool temporary_left(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (zorvel::files::temporary_writer(entry.path().filename().string()) != 0)
            return true;
    return false;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// The whole HTTP reply of an S3-compatible server to one GetObject, through the download that
// writes a workspace file: counted against the size the plan expects, hashed, and linked into
// place only when the size and digest hold. Each reply is served to three plans (size and
// digest known, size only, neither); whatever the reply, a download either lands a file whose
// bytes are what it reports (and what the plan expected), or fails leaving neither the file
// nor a temporary, and its error never holds a credential.
int s3_get_reply(const std::uint8_t* data, std::size_t size) {
    namespace provider = zorvel::provider;
    static const zorvel::test::TempWorkspace workspace;
    static const bool credentials = [] {
        ::setenv("LARKSPAN_FUZZ_S3_ACCESS", std::string(k_access_value).c_str(), 1);
        ::setenv("LARKSPAN_FUZZ_S3_SECRET", std::string(k_secret_value).c_str(), 1);
        return true;
    }();
    static_cast<void>(credentials);
    reply_server().answer_with(as_text(data, size));
    const std::string planned_digest = zorvel::sha256_hex(k_planned_body);
    const std::optional<std::uint64_t> planned_size = k_planned_body.size();

    struct Plan {
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha256;
    };

    const Plan plans[] = {{planned_size, planned_digest}, {planned_size, {}}, {{}, {}}};
    const auto folder = workspace.root() / "dl";
    const auto target = folder / "object.bin";
    for (const Plan& plan : plans) {
        provider::ProviderDownloadOptions options{.provider = "custom",
                                                  .bucket = "bkt",
                                                  .object_key = "key.bin",
                                                  .target_path = "dl/object.bin",
                                                  .access_key_env = "LARKSPAN_FUZZ_S3_ACCESS",
                                                  .secret_key_env = "LARKSPAN_FUZZ_S3_SECRET",
                                                  .endpoint = reply_server().endpoint(),
                                                  .region = "us-east-1",
                                                  .force_path_style = true,
                                                  .expected_sha256 = plan.sha256,
                                                  .expected_size = plan.size};
        const auto restored =
            provider::download_provider_object_with_progress(workspace.root(), options);
        if (restored) {
            const std::string landed = file_text(target);
            if (landed.size() != restored->size || zorvel::sha256_hex(landed) != restored->sha256
                || landed.size() > size)
                property_broken("a download landed other bytes than it reports");
            if ((plan.size && *plan.size != restored->size)
                || (plan.sha256 && *plan.sha256 != restored->sha256))
                property_broken("a download landed an object other than the planned one");
        } else {
            std::error_code ec;
            if (std::filesystem::exists(target, ec))
                property_broken("a failed download left its target");
            const std::string shown = restored.error().display_chain();
            if (shown.find(k_access_value) != std::string::npos
                || shown.find(k_secret_value) != std::string::npos)
                property_broken("a download error holds a credential");
        }
        if (temporary_left(folder))
            property_broken("a download left a temporary behind");
        std::error_code ec;
        std::filesystem::remove(target, ec);
    }
    return 0;
}

} // namespace larkspan::fuzz
