/*
 * Runs a private Swift cluster with its S3 API for tests: three storage servers and a proxy, each
 * a child process leading its own group, all on one loopback address. start() builds a fresh
 * instance per attempt and calls launch(), which writes the configuration and rings, spawns the
 * servers, waits for the proxy's health check and makes a first bucket and object through
 * swift_put(). Requests share the instance's one curl handle and endpoint_, both set by launch().
 * stop() works from groups_, the pids launch() recorded, so it also ends the servers of a launch
 * that failed midway.
 */
#include <zorvel/provider/sigv4.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/swift_server.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvel::test {

namespace fs = std::filesystem;

namespace {

// A loopback address of this instance's own. Swift listens with SO_REUSEPORT, so two
// instances that drew one port (another test program's, started at the same moment) would
// both bind it and the kernel would split requests between two stores. On an address no
// other instance uses, a port is this instance's alone.
std::string own_loopback_address() {
    static std::atomic<unsigned> started{0};
    const auto pid = static_cast<unsigned>(::getpid());
    const unsigned first = 10 + ((pid >> 16) + started++) % 240;
    return "127." + std::to_string(first) + "." + std::to_string((pid >> 8) & 0xff) + "."
           + std::to_string(pid & 0xff);
}

// Distinct free ports on `address`: every probe socket stays bound until all are chosen.
std::expected<std::vector<int>, std::string> free_ports(const std::string& address,
                                                        std::size_t count) {
    std::vector<int> fds;
    std::vector<int> ports;
    const auto close_all = [&fds] {
        for (const int fd : fds)
            ::close(fd);
    };
    // Each bind leaves the port at 0 for the kernel to choose. Closing a probe before the next
    // bind would let the same number come back twice.
    while (ports.size() < count) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            close_all();
            return std::unexpected("could not open a socket");
        }
        fds.push_back(fd);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        socklen_t length = sizeof bound;
        if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            close_all();
            return std::unexpected("could not bind a port on " + address);
        }
        ports.push_back(ntohs(bound.sin_port));
    }
    // From here the ports are merely likely to be free: the servers bind them later, and start()
    // handles the case where one was lost in between.
    close_all();
    return ports;
}

// Whether a server has exited, leaving it unreaped: until it is reaped its pid, and so its
// group id, cannot pass to another process, so a signal to the group reaches only Swift's.
bool exited(pid_t pid, int flags) {
    // With WNOHANG and a child still running, waitid succeeds and leaves si_pid at 0, hence the
    // zeroed info. A waitid error, such as no such child, counts as exited, so loops waiting on
    // this end. With flags 0 the call blocks until the exit.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) != 0
           || info.si_pid == pid;
}

std::string current_user() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "root";
}

// One template serves the object, container and account servers, which differ in kind and port.
// devices names the parent of the device directory: the ring's device d1 resolves to srv/node/d1.
// That is a plain directory and no mount point, so mount_check has to be off.
std::string storage_conf(const fs::path& dir,
                         std::string_view kind,
                         const std::string& address,
                         int port,
                         const std::string& user) {
    const std::string k(kind);
    return "[DEFAULT]\ndevices = " + (dir / "srv" / "node").string() + "\nmount_check = false\n"
           + "bind_ip = " + address + "\nbind_port = " + std::to_string(port)
           + "\nworkers = 1\nuser = " + user + "\nswift_dir = " + (dir / "etc").string()
           + "\nlog_level = WARNING\n\n[pipeline:main]\npipeline = " + k + "-server\n\n[app:" + k
           + "-server]\nuse = egg:swift#" + k + "\n\n[" + k + "-replicator]\n\n[" + k
           + "-updater]\n\n[" + k + "-auditor]\n";
}

