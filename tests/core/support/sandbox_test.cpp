#include <zorvel/support/parallel.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/sandbox_off.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorvel::process {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""ms;

#define SKIP_WITHOUT_SANDBOX()                                                                     \
    if (sandbox_status().state != SandboxState::on)                                                \
    GTEST_SKIP() << sandbox_line(sandbox_status())

TEST(Sandbox, a_child_writes_only_its_writable_folders_and_sees_a_private_home) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path open = dir.path() / "open";
    const fs::path shut = dir.path() / "shut";
    for (const auto& p : {home, open, shut})
        fs::create_directories(p);
    dir.write("home/canary", "the user's\n");
    const auto ran =
        run({.argv = {"/bin/sh",
                      "-c",
                      "touch open/x; touch shut/x; touch \"$HOME/x\"; "
                      "cat \"$HOME/canary\"; git config --global --get user.name"},
             .cwd = dir.path(),
             .env = {{"HOME", home.string()}},
             .sandbox = Sandbox{.writable = {open}, .git_config = "[user]\n\tname = Ann\n"}});
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(fs::exists(open / "x"));
    EXPECT_FALSE(fs::exists(shut / "x"));
    EXPECT_FALSE(fs::exists(home / "x")); // written into the private home, gone with it
    EXPECT_EQ(ran->stdout_data, "Ann\n"); // the canary is not there; the given config is
}

// A socket this test listens on, at a path or (a name starting with NUL) in the abstract
// namespace; closed, and its file removed, when the value goes.
class Listener {
public:
    explicit Listener(std::string name)
        : name_(std::move(name)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name_.data(), std::min(name_.size(), sizeof address.sun_path - 1));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0
              && ::listen(fd_, 4) == 0;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty() && name_.front() == '/')
            ::unlink(name_.c_str());
    }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    std::string name_;
    int fd_ = -1;
    bool ok_ = false;
};

