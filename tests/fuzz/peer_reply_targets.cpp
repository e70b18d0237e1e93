// What peers and repositories write that the core parses: git's status output and the
// files of a repository's `.git`, the daemon token file, and whole HTTP replies (status
// line, headers, chunked or cut-short bodies) of the local daemon and of an S3-compatible
// server, served as they come from a loopback socket.
#include "fuzz_targets.hpp"
#include "git/facts_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/provider/s3_client.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Answers every connection on 127.0.0.1 with the bytes set last, as they are, then closes.
class RawReplyServer {
public:
    RawReplyServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listener_, 16) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            property_broken("the loopback reply server could not start");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
        thread_.detach(); // lives as long as the fuzz process
    }

    [[nodiscard]] std::string endpoint() const {
        return "http://127.0.0.1:" + std::to_string(port_);
    }

    void answer_with(std::string_view reply) {
        const std::lock_guard lock(mutex_);
        reply_ = std::string(reply);
    }

private:
    void serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Take the request's head (bounded, briefly), then send the reply whole.
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                pollfd ready{.fd = client, .events = POLLIN, .revents = 0};
                if (::poll(&ready, 1, 200) <= 0)
                    break;
                const auto got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            std::string reply;
            {
                const std::lock_guard lock(mutex_);
                reply = reply_;
            }
            for (std::size_t sent = 0; sent < reply.size();) {
                const auto n =
                    ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string reply_;
};

RawReplyServer& reply_server() {
    static RawReplyServer server;
    return server;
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

// The endpoint file the daemon writes under `.zorvel/state/`, read as every daemon call reads
// it. An accepted endpoint never carries what would make a request go elsewhere.
int daemon_endpoint_file(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/state/daemon-endpoint.json", as_text(data, size));
    const auto metadata = zorvel::daemon::read_daemon_endpoint_metadata(workspace.root());
    if (!metadata || !*metadata)
        return 0;
    // Surrounding white space is trimmed before use; nothing else may be a control character.
    const auto endpoint = zorvel::text::trim((*metadata)->endpoint);
    if (has_control(endpoint) || !zorvel::text::ascii_lower(endpoint).starts_with("http://"))
        property_broken("an endpoint with a control character or another scheme was accepted");
    return 0;
}

// The whole HTTP reply of the local daemon to a daemon-backed tool call.
int daemon_http_reply(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempWorkspace workspace;
    static const bool announced = [] {
        zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                                 {.endpoint = reply_server().endpoint()});
        return true;
    }();
    static_cast<void>(announced);
    static const mcp::McpServer server(workspace.root(), mcp::McpAccessMode::read_only);
    reply_server().answer_with(as_text(data, size));
    const auto reply = server.handle_line(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_provider_hydration_jobs","arguments":{}}})");
    if (!reply)
        property_broken("a tool call got no reply");
    const std::string text = zorvel::json::dump_compact(*reply);
    if (text.find('\n') != std::string::npos)
        property_broken("a reply holds a line break");
    return 0;
}

// The whole HTTP reply of an S3-compatible server to one GetObject.
int s3_get_reply(const std::uint8_t* data, std::size_t size) {
    class CountingSink : public zorvel::provider::GetObjectSink {
    public:
        zorvel::provider::ProviderResult<void> begin() override { return {}; }

        zorvel::provider::ProviderResult<void> chunk(std::string_view bytes) override {
            received += bytes.size();
            return {};
        }

        std::uint64_t received = 0;
    };

    static const auto client = [] {
        zorvel::provider::S3ClientSettings settings;
        settings.credentials = {.access_key_id = "AKIAFUZZ", .secret_access_key = "fuzz"};
        settings.region = "us-east-1";
        settings.force_path_style = true;
        settings.endpoint = reply_server().endpoint();
        settings.connect_timeout = std::chrono::milliseconds(2000);
        auto made = zorvel::provider::S3Client::create(settings);
        if (!made)
            property_broken("the S3 client could not be made");
        return std::move(*made);
    }();
    reply_server().answer_with(as_text(data, size));
    CountingSink sink;
    const auto got = client.get_object("bkt", "key.bin", sink, 16);
    if (got && sink.received > size)
        property_broken("more body bytes arrived than the server sent");
    return 0;
}

} // namespace larkspan::fuzz