// The pipeline order matters: a request passes the filters from left to right, and s3api has to
// come before tempauth so that the S3 signature is translated before authentication.
// account_autocreate lets the first write in launch() create the account.
std::string
proxy_conf(const fs::path& dir, const std::string& address, int port, const std::string& user) {
    std::string out =
        "[DEFAULT]\nbind_ip = " + address + "\nbind_port = " + std::to_string(port)
        + "\nworkers = 1\nuser = " + user + "\nswift_dir = " + (dir / "etc").string()
        + "\nlog_level = WARNING\n\n[pipeline:main]\npipeline = catch_errors gatekeeper "
          "healthcheck "
          "proxy-logging cache listing_formats bulk s3api tempauth copy slo dlo proxy-logging "
          "proxy-server\n\n[app:proxy-server]\nuse = egg:swift#proxy\naccount_autocreate = true\n\n"
          "[filter:tempauth]\nuse = egg:swift#tempauth\nuser_test_tester = testing .admin\n\n"
          "[filter:s3api]\nuse = egg:swift#s3api\nlocation = us-east-1\n\n"
          "[filter:cache]\nuse = egg:swift#memcache\n";
    // Each name in the pipeline needs a section of its own. The filters with settings have theirs
    // above; these need just the egg entry. proxy-logging stands twice in the pipeline but shares
    // one section, and its entry point is spelled with an underscore.
    for (const char* name : {"catch_errors",
                             "gatekeeper",
                             "healthcheck",
                             "proxy-logging",
                             "listing_formats",
                             "bulk",
                             "copy",
                             "slo",
                             "dlo"})
        out += "\n[filter:" + std::string(name) + "]\nuse = egg:swift#"
               + (std::string(name) == "proxy-logging" ? std::string("proxy_logging")
                                                       : std::string(name))
               + "\n";
    return out;
}

// Starts a long-running server in its own process group, output to a log file.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const fs::path& log) {
    // Success means just that the fork worked. If the program cannot be executed, the child ends
    // with 127 and the health check loop in launch() notices it as an exited server.
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::unexpected("fork failed");
    // Child and parent both call setpgid, since either may run first. Once spawn() returns, the
    // group exists, so stop() can signal -pid at once.
    if (pid == 0) {
        ::setpgid(0, 0);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (in >= 0)
            ::dup2(in, 0);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        // execvp reads the array up to a null pointer. The other entries point into argv's
        // strings, which the child has in its own copy of memory.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

// curl's callback for both body and headers, called once per chunk. Returning any number other
// than the bytes handed over would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A status of 0 means the transfer did not complete; body and headers may then hold the part that
// had arrived.
struct Reply {
    long status = 0;
    std::string body;
    std::string headers;
};

// Sends one request and returns its reply. Only PUT is treated specially: with another method
// name, curl sends its default GET and body is ignored.
Reply http(void* handle,
           const std::string& method,
           const std::string& url,
           const std::vector<std::string>& headers,
           std::string_view body) {
    CURL* curl = static_cast<CURL*>(handle);
    // Drops the options of the previous request, including its pointers to a Reply that is gone,
    // but keeps open connections for reuse.
    curl_easy_reset(curl);
    Reply reply;
    curl_slist* list = nullptr;
    for (const auto& header : headers)
        list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps curl from collapsing "/../" or "/./" in the path, since the path sent has to be the
    // one that was signed.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // The asterisk matches every host, so proxy settings in the environment cannot divert these
    // loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // This limit holds per request. The polling loops below test their deadlines between requests,
    // so they can overrun by the time their requests take.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (method == "PUT") {
        // POSTFIELDS alone would send a POST; this replaces the method word. curl does not copy
        // the bytes, so body has to live until the transfer ends, and the explicit size allows
        // zero bytes inside it.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // curl uses the list during the transfer without copying it, so it can be freed no earlier
    // than this.
    curl_slist_free_all(list);
    return reply;
}

// Percent-encodes a path as SigV4 expects, with uppercase hex and slashes left alone: "a b/c"
// becomes "a%20b/c". Text that is already encoded would be encoded again, as "%" turns into "%25".
std::string encode_path(std::string_view value) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        // A plain char may be negative for bytes above 127, which isalnum does not accept and
        // which would index k_hex wrongly. Byte 0xC3 becomes "%C3": 0xC3 >> 4 is 12, and 0xC3 & 15
        // is 3.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::expected<std::unique_ptr<SwiftServer>, std::string> SwiftServer::start() {
    // A port chosen free can be taken by another test's server before Swift binds it, and
    // that Swift server then exits: start again on fresh ports a few times.
    constexpr int k_attempts = 3;
    std::string failure;
    for (int attempt = 1; attempt <= k_attempts; ++attempt) {
        // Each attempt uses a new instance, so nothing of a failed one carries over: the address,
        // ports and groups_ are all made afresh.
        std::unique_ptr<SwiftServer> server(new SwiftServer());
        auto launched = server->launch();
        if (launched)
            return server;
        // A store that exited (its port taken before it bound it) may only show later, as
        // failing writes: that too is worth a start on fresh ports.
        const bool one_exited = std::any_of(server->groups_.begin(),
                                            server->groups_.end(),
                                            [](pid_t pid) { return exited(pid, WNOHANG); });
        // The exit check above has to come first: stop() ends every server and empties groups_,
        // after which nothing tells which one had died by itself.
        server->stop();
        failure = "Swift (s3api) test server did not start: " + launched.error() + " (logs under "
                  + server->dir_.path().string() + "; set LARKSPAN_KEEP_TEST_DIRS=1 to keep them)";
        // Other failures, such as a ring builder that cannot run, would not change with new ports,
        // so they end the attempts. The prefix has to match the message launch() returns from its
        // health check loop.
        if (!one_exited && !launched.error().starts_with("a Swift server exited during start-up"))
            break;
    }
    return std::unexpected(failure);
}