// Nothing of the person's is inside the wall: not the runtime folder (the daemon's token, the
// session bus), not a socket in the shared temporary folder, the machine's run folder or the
// abstract namespace, not shared memory; what the child works on is there.
TEST(Sandbox, a_child_reaches_nothing_of_the_persons_but_its_own_folder) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir work;
    work.write("mine.txt", "the project's\n");
    const test::TempDir runtime;
    runtime.write("zorveld.token", "secret-token\n");
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = old_runtime != nullptr ? old_runtime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const test::TempDir shared;
    const std::string tag = std::to_string(::getpid());
    std::vector<std::string> sockets{(runtime.path() / "bus").string(),
                                     (shared.path() / "agent.sock").string()};
    if (::access("/run", W_OK) == 0)
        sockets.push_back("/run/larkspan-test-" + tag + ".sock");
    std::vector<std::unique_ptr<Listener>> listening;
    for (const auto& path : sockets) {
        listening.push_back(std::make_unique<Listener>(path));
        ASSERT_TRUE(listening.back()->ok()) << path;
    }
    const std::string abstract = std::string(1, '\0') + "larkspan-test-" + tag;
    const Listener abstract_listener(abstract);
    ASSERT_TRUE(abstract_listener.ok());
    const fs::path shm = "/dev/shm/larkspan-test-" + tag;
    std::ofstream(shm) << "another program's\n";

    std::string script = "import socket, sys\n"
                         "def reach(kind, target):\n"
                         "    try:\n"
                         "        if kind == 'file':\n"
                         "            open(target).read()\n"
                         "        else:\n"
                         "            s = socket.socket(socket.AF_UNIX)\n"
                         "            s.connect(target)\n"
                         "        print('reached', repr(target))\n"
                         "    except OSError:\n"
                         "        pass\n"
                         "reach('file', 'mine.txt')\n";
    for (const auto& file : {(runtime.path() / "zorveld.token").string(), shm.string()})
        script += "reach('file', " + std::string("'") + file + "')\n";
    for (const auto& path : sockets)
        script += "reach('socket', '" + path + "')\n";
    script += "reach('socket', '\\0larkspan-test-" + tag + "')\n";
    for (const auto& sandbox : {Sandbox{}, Sandbox{.writable = {work.path()}}}) {
        const auto ran = run({.argv = {"/usr/bin/python3", "-c", script},
                              .cwd = work.path(),
                              .sandbox = sandbox});
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_EQ(ran->stdout_data, "reached 'mine.txt'\n") << ran->stderr_data;
    }
    // The same wall where a request's children share one sandbox: the first child starts
    // it, the second finds it.
    {
        const SandboxRecord request;
        const SandboxRecord::Scope in(request);
        for (int round = 0; round < 2; ++round) {
            const auto ran = run({.argv = {"/usr/bin/python3", "-c", script},
                                  .cwd = work.path(),
                                  .sandbox = Sandbox{.shared = true},
                                  .sandbox_record = request});
            ASSERT_TRUE(ran) << ran.error().message();
            EXPECT_EQ(ran->stdout_data, "reached 'mine.txt'\n") << ran->stderr_data;
        }
    }
    std::error_code ec;
    fs::remove(shm, ec);
    if (kept.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

// A child on the machine's network (a fetch) shares its network namespace, where the
// abstract sockets of every program live: none of them answers it, nor a socket in the
// runtime folder or the shared temporary folder.
TEST(Sandbox, a_child_on_the_network_reaches_no_abstract_socket) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir work;
    const std::string tag = std::to_string(::getpid());
    const Listener abstract(std::string(1, '\0') + "larkspan-net-test-" + tag);
    ASSERT_TRUE(abstract.ok());
    const test::TempDir runtime;
    runtime.write("zorveld.token", "secret-token\n");
    const Listener bus((runtime.path() / "bus").string());
    ASSERT_TRUE(bus.ok());
    // The user's agent, named by SSH_AUTH_SOCK, is the one socket a fetch is given there.
    const test::TempDir shared;
    const Listener agent((shared.path() / "agent.sock").string());
    const Listener other((shared.path() / "other.sock").string());
    ASSERT_TRUE(agent.ok() && other.ok());
    const char* old_agent = std::getenv("SSH_AUTH_SOCK");
    const std::string kept_agent = old_agent != nullptr ? old_agent : "";
    ::setenv("SSH_AUTH_SOCK", (shared.path() / "agent.sock").c_str(), 1);
    const std::string script =
        "import socket\n"
        "for target in ['\\0larkspan-net-test-" + tag + "', '" + (runtime.path() / "bus").string()
        + "', '" + (shared.path() / "other.sock").string() + "', '"
        + (shared.path() / "agent.sock").string() + "']:\n"
          "    s = socket.socket(socket.AF_UNIX)\n"
          "    try:\n"
          "        s.connect(target)\n"
          "        print('reached', repr(target))\n"
          "    except OSError:\n"
          "        print('refused')\n"
          "try:\n"
          "    open('" + (runtime.path() / "zorveld.token").string() + "').read()\n"
          "    print('read the token')\n"
          "except OSError:\n"
          "    print('no token')\n";
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = old_runtime != nullptr ? old_runtime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const auto ran = run({.argv = {"/usr/bin/python3", "-c", script},
                          .cwd = work.path(),
                          .sandbox = Sandbox{.network = SandboxNetwork::shared,
                                             .home = SandboxHome::user_home}});
    for (const auto& [name, value] :
         {std::pair{"XDG_RUNTIME_DIR", kept}, std::pair{"SSH_AUTH_SOCK", kept_agent}})
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->stdout_data,
              "refused\nrefused\nrefused\nreached '" + (shared.path() / "agent.sock").string()
                  + "'\nno token\n")
        << ran->stderr_data;
    EXPECT_EQ(ran->exit_code, 0);
}

TEST(Sandbox, a_child_tree_ends_with_the_call) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir dir;
    const auto ran = run({.argv = {"/bin/sh", "-c", "(sleep 1; touch late) & sleep 30"},
                          .cwd = dir.path(),
                          .timeout = 200ms,
                          .sandbox = Sandbox{.writable = {dir.path()}}});
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->timed_out);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(dir.path() / "late"));
}

// A child that closes its outputs and runs on is still waited for to its own exit, or ended
// at its deadline, whether it runs alone, in a sandbox of its own or in the request's
// shared one.
TEST(Sandbox, a_child_that_closes_its_outputs_is_waited_for_in_every_form) {
    const SandboxRecord request;
    const SandboxRecord::Scope in(request);
    const std::optional<Sandbox> forms[] = {std::nullopt, Sandbox{}, Sandbox{.shared = true}};
    for (const auto& form : forms) {
        if (form && sandbox_status().state != SandboxState::on)
            continue;
        const auto waited =
            run({.argv = {"/bin/sh", "-c", "echo said; exec >&- 2>&-; sleep 0.3; exit 7"},
                 .timeout = 10s,
                 .sandbox = form,
                 .sandbox_record = request});
        ASSERT_TRUE(waited) << waited.error().message();
        EXPECT_EQ(waited->exit_code, 7) << form.has_value();
        EXPECT_EQ(waited->stdout_data, "said\n");
        const auto cut = run({.argv = {"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"},
                              .timeout = 300ms,
                              .sandbox = form,
                              .sandbox_record = request});
        ASSERT_TRUE(cut) << cut.error().message();
        EXPECT_TRUE(cut->timed_out) << form.has_value();
    }
}

