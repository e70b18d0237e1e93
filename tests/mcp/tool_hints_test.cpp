// What tools/list says a tool does is what it does: around every call, with the plainest
// arguments it takes, in every mode, a tool hinted read-only changes nothing in the
// workspace or in the home folder (files, sizes, times, the state database's content), and a
// tool hinted closed-world asks nothing of another program (the daemon and the project's
// origin are one loopback listener that counts the requests that reach it).
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/hostile_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// Each required property with a plain value of its type, so the call reaches its work.
Json hint_arguments(const zorvel::json::OrderedJson& tool) {
    Json arguments = Json::object();
    const auto& schema = tool["inputSchema"];
    if (!schema.contains("required"))
        return arguments;
    for (const auto& name : schema["required"]) {
        const auto& property = schema["properties"][name.get<std::string>()];
        const std::string type = property.contains("type") && property["type"].is_string()
                                     ? property["type"].get<std::string>()
                                     : "string";
        if (property.contains("enum"))
            arguments[name.get<std::string>()] = Json::parse(property["enum"][0].dump());
        else if (type == "integer")
            arguments[name.get<std::string>()] = 1;
        else if (type == "boolean")
            arguments[name.get<std::string>()] = false;
        else if (name == "project" || name == "path")
            arguments[name.get<std::string>()] = "web";
        else
            arguments[name.get<std::string>()] = "a";
    }
    return arguments;
}

// Every file below `dir` with its size, time and content digest, every link with its target
// and every folder by name: a folder's own time moves when SQLite makes and removes its side
// files around a read, which leaves nothing behind.
std::string files_fingerprint(const fs::path& dir) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const auto relative = it->path().lexically_relative(dir).string();
        if (it->is_symlink(ec)) {
            out += relative + " -> " + fs::read_symlink(it->path(), ec).string() + "\n";
        } else if (it->is_directory(ec)) {
            out += relative + "/\n";
        } else {
            out += relative + " " + zorvel::test::tree_fingerprint(it->path()) + " "
                   + std::to_string(it->file_size(ec)) + " "
                   + std::to_string(fs::last_write_time(it->path(), ec).time_since_epoch().count())
                   + "\n";
        }
    }
    return out;
}

// The lines of `after` that `before` does not hold, and the other way round.
std::string changed_lines(const std::string& before, const std::string& after) {
    const auto lines = [](const std::string& text) {
        std::multiset<std::string> out;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            out.insert(text.substr(at, end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return out;
    };
    const auto old_lines = lines(before);
    const auto new_lines = lines(after);
    std::string out;
    for (const auto& line : new_lines)
        if (!old_lines.contains(line))
            out += "+ " + line + "\n";
    for (const auto& line : old_lines)
        if (!new_lines.contains(line))
            out += "- " + line + "\n";
    return out;
}

// A loopback port that takes every connection, counts the ones that ask something and
// closes each at once.
class CountingListener {
public:
    CountingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(fd_, 64) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                // A request sends its bytes at once; a probe of whether the daemon is up
                // connects and closes, asking nothing.
                pollfd sent{client, POLLIN, 0};
                char byte = 0;
                if (::poll(&sent, 1, 200) > 0 && ::recv(client, &byte, 1, 0) > 0)
                    ++count_;
                ::close(client);
            }
        });
    }

    ~CountingListener() {
        thread_.request_stop();
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    [[nodiscard]] int port() const { return port_; }

    [[nodiscard]] int count() const { return count_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> count_{0};
    std::jthread thread_;
};

struct HintModeCase {
    std::string name;
    std::vector<std::string> flags;
};

std::ostream& operator<<(std::ostream& out, const HintModeCase& c) {
    return out << c.name;
}

class ToolHints : public testing::TestWithParam<HintModeCase> {};

TEST_P(ToolHints, no_tool_writes_or_asks_against_its_hints) {
    zorvel::test::TempWorkspace ws;
    const zorvel::test::TempDir home;
    zorvel::test::GitRepo web(zorvel::test::GitRepo::InDirectory{ws.root() / "web"});
    web.write("package.json", R"({"name":"web","packageManager":"npm@10.0.0"})");
    web.write("README.md", "hello\n");
    web.commit_all("first");
    ws.write(".env", "PORT=1\n");
    const CountingListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string reachable = "http://127.0.0.1:" + std::to_string(listener.port());
    web.git({"remote", "add", "origin", reachable + "/repo.git"});
    ws.write(".zorvel/state/daemon-endpoint.json",
             R"({"schema_version":1,"endpoint":")" + reachable
                 + R"(","bind_addr":"127.0.0.1","root":")" + ws.root().string()
                 + R"(","auth_required":false,"pid":1,"started_at":0})");
    const auto fingerprint = [&] {
        return files_fingerprint(ws.root()) + "--\n" + files_fingerprint(home.path());
    };
    std::vector<std::string> flags = {"--root", ws.root().string()};
    flags.insert(flags.end(), GetParam().flags.begin(), GetParam().flags.end());
    test::McpSession session({.args = flags,
                              .cwd = {},
                              .env = {"HOME=" + home.path().string(),
                                      "XDG_STATE_HOME=" + (home.path() / "state").string(),
                                      "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                      "XDG_CACHE_HOME=" + (home.path() / "cache").string()}});
    const auto listed = session.request("tools/list");
    ASSERT_TRUE(listed);
    std::map<std::string, Json> hints;
    for (const auto& tool : (*listed)["result"]["tools"])
        hints[tool["name"]] = tool["annotations"];
    for (const auto& tool : catalog::tools()) {
        const std::string name = tool["name"];
        const std::string before = fingerprint();
        const int connections = listener.count();
        const auto result = session.call_tool(name, hint_arguments(tool));
        ASSERT_TRUE(result) << name;
        if (hints[name]["openWorldHint"] == false) {
            // A request made just before the reply is counted within a few wake-ups.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(listener.count(), connections) << name << " is hinted closed but asked";
        }
        if (hints[name]["readOnlyHint"] == true) {
            const std::string after = fingerprint();
            EXPECT_TRUE(after == before) << name << " is hinted read-only but wrote:\n"
                                         << changed_lines(before, after);
        }
    }
    // The open-world tools did reach the listener, so its silence around the others counts.
    EXPECT_GT(listener.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         ToolHints,
                         testing::Values(HintModeCase{"full", {}},
                                         HintModeCase{"read_only", {"--read-only"}},
                                         HintModeCase{"cloud_agent", {"--cloud-agent"}}),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
