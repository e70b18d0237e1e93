#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::daemon {
namespace {

namespace fs = std::filesystem;

std::string endpoint_json(const std::string& overrides_before, const std::string& tail = "") {
    return "{" + overrides_before
           + R"("schema_version":1,"endpoint":"http://127.0.0.1:7878","bind_addr":"127.0.0.1:7878",)"
             R"("root":"/ws","auth_required":true,"token_path":"/ws/token","pid":42,)"
             R"("started_at":1700000000)"
           + tail + "}";
}

// The valid record with one key's value replaced (or the key removed when `value` is empty).
std::string with_field(const std::string& key, const std::string& value) {
    auto parsed = json::parse(endpoint_json("")).value();
    if (value.empty())
        parsed.erase(key);
    else
        parsed[key] = json::parse(value).value();
    return json::dump_compact(parsed);
}

// A record text with its `/ws` root and token path made this workspace's own.
std::string as_of(const test::TempWorkspace& ws, std::string text) {
    const auto replace = [&](const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replace("\"/ws/token\"",
            json::dump_compact(json::Json((ws.root() / ".zorvel/state/token").string())));
    replace("\"/ws\"", json::dump_compact(json::Json(ws.root().string())));
    return text;
}

struct FileCase {
    std::string name;
    std::optional<std::string> content;         // absent: no file
    std::optional<ErrorKind> error;             // absent: reads
    std::string message;                        // whole message, or empty to skip the check
    FailureReason reason = FailureReason::none; // checked when not none
};

class EndpointFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(EndpointFile, reads_or_fails_with_the_right_kind) {
    const auto& c = GetParam();
    test::TempWorkspace ws;
    if (c.content)
        ws.write(".zorvel/state/daemon-endpoint.json", as_of(ws, *c.content));
    const auto read = read_daemon_endpoint_metadata(ws.root());
    if (!c.error) {
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(read->has_value(), c.content.has_value());
        return;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), *c.error) << read.error().message();
    if (!c.message.empty()) {
        EXPECT_EQ(read.error().message(), c.message);
    }
    if (c.reason != FailureReason::none) {
        EXPECT_EQ(read.error().reason(), c.reason);
    }
}

// The daemon's own file is no caller's input: its faults are said without that lead.
const std::string k_not_loopback = "daemon endpoint must be an http URL on a loopback address "
                                   "(127.0.0.0/8, ::1 or localhost)";

INSTANTIATE_TEST_SUITE_P(
    Files,
    EndpointFile,
    ::testing::Values(
        FileCase{"valid", endpoint_json(""), std::nullopt, ""},
        FileCase{"missing_means_no_daemon", std::nullopt, std::nullopt, ""},
        FileCase{
            "empty_file", "", ErrorKind::Json, "", FailureReason::daemon_endpoint_half_written},
        FileCase{"cut_short",
                 endpoint_json("").substr(0, 40),
                 ErrorKind::Json,
                 "",
                 FailureReason::daemon_endpoint_half_written},
        FileCase{"trailing_text", endpoint_json("") + " x", ErrorKind::Json, ""},
        FileCase{"trailing_white_space", endpoint_json("") + " \r\n\t", std::nullopt, ""},
        FileCase{"version_two",
                 with_field("schema_version", "2"),
                 ErrorKind::Peer,
                 "unsupported daemon endpoint metadata schema version 2",
                 FailureReason::daemon_endpoint_invalid},
        FileCase{
            "version_checked_before_blank_endpoint",
            R"({"schema_version":0,"endpoint":"","bind_addr":"","root":"","auth_required":false,"pid":1,"started_at":0})",
            ErrorKind::Peer,
            "unsupported daemon endpoint metadata schema version 0"},
        FileCase{"blank_endpoint",
                 with_field("endpoint", R"("   ")"),
                 ErrorKind::Peer,
                 "daemon endpoint metadata is missing an endpoint"},
        FileCase{
            "bind_address_reported_before_root",
            R"({"schema_version":1,"endpoint":"http://127.0.0.1:1","bind_addr":" ","root":"","auth_required":false,"pid":1,"started_at":0})",
            ErrorKind::Peer,
            "daemon endpoint metadata is missing a bind address"},
        FileCase{"blank_root",
                 with_field("root", R"("")"),
                 ErrorKind::Peer,
                 "daemon endpoint metadata is missing a workspace root"},
        FileCase{"non_loopback_endpoint",
                 with_field("endpoint", R"("http://192.168.1.5:7878")"),
                 ErrorKind::Peer,
                 k_not_loopback},
        FileCase{"https_endpoint",
                 with_field("endpoint", R"("https://127.0.0.1:7878")"),
                 ErrorKind::Peer,
                 k_not_loopback},
        FileCase{"without_token_path", with_field("token_path", ""), std::nullopt, ""},
        FileCase{"null_token_path", with_field("token_path", "null"), std::nullopt, ""},
        FileCase{"missing_pid",
                 with_field("pid", ""),
                 ErrorKind::Json,
                 "JSON error: missing field `pid`",
                 FailureReason::daemon_endpoint_invalid},
        FileCase{"negative_pid", with_field("pid", "-1"), ErrorKind::Json, ""},
        FileCase{
            "version_above_u32", with_field("schema_version", "4294967296"), ErrorKind::Json, ""},
        FileCase{"string_pid", with_field("pid", R"("42")"), ErrorKind::Json, ""},
        FileCase{"duplicate_key",
                 endpoint_json(R"("pid":1,)"),
                 ErrorKind::Json,
                 "JSON error: duplicate field `pid`"},
        FileCase{"unknown_key_ignored", endpoint_json(R"("newer":{"x":[1]},)"), std::nullopt, ""},
        FileCase{"array_form",
                 R"([1,"http://localhost:7878","127.0.0.1:7878","/ws",false,null,7,0])",
                 std::nullopt,
                 ""},
        FileCase{"short_array",
                 R"([1,"http://localhost:7878","127.0.0.1:7878","/ws",false,null,7])",
                 ErrorKind::Json,
                 "JSON error: invalid length 7, expected struct DaemonEndpointMetadata with 8 "
                 "elements"},
        FileCase{"invalid_utf8",
                 endpoint_json("\"x\":\"\xff\","),
                 ErrorKind::Io,
                 "",
                 FailureReason::daemon_endpoint_unreadable}),
    [](const auto& c) { return c.param.name; });

TEST(EndpointFileRecord, keeps_values_as_written) {
    test::TempWorkspace ws;
    ws.write(".zorvel/state/daemon-endpoint.json",
             as_of(ws, with_field("endpoint", R"(" http://127.0.0.1:7878 ")")));
    const auto read = read_daemon_endpoint_metadata(ws.root()).value();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->endpoint, " http://127.0.0.1:7878 ");
    EXPECT_EQ(read->token_path, (ws.root() / ".zorvel/state/token").string());
    EXPECT_EQ(read->pid, 42U);
    EXPECT_EQ(read->started_at, 1700000000);
    EXPECT_EQ(
        json::dump_compact(json::to_sorted(to_json(*read))),
        as_of(
            ws,
            R"({"auth_required":true,"bind_addr":"127.0.0.1:7878","endpoint":" http://127.0.0.1:7878 ",)"
            R"("pid":42,"root":"/ws","schema_version":1,"started_at":1700000000,"token_path":"/ws/token"})"));
}

// A record's root names the workspace exactly: as the root is given or as it resolves,
// never through `/proc`, `/dev`, `.`, `..` or a link of its own.
struct RootCase {
    std::string name;
    bool root_through_link; // the workspace given by the link `dir/link` to `dir/ws`
    std::function<std::string(const fs::path& dir)> recorded;
    RootFault fault;
};

class RecordRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(RecordRoot, names_the_workspace_exactly) {
    const auto& c = GetParam();
    test::TempDir made;
    const auto dir = fs::canonical(made.path());
    fs::create_directories(dir / "ws" / "sub");
    fs::create_directory_symlink(dir / "ws", dir / "link");
    const auto root = c.root_through_link ? dir / "link" : dir / "ws";
    EXPECT_EQ(daemon_root_fault(root, c.recorded(dir)), c.fault) << c.recorded(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Roots,
    RecordRoot,
    ::testing::Values(RootCase{"as_given",
                               false,
                               [](const fs::path& d) { return (d / "ws").string(); },
                               RootFault::none},
                      RootCase{"with_a_trailing_slash",
                               false,
                               [](const fs::path& d) { return (d / "ws").string() + "/"; },
                               RootFault::none},
                      RootCase{"given_through_a_link_named_as_given",
                               true,
                               [](const fs::path& d) { return (d / "link").string(); },
                               RootFault::none},
                      RootCase{"given_through_a_link_named_as_resolved",
                               true,
                               [](const fs::path& d) { return (d / "ws").string(); },
                               RootFault::none},
                      RootCase{"a_link_to_the_root",
                               false,
                               [](const fs::path& d) { return (d / "link").string(); },
                               RootFault::other_folder},
                      RootCase{"the_folder_above",
                               false,
                               [](const fs::path& d) { return d.string(); },
                               RootFault::other_folder},
                      RootCase{"a_folder_below",
                               false,
                               [](const fs::path& d) { return (d / "ws/sub").string(); },
                               RootFault::other_folder},
                      RootCase{"with_dot_dot",
                               false,
                               [](const fs::path& d) { return (d / "ws/sub/..").string(); },
                               RootFault::not_as_written},
                      RootCase{"with_dot",
                               false,
                               [](const fs::path& d) { return (d / "ws/.").string(); },
                               RootFault::not_as_written},
                      RootCase{"relative",
                               false,
                               [](const fs::path&) { return std::string("ws"); },
                               RootFault::not_as_written},
                      RootCase{"proc_self_cwd",
                               false,
                               [](const fs::path&) { return std::string("/proc/self/cwd"); },
                               RootFault::not_as_written},
                      RootCase{"proc_of_a_pid",
                               false,
                               [](const fs::path&) {
                                   return "/proc/" + std::to_string(::getpid()) + "/cwd";
                               },
                               RootFault::not_as_written},
                      RootCase{"dev_fd",
                               false,
                               [](const fs::path&) { return std::string("/dev/fd/3"); },
                               RootFault::not_as_written},
                      RootCase{"with_a_line_break",
                               false,
                               [](const fs::path& d) { return (d / "ws").string() + "\n"; },
                               RootFault::not_as_written}),
    [](const auto& c) { return c.param.name; });

// A real folder under `/dev` (a workspace in memory) is named as any other.
TEST(RecordRoot, a_folder_in_memory_is_a_folder_like_any_other) {
    if (::access("/dev/shm", W_OK | X_OK) != 0)
        GTEST_SKIP() << "no /dev/shm here";
    std::string pattern = "/dev/shm/larkspan-root-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    EXPECT_EQ(daemon_root_fault(root, root.string()), RootFault::none);
    EXPECT_EQ(daemon_root_fault(root, "/dev/stdin"), RootFault::not_as_written);
    fs::remove_all(root);
}

TEST(EndpointFileRecord, a_directory_in_its_place_is_an_io_error) {
    test::TempWorkspace ws;
    fs::create_directories(daemon_endpoint_path(ws.root()));
    const auto read = read_daemon_endpoint_metadata(ws.root());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), ErrorKind::Io);
}

TEST(EndpointFileRecord, a_fifo_or_a_link_in_its_place_is_refused_without_opening_it) {
    test::TempWorkspace ws;
    const auto file = daemon_endpoint_path(ws.root());
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_TRUE(read_daemon_endpoint_metadata(ws.root()).error().message().ends_with(
        ": not a regular file"));
    fs::remove(file);
    const auto target = ws.write("elsewhere.json", "{}");
    fs::create_symlink(target, file);
    EXPECT_TRUE(read_daemon_endpoint_metadata(ws.root()).error().message().ends_with(
        ": it is a symbolic link"));
}

struct UrlCase {
    std::string name;
    std::string url;
    bool ok = false;
};

class EndpointUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(EndpointUrl, must_be_http_on_loopback) {
    EXPECT_EQ(validate_daemon_endpoint_url(GetParam().url).has_value(), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Urls,
    EndpointUrl,
    ::testing::Values(UrlCase{"ipv4_loopback", "http://127.0.0.1:7878", true},
                      UrlCase{"ipv4_loopback_net", "http://127.5.6.7/v1", true},
                      UrlCase{"localhost", "http://localhost:7878/", true},
                      UrlCase{"localhost_upper", "HTTP://LocalHost:7878", true},
                      UrlCase{"ipv6_loopback", "http://[::1]:7878/api", true},
                      UrlCase{"no_port", "http://127.0.0.1", true},
                      UrlCase{"lan_address", "http://192.168.1.5:7878", false},
                      UrlCase{"any_address", "http://0.0.0.0:7878", false},
                      UrlCase{"https", "https://127.0.0.1:7878", false},
                      UrlCase{"userinfo", "http://user:pw@127.0.0.1:7878", false},
                      UrlCase{"loopback_prefix_domain", "http://127.0.0.1.evil.example:80", false},
                      UrlCase{"localhost_prefix_domain", "http://localhost.evil.example", false},
                      UrlCase{"hex_address", "http://0x7f000001/", false},
                      UrlCase{"ipv6_other", "http://[2001:db8::1]:7878", false},
                      UrlCase{"ipv6_unbracketed", "http://::1:7878", false},
                      UrlCase{"bad_port", "http://127.0.0.1:99999", false},
                      UrlCase{"empty_port", "http://127.0.0.1:", false},
                      UrlCase{"no_scheme", "127.0.0.1:7878", false},
                      // What follows a NUL or a line break is not what a request would carry.
                      UrlCase{"nul_before_a_domain",
                              std::string("http://127.0.0.1\0.evil.example:80", 33),
                              false},
                      UrlCase{"line_feed_in_path", "http://127.0.0.1:7878/\nHost: evil", false},
                      UrlCase{"tab_in_host", "http://127.0.0.1\t.evil.example", false}),
    [](const auto& c) { return c.param.name; });

// Where the record lies as git sees it.
enum class Holder {
    no_repository,
    repository,
    repository_that_commits_it,
    folder_of_a_repository_that_commits_it,
    repository_git_cannot_read,
};

enum class Use { used, refused };

struct OriginCase {
    std::string name;
    Holder holder;
    state::Tracking tracking;
    Use use;
    std::string words{}; // what a refusal says of the record's origin
};

class EndpointOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(EndpointOrigin, a_record_and_its_token_are_used_only_when_git_says_it_does_not_track_them) {
    const auto& c = GetParam();
    test::TempDir dir;
    std::unique_ptr<test::GitRepo> repo;
    fs::path root = dir.path() / "ws";
    if (c.holder == Holder::folder_of_a_repository_that_commits_it) {
        repo = std::make_unique<test::GitRepo>(test::GitRepo::InDirectory{dir.path() / "clone"});
        root = dir.path() / "clone" / "ws";
    } else if (c.holder != Holder::no_repository) {
        repo = std::make_unique<test::GitRepo>(test::GitRepo::InDirectory{root});
    }
    fs::create_directories(root);
    test::write_daemon_endpoint_file(root, {.endpoint = "http://127.0.0.1:7878", .token = "tok"});
    if (c.holder != Holder::no_repository && c.holder != Holder::repository)
        repo->commit_all("carry the daemon's record");
    if (c.holder == Holder::repository_git_cannot_read)
        std::ofstream(root / ".git" / "HEAD", std::ios::trunc) << "not a ref\n";

    const fs::path record = fs::path(".zorvel") / "state" / "daemon-endpoint.json";
    EXPECT_EQ(workspace_file_tracking(root, record), c.tracking);
    const auto read = read_daemon_endpoint_metadata(root);
    switch (c.use) {
    case Use::used:
        ASSERT_TRUE(read && read->has_value()) << (read ? "absent" : read.error().message());
        EXPECT_TRUE(daemon_token_path_allowed(root, *(*read)->token_path));
        break;
    case Use::refused:
        // Refused, not absent: a caller then says why rather than "start the daemon".
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().reason(), FailureReason::daemon_endpoint_unreadable);
        EXPECT_NE(read.error().message().find(c.words), std::string::npos)
            << read.error().message();
        break;
    }
    if (c.use != Use::used) {
        // The token file beside a carried record is refused for what it is, never as a file
        // outside the state folder.
        const std::string token = (root / ".zorvel" / "state" / "daemon-token").string();
        EXPECT_FALSE(daemon_token_path_allowed(root, token));
        EXPECT_EQ(daemon_token_path_fault(root, token),
                  c.tracking == state::Tracking::tracked ? TokenPathFault::tracked
                                                         : TokenPathFault::tracking_unknown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Git,
    EndpointOrigin,
    ::testing::Values(
        OriginCase{"no_repository", Holder::no_repository, state::Tracking::untracked, Use::used},
        OriginCase{"repository", Holder::repository, state::Tracking::untracked, Use::used},
        OriginCase{"repository_that_commits_it",
                   Holder::repository_that_commits_it,
                   state::Tracking::tracked,
                   Use::refused,
                   "so it came with the repository"},
        OriginCase{"folder_of_a_repository_that_commits_it",
                   Holder::folder_of_a_repository_that_commits_it,
                   state::Tracking::tracked,
                   Use::refused,
                   "so it came with the repository"},
        OriginCase{"repository_git_cannot_read",
                   Holder::repository_git_cannot_read,
                   state::Tracking::unknown,
                   Use::refused,
                   "cannot be told"}),
    [](const auto& c) { return c.param.name; });

struct TokenCase {
    std::string name;
    std::function<fs::path(const test::TempDir&)> make;
    std::optional<std::string> token; // absent: refused
    std::string message;
};

class TokenFile : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenFile, is_read_only_from_a_small_regular_file) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto read = read_daemon_token_file(c.make(dir), "cloud events");
    if (c.token) {
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(*read, *c.token);
    } else {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), c.message);
    }
}

const std::string k_unreadable = "daemon auth token could not be read for cloud events";

// A token file as the daemon leaves it: only its owner may read or write it.
fs::path private_file(const test::TempDir& d, const std::string& content, unsigned mode = 0600) {
    const auto p = d.write("t", content);
    fs::permissions(p, static_cast<fs::perms>(mode));
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    TokenFile,
    ::testing::Values(
        TokenCase{"regular_trimmed",
                  [](const auto& d) { return private_file(d, " tok-123\n"); },
                  "tok-123",
                  ""},
        TokenCase{
            "missing", [](const auto& d) { return d.path() / "none"; }, std::nullopt, k_unreadable},
        TokenCase{"directory",
                  [](const auto& d) {
                      fs::create_directory(d.path() / "dir");
                      return d.path() / "dir";
                  },
                  std::nullopt,
                  k_unreadable},
        TokenCase{"fifo",
                  [](const auto& d) {
                      const auto p = d.path() / "fifo";
                      ::mkfifo(p.c_str(), 0600);
                      return p;
                  },
                  std::nullopt,
                  k_unreadable},
        TokenCase{"symlink",
                  [](const auto& d) {
                      const auto target = d.write("real", "tok");
                      fs::create_symlink(target, d.path() / "link");
                      return d.path() / "link";
                  },
                  std::nullopt,
                  k_unreadable},
        TokenCase{"group_readable",
                  [](const auto& d) { return private_file(d, "tok", 0640); },
                  std::nullopt,
                  k_unreadable},
        TokenCase{"others_may_write",
                  [](const auto& d) { return private_file(d, "tok", 0602); },
                  std::nullopt,
                  k_unreadable},
        TokenCase{"owned_by_another_user",
                  [](const auto& d) {
                      const auto p = private_file(d, "tok");
                      // Only root can give a file away; others see it refused
                      // for the same reason when they cannot.
                      if (::chown(p.c_str(), 65534, 65534) != 0)
                          fs::permissions(p, static_cast<fs::perms>(0644));
                      return p;
                  },
                  std::nullopt,
                  k_unreadable},
        TokenCase{"at_limit",
                  [](const auto& d) { return private_file(d, std::string(4096, 'a')); },
                  std::string(4096, 'a'),
                  ""},
        TokenCase{"too_large",
                  [](const auto& d) { return private_file(d, std::string(4097, 'a')); },
                  std::nullopt,
                  k_unreadable},
        TokenCase{"blank",
                  [](const auto& d) { return private_file(d, " \n"); },
                  std::nullopt,
                  "daemon auth token file is empty for cloud events"},
        TokenCase{"inner_line_break",
                  [](const auto& d) { return private_file(d, "tok\r\nX-Injected: 1"); },
                  std::nullopt,
                  "daemon auth token holds control characters for cloud events"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::daemon