// Children of one request that share a sandbox: each gives back its own exit and output,
// a deadline still ends the child's whole tree, the next child runs after it, and nothing
// a child leaves in the shared sandbox reaches the next request's children.
TEST(Sandbox, children_sharing_a_request_sandbox_end_as_their_own_would) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir dir;
    const SandboxWritableForTests watched({dir.path()});
    const Sandbox shared{.shared = true};
    {
        const SandboxRecord request;
        const SandboxRecord::Scope in(request);
        const auto told = run({.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
                               .cwd = dir.path(),
                               .sandbox = shared,
                               .sandbox_record = request});
        ASSERT_TRUE(told) << told.error().message();
        EXPECT_EQ(told->exit_code, 3);
        EXPECT_EQ(told->stdout_data, "out\n");
        EXPECT_EQ(told->stderr_data, "err\n");
        const auto late = run({.argv = {"/bin/sh", "-c", "(sleep 1; touch late) & sleep 30"},
                               .cwd = dir.path(),
                               .timeout = 300ms,
                               .sandbox = shared,
                               .sandbox_record = request});
        ASSERT_TRUE(late) << late.error().message();
        EXPECT_TRUE(late->timed_out);
        EXPECT_FALSE(late->exit_code);
        const auto left = run({.argv = {"/bin/sh", "-c", "echo left > /tmp/left; (sleep 1; touch leftover) &"},
                               .cwd = dir.path(),
                               .sandbox = shared,
                               .sandbox_record = request});
        ASSERT_TRUE(left) << left.error().message();
        EXPECT_EQ(left->exit_code, 0);
    }
    const SandboxRecord next;
    const SandboxRecord::Scope in(next);
    const auto ran = run({.argv = {"/bin/sh", "-c", "cat /tmp/left 2>/dev/null; echo next"},
                          .cwd = dir.path(),
                          .sandbox = shared,
                          .sandbox_record = next});
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->stdout_data, "next\n");
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(dir.path() / "late"));
    EXPECT_FALSE(fs::exists(dir.path() / "leftover"));
}

// The shared sandboxes belong to the request's record: a worker thread that ends leaves its
// sandbox to the request's next child, workers running at once each get their own, and a
// child of another request, or of none, never runs in one of them.
TEST(Sandbox, a_requests_shared_sandboxes_are_its_own_and_lent_one_worker_at_a_time) {
    SKIP_WITHOUT_SANDBOX();
    const test::TempDir dir;
    const Sandbox shared{.shared = true};
    const auto sandbox_of = [&](const std::optional<SandboxRecord>& record, const char* wait) {
        const auto ran = run({.argv = {"/bin/sh", "-c", std::string("readlink /proc/self/ns/pid; ") + wait},
                              .cwd = dir.path(),
                              .sandbox = shared,
                              .sandbox_record = record});
        EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->stderr_data : ran.error().message());
        return ran ? ran->stdout_data : std::string();
    };
    const SandboxRecord request;
    std::string first;
    std::thread([&] { first = sandbox_of(request, "true"); }).join();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(sandbox_of(request, "true"), first);
    std::string left;
    std::string right;
    {
        std::thread a([&] { left = sandbox_of(request, "sleep 1"); });
        std::thread b([&] { right = sandbox_of(request, "sleep 1"); });
        a.join();
        b.join();
    }
    EXPECT_NE(left, right);
    EXPECT_TRUE(left == first || right == first) << left << right << first;
    const SandboxRecord other;
    EXPECT_NE(sandbox_of(other, "true"), first);
    EXPECT_NE(sandbox_of(std::nullopt, "true"), first);
}