SwiftServer::~SwiftServer() {
    stop();
}

// On failure this returns with whatever it has started still running; the caller, or the
// destructor, has to call stop().
std::expected<void, std::string> SwiftServer::launch() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl_ = curl_easy_init();
    const fs::path dir = dir_.path();
    const fs::path etc = dir / "etc";
    std::error_code ec;
    fs::create_directories(etc, ec);
    fs::create_directories(dir / "srv" / "node" / "d1", ec);
    const std::string user = current_user();
    const std::string address = own_loopback_address();
    // Four distinct ports: the first for the proxy, the others for the object, container and
    // account servers. The same numbers go into the rings and the configuration files, which have
    // to agree for the proxy to reach the stores.
    auto found = free_ports(address, 4);
    if (!found)
        return std::unexpected(found.error());
    const std::vector<int>& ports = *found;
    const int proxy = ports[0];

    const struct {
        const char* kind;
        int port;
    } storage[] = {{"object", ports[1]}, {"container", ports[2]}, {"account", ports[3]}};

    const auto write = [](const fs::path& path,
                          const std::string& content) -> std::expected<void, std::string> {
        if (!files::write_file_atomic(path, content))
            return std::unexpected("could not write " + path.string());
        return {};
    };
    // All four servers read this file through swift_dir. The hash prefix and suffix enter into
    // where data is placed, so the servers need the same values.
    if (auto w = write(
            etc / "swift.conf",
            "[swift-hash]\nswift_hash_path_suffix = larkspan\nswift_hash_path_prefix = tests\n\n"
            "[storage-policy:0]\nname = gold\ndefault = yes\n");
        !w)
        return w;
    for (const auto& server : storage) {
        const std::string builder = (etc / (std::string(server.kind) + ".builder")).string();
        // Builds a ring of 2^8 = 256 partitions with one replica and a minimum of one hour between
        // moves of a partition. Its one device, d1 at weight 100, receives all the partitions. The
        // three commands depend on each other's results and have to run in this order.
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{"swift-ring-builder", builder, "create", "8", "1", "1"},
              std::vector<std::string>{"swift-ring-builder",
                                       builder,
                                       "add",
                                       "r1z1-" + address + ":" + std::to_string(server.port) + "/d1",
                                       "100"},
              std::vector<std::string>{"swift-ring-builder", builder, "rebalance"}}) {
            auto ran =
                process::run({.argv = argv, .cwd = etc, .timeout = std::chrono::seconds(60)});
            if (!ran)
                return std::unexpected("swift-ring-builder could not run: "
                                       + ran.error().message());
            // argv[2] is the subcommand. rebalance may exit non-zero for a mere warning, so its
            // code is not taken as a failure. For create and add, a run without an exit code
            // counts as -1 and fails.
            if (ran->exit_code.value_or(-1) != 0 && argv[2] != "rebalance")
                return std::unexpected("swift-ring-builder " + argv[2]
                                       + " failed: " + ran->stdout_data + ran->stderr_data);
        }
        const fs::path conf = etc / (std::string(server.kind) + "-server.conf");
        if (auto w = write(conf, storage_conf(dir, server.kind, address, server.port, user)); !w)
            return w;
    }
    if (auto w = write(etc / "proxy-server.conf", proxy_conf(dir, address, proxy, user)); !w)
        return w;
    // The configuration names are formed here as they were when written above, so a new kind has
    // to be added in both places.
    for (const char* kind : {"object", "container", "account", "proxy"}) {
        const std::string program = "swift-" + std::string(kind) + "-server";
        auto pid = spawn({program, (etc / (std::string(kind) + "-server.conf")).string()},
                         dir / (std::string(kind) + ".log"));
        if (!pid)
            return std::unexpected(pid.error());
        // Recorded at once, so that stop() also reaches this server if a later one cannot be
        // spawned.
        groups_.push_back(*pid);
    }
    endpoint_ = "http://" + address + ":" + std::to_string(proxy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The healthcheck filter answers in the proxy without asking the stores, so an OK proves just
    // that the proxy is up. A store that died can go unnoticed here, which is why the writes below
    // follow and start() looks for exits again.
    for (;;) {
        const Reply reply = http(curl_, "GET", endpoint_ + "/healthcheck", {}, {});
        if (reply.status == 200 && reply.body == "OK")
            break;
        for (const pid_t pid : groups_) {
            if (exited(pid, WNOHANG))
                return std::unexpected("a Swift server exited during start-up (pid "
                                       + std::to_string(pid) + ")");
        }
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected("the proxy health check did not answer OK within 60 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The first write creates the account; wait for it here rather than in a test.
    if (auto made = create_bucket("larkspan-warmup"); !made)
        return made;
    // answers() reads this bucket and object by name, so a change to either name has to be made
    // there too.
    return put_object("larkspan-warmup", "probe", "probe");
}

// Signs and sends one PUT until it gets a 2xx status, a status not worth retrying, or the
// deadline. path has to be encoded already, because the same string is signed and sent.
std::expected<void, std::string> SwiftServer::swift_put(const std::string& path,
                                                        std::string_view bytes,
                                                        std::chrono::seconds within) {
    // Right after start-up (and on a loaded machine) the account and container servers may
    // answer 503 or 404 for a while: retry until a deadline.
    const auto deadline = std::chrono::steady_clock::now() + within;
    long last_status = 0;
    for (;;) {
        const std::string payload = sha256_hex(bytes);
        const std::string host = endpoint_.substr(std::string_view("http://").size());
        // Taken anew on each pass, so that a long series of retries does not end up sending a
        // signature with a stale date.
        const std::string date = provider::sigv4_amz_date(std::time(nullptr));
        const provider::SigV4Request request{
            .method = "PUT",
            .canonical_uri = path,
            .headers = {{"host", host}, {"x-amz-content-sha256", payload}, {"x-amz-date", date}},
            .payload_sha256 = payload};
        const auto signature =
            provider::sign_v4(request,
                              {std::string(k_access_key), std::string(k_secret_key)},
                              {date, std::string(k_region), "s3"});
        // A header name with nothing after the colon tells curl to leave that header out: Expect,
        // which would make it wait for a 100 reply before a larger body, and the form Content-Type
        // that POSTFIELDS brings.
        const Reply reply = http(curl_,
                                 "PUT",
                                 endpoint_ + path,
                                 {"x-amz-content-sha256: " + payload,
                                  "x-amz-date: " + date,
                                  "Authorization: " + signature.authorization,
                                  "Expect:",
                                  "Content-Type:"},
                                 bytes);
        if (reply.status / 100 == 2)
            return {};
        // Status 0, meaning no complete reply, is retried like the start-up errors. Anything else,
        // for example a 403 for a bad signature, fails at once with up to 400 bytes of the reply.
        if (reply.status != 503 && reply.status != 0 && reply.status != 404 && reply.status != 500)
            return std::unexpected("S3 PUT " + path + " answered HTTP "
                                   + std::to_string(reply.status) + ": "
                                   + reply.body.substr(0, 400));
        last_status = reply.status;
        // Tested after the request, so even a zero wait makes one attempt.
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected("S3 PUT " + path + " kept failing (last HTTP "
                                   + std::to_string(last_status) + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::expected<void, std::string> SwiftServer::create_bucket(std::string_view bucket) {
    return swift_put("/" + encode_path(bucket), {});
}

// Bucket and key are encoded here, so callers pass them raw. Slashes within the key stay as they
// are.
std::expected<void, std::string>
SwiftServer::put_object(std::string_view bucket, std::string_view key, std::string_view bytes) {
    return swift_put("/" + encode_path(bucket) + "/" + encode_path(key), bytes);
}

// Makes a single attempt and returns its status, or 0 if no complete reply came; retrying is left
// to answers(). path has to be encoded already, as in swift_put().
long SwiftServer::signed_get(const std::string& path) {
    const std::string host = endpoint_.substr(std::string_view("http://").size());
    const std::string date = provider::sigv4_amz_date(std::time(nullptr));
    const std::string empty = sha256_hex("");
    const provider::SigV4Request request{
        .method = "GET",
        .canonical_uri = path,
        .headers = {{"host", host}, {"x-amz-content-sha256", empty}, {"x-amz-date", date}},
        .payload_sha256 = empty};
    const auto signature = provider::sign_v4(
        request, {std::string(k_access_key), std::string(k_secret_key)}, {date, std::string(k_region), "s3"});
    return http(curl_,
                "GET",
                endpoint_ + path,
                {"x-amz-content-sha256: " + empty,
                 "x-amz-date: " + date,
                 "Authorization: " + signature.authorization},
                {})
        .status;
}

bool SwiftServer::answers(std::chrono::seconds within) {
    // Reads that reach each store (the account's bucket list, the warm-up bucket's listing and
    // its object): a write here would hold the account's database and slow the test's own
    // first write by seconds.
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // All three reads have to give 200 in the same pass; the first that does not skips the
        // rest until the next pass.
        if (signed_get("/") == 200 && signed_get("/larkspan-warmup") == 200
            && signed_get("/larkspan-warmup/probe") == 200)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// Can be called again without effect, as it leaves groups_ empty and curl_ null; the destructor
// relies on this after start() has stopped a failed instance. The first loop signals all groups
// before any wait, so the servers shut down side by side.
void SwiftServer::stop() {
    for (const pid_t pid : groups_)
        ::kill(-pid, SIGTERM);
    // Each leader is reaped only here, after the last signal to its group.
    for (const pid_t pid : groups_) {
        // Each server gets its own five seconds, counted from when its turn comes, so four that
        // ignore SIGTERM take about 20 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!exited(pid, WNOHANG)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid, SIGKILL);
                // Blocks until the killed leader is dead but leaves it unreaped, so its group id
                // is still reserved for the last signal after the loop.
                static_cast<void>(exited(pid, 0));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid, SIGKILL); // workers left in the group
        // Reaping releases the pid for reuse, so no signal may go to this group afterwards.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Forgets the reaped pids, so a second stop() cannot signal a group that has since taken one
    // of these numbers.
    groups_.clear();
    if (curl_ != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(curl_));
        curl_ = nullptr;
    }
}

} // namespace zorvel::test