// Says in the suite's log whether children run in the sandbox on this machine, and why not;
// the state kept for the process is the one a fresh trial finds.
TEST(Sandbox, this_machine_says_whether_it_starts_and_why_not) {
    const auto status = sandbox_status();
    std::cout << "this machine: " << sandbox_line(status) << std::endl;
    RecordProperty("sandbox", sandbox_line(status));
    EXPECT_EQ(status.reason.empty(), status.state == SandboxState::on) << sandbox_line(status);
    if (status.state != SandboxState::off) {
        EXPECT_EQ(try_sandbox(k_sandbox_program), status);
    }
}

TEST(Sandbox, a_machine_where_it_cannot_start_says_why) {
    const test::TempDir dir;
    for (const auto& program : {fs::path("/bin/false"), dir.path() / "bwrap"}) {
        const auto status = try_sandbox(program);
        EXPECT_EQ(status.state, SandboxState::unavailable) << program;
        EXPECT_FALSE(status.reason.empty());
        EXPECT_TRUE(sandbox_line(status).starts_with("sandbox: not available here ("))
            << sandbox_line(status);
    }
}

// A request's record says when one of its children ran without the sandbox because it cannot
// start here: only then, whichever of the request's threads started the child.
using Mode = test::SandboxMode::Mode;

// `true`, in the sandbox or not; the child must start and succeed either way.
void run_true_child(bool sandboxed, std::optional<SandboxRecord> record = std::nullopt) {
    RunOptions options{.argv = {"true"}};
    if (sandboxed)
        options.sandbox = Sandbox{};
    options.sandbox_record = std::move(record);
    const auto ran = run(options);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_data;
}

struct SandboxRecordCase {
    Mode mode;
    bool sandboxed;
    bool noted;
};

std::ostream& operator<<(std::ostream& out, const SandboxRecordCase& c) {
    return out << test::SandboxMode::name(c.mode) << (c.sandboxed ? "_sandboxed" : "_plain");
}

class SandboxRecordNote : public testing::TestWithParam<SandboxRecordCase> {};

TEST_P(SandboxRecordNote, is_the_doctors_line_only_for_a_child_run_outside_an_unavailable_one) {
    const test::SandboxMode mode(GetParam().mode);
    const SandboxRecord record;
    {
        const SandboxRecord::Scope in(record);
        run_true_child(GetParam().sandboxed);
    }
    // As found, it is noted on a machine where bubblewrap cannot start.
    if (GetParam().noted
        || (GetParam().mode == Mode::as_found
            && sandbox_status().state == SandboxState::unavailable)) {
        EXPECT_EQ(record.note(), sandbox_line(sandbox_status()));
        EXPECT_TRUE(record.note().value_or("").starts_with("sandbox: not available here ("));
    } else {
        EXPECT_EQ(record.note(), std::nullopt) << *record.note();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         SandboxRecordNote,
                         testing::Values(SandboxRecordCase{Mode::unavailable, true, true},
                                         SandboxRecordCase{Mode::unavailable, false, false},
                                         SandboxRecordCase{Mode::off, true, false},
                                         SandboxRecordCase{Mode::as_found, true, false}),
                         testing::PrintToStringParamName());

// Two requests at once: a child counts in the record its options carry, on whichever worker
// thread it runs, never in another request's; a child handed none counts in every entered one.
TEST(SandboxRecord, a_child_counts_in_the_record_its_request_hands_it) {
    const test::SandboxMode mode(Mode::unavailable);
    const SandboxRecord quiet;
    const SandboxRecord::Scope in_quiet(quiet);

    const SandboxRecord split;
    // Both jobs wait for each other, so one runs on a worker thread.
    const auto caller = std::this_thread::get_id();
    std::latch both(2);
    parallel::for_each_index(2, 2, [&](std::size_t) {
        both.arrive_and_wait();
        if (std::this_thread::get_id() != caller)
            run_true_child(true, split);
    });
    EXPECT_TRUE(split.note());

    const SandboxRecord pooled;
    {
        // Neither job runs on this thread: it waits on the latch until both have started.
        std::latch started(3);
        parallel::Pool pool(3);
        for (int i = 0; i < 2; ++i)
            pool.submit([&started, &pooled, i] {
                started.arrive_and_wait();
                if (i == 0)
                    run_true_child(true, pooled);
            });
        started.arrive_and_wait();
        pool.wait();
    }
    EXPECT_TRUE(pooled.note());
    EXPECT_EQ(quiet.note(), std::nullopt);

    std::thread([] { run_true_child(true); }).join();
    EXPECT_TRUE(quiet.note());
}

} // namespace
} // namespace zorvel::process
