/*
 * Runs real git commands and shell children and checks what the process sandbox and the read-only
 * workspace guard let them do. The tests build throwaway repositories, run git through a `Scope`,
 * then judge by output text, tree fingerprints, planted files and a loopback listener. Two of them
 * run the same child with and without the barrier, so that a pass cannot come from a probe that
 * never worked. Environment changes last only as long as their guard object, which makes the order
 * of declarations matter.
 */
#include "git/child_sandbox_detail.hpp"

#include <zorvel/git/runner.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/hostile_repo.hpp>
#include <zorvel/test/sandbox_off.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;

// A variable of this process set while it lives.
class SetEnv {
public:
    // Keeps the pointer `name`, not a copy, so the string behind it must outlive the guard; the
    // tests pass literals.
    SetEnv(const char* name, const std::string& value)
        : name_(name) {
        // The old value is copied before `setenv`, which may overwrite or free the memory `getenv`
        // pointed to.
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }

    // A variable that was not set before is unset again, not left as an empty string, which
    // programs can tell apart.
    ~SetEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

    SetEnv(const SetEnv&) = delete;
    SetEnv& operator=(const SetEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Must be called before a test puts its own `git` first on PATH: called later it would find that
// script, whose `exec` would then run itself without end.
std::string real_git() {
    const char* path = std::getenv("PATH");
    const auto found = process::find_executable("git", path != nullptr ? path : "/usr/bin");
    return found ? found->string() : "/usr/bin/git";
}

// A `git` found first on PATH that does what a program git runs could do: connect to a
// loopback listener, write into the project and the home, read a file of the user's
// home; it says what worked on its output, then runs the real git.
TEST(GitSandbox, a_read_reaches_no_listener_no_home_and_writes_nothing) {
    if (process::sandbox_status().state != process::SandboxState::on)
        GTEST_SKIP() << process::sandbox_line(process::sandbox_status());
    const test::TempWorkspace ws;
    const test::GitRepo repo(test::GitRepo::InDirectory{ws.root() / "app"});
    repo.write("README.md", "hello\n");
    repo.commit_all();
    const test::SilentListener listener;
    test::append_git_config(repo,
                            "[remote \"origin\"]\n\turl = http://127.0.0.1:"
                                + std::to_string(listener.port()) + "/app.git\n");
    const test::TempDir home;
    home.write("canary", "the user's own\n");
    const test::TempDir bin;
    // The probes print a word only when they work, except the write into the home, which is silent
    // and is checked by looking for the file. `/dev/tcp` is a redirection of bash, hence not plain
    // `sh`. `exec` hands the arguments on unchanged and makes the real git's exit status the
    // script's own.
    bin.write("git",
              "#!/bin/bash\n"
              "if (exec 3<>/dev/tcp/127.0.0.1/"
                  + std::to_string(listener.port())
                  + ") 2>/dev/null; then echo connected; fi\n"
                    "cat \"$HOME/canary\" 2>/dev/null && echo saw-home\n"
                    "echo x 2>/dev/null > '"
                  + (repo.path() / "planted").string()
                  + "' && echo wrote-project\n"
                    "echo x > \"$HOME/planted\"\n"
                    "exec '"
                  + real_git() + "' \"$@\"\n");
    ::chmod((bin.path() / "git").c_str(), 0755);
    const SetEnv path_env("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    const SetEnv home_env("HOME", home.path().string());
    // Taken after the config was edited and the files committed, so a later difference can come
    // only from the git run.
    const auto before = test::tree_fingerprint(repo.path());

    Scope scope(ws.root());
    const auto status = git_output(scope, repo.path(), {"status", "--porcelain"});
    ASSERT_TRUE(status) << status.error().message();
    // Empty for two reasons at once: the work tree is clean, and none of the words `connected`,
    // `saw-home` or `wrote-project` was printed ahead of git's answer.
    EXPECT_EQ(*status, "");
    EXPECT_FALSE(listener.connected());
    EXPECT_EQ(test::tree_fingerprint(repo.path()), before);
    EXPECT_FALSE(fs::exists(home.path() / "planted"));

    // The same git without the sandbox shows what the wall stops.
    const SetEnv off("LARKSPAN_SANDBOX", "off");
    const auto bare = git_output(scope, repo.path(), {"status", "--porcelain"});
    ASSERT_TRUE(bare);
    // Searched and not compared whole, because the output also holds `connected` and git's own
    // line for the new untracked `planted`.
    EXPECT_NE(bare->find("saw-home"), std::string::npos) << *bare;
    EXPECT_NE(bare->find("wrote-project"), std::string::npos) << *bare;
    EXPECT_TRUE(listener.connected());
}

// A fetch sees the shared temporary folders empty but for what it names: a remote on this
// machine, in each form git takes one, is there by name and the fetch brings its commits.
enum class LocalUrl { file_url, absolute_path, relative_path };

class LocalRemoteFetch : public testing::TestWithParam<LocalUrl> {};

TEST_P(LocalRemoteFetch, reaches_the_remote_it_names_in_the_shared_temporary_folder) {
    if (process::sandbox_status().state != process::SandboxState::on)
        GTEST_SKIP() << process::sandbox_line(process::sandbox_status());
    const test::TempDir elsewhere;
    const fs::path remote = elsewhere.path() / "remote.git";
    test::GitRepo source("source");
    source.write("a.txt", "one\n");
    source.commit_all("one");
    source.git({"init", "-q", "--bare", remote.string()});
    source.git({"push", "-q", remote.string(), "main"});
    // This history shares nothing with the source's, so the commit id compared at the end can only
    // have come through the fetch.
    test::GitRepo repo("repo");
    repo.write("b.txt", "two\n");
    repo.commit_all("two");
    // The absolute path is the form left when neither branch applies. The relative form is taken
    // from the repository's folder, where git resolves it: for a repository at `/tmp/a/repo` and a
    // remote at `/tmp/b/remote.git` it is `../../b/remote.git`.
    std::string url = remote.string();
    if (GetParam() == LocalUrl::file_url)
        url = "file://" + remote.string();
    else if (GetParam() == LocalUrl::relative_path)
        url = remote.lexically_relative(repo.path()).string();
    repo.git({"remote", "add", "origin", url});
    Scope scope;
    const auto fetched = git_status(scope, repo.path(), detail::bounded_fetch_args("origin"));
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(repo.git({"rev-parse", "refs/remotes/origin/main"}),
              source.git({"rev-parse", "HEAD"}));
}

INSTANTIATE_TEST_SUITE_P(Forms,
                         LocalRemoteFetch,
                         testing::Values(LocalUrl::file_url,
                                         LocalUrl::absolute_path,
                                         LocalUrl::relative_path));

TEST(GitSandbox, the_private_config_carries_the_users_data_keys_and_never_a_credential) {
    using Entry = detail::RepoFiles::ConfigEntry;
    // Eight entries, of which five must survive. `credential.helper`, `http.proxy` and
    // `core.sshcommand` must go, while the quotes, the backslash, the line break and the quote
    // inside a subsection name test the escaping of what stays.
    const std::vector<Entry> user{
        {.section = "user", .subsection = "", .key = "name", .value = "Ann \"A\" \\ Lee"},
        {.section = "alias", .subsection = "", .key = "st", .value = "status\n-sb"},
        {.section = "safe", .subsection = "", .key = "directory", .value = "*"},
        {.section = "credential", .subsection = "", .key = "helper", .value = "store"},
        {.section = "http", .subsection = "", .key = "proxy", .value = "http://127.0.0.1:9"},
        {.section = "core", .subsection = "", .key = "sshcommand", .value = "ssh -i key"},
        {.section = "url", .subsection = "https://x/", .key = "insteadof", .value = "y"},
        {.section = "branch", .subsection = "we\"ird", .key = "remote", .value = "origin"},
    };
    const test::TempDir dir;
    const auto file = dir.write("config", detail::private_git_config(user));
    // Git parses the file back, so the escaping is judged by the values git reads and not by how
    // they were written.
    const auto listed = process::run({.argv = {"git", "config", "--file", file.string(), "--list"},
                                      .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->stdout_data,
              "user.name=Ann \"A\" \\ Lee\nalias.st=status\n-sb\nsafe.directory=*\n"
              "url.https://x/.insteadof=y\nbranch.we\"ird.remote=origin\n");
}

// A server in a restricted mode: its reads still answer, and every git command that would
// write the project is refused before it starts, with the sandbox on and off.
TEST(GitSandbox, a_read_only_workspace_refuses_every_write_and_still_reads) {
    const test::TempWorkspace ws;
    const test::GitRepo repo(test::GitRepo::InDirectory{ws.root() / "app"});
    repo.write("README.md", "hello\n");
    repo.commit_all();
    repo.git({"remote", "add", "origin", repo.path().string()});
    // The first entry has to stay `worktree add`: the last check of this test quotes that command
    // from the message.
    const std::vector<std::vector<std::string>> writes{
        {"worktree", "add", "--", (ws.root() / "app-task").string(), "-b", "task"},
        {"branch", "--", "other"},
        {"update-ref", "refs/heads/x", "HEAD"},
        {"config", "user.name", "someone"},
        detail::bounded_fetch_args("origin"),
    };
    for (const char* sandbox : {"on", "off"}) {
        SCOPED_TRACE(sandbox);
        const SetEnv env("LARKSPAN_SANDBOX", sandbox);
        Scope scope(ws.root());
        const process::ReadOnlyWorkspace read_only(ws.root(), "read-only");
        const auto before = test::tree_fingerprint(ws.root());
        EXPECT_TRUE(git_output(scope, repo.path(), {"status", "--porcelain"}));
        EXPECT_EQ(git_output(scope, repo.path(), {"branch", "--show-current"}).value_or(""),
                  "main");
        EXPECT_EQ(git_output(scope, repo.path(), {"remote", "get-url", "origin"}).value_or(""),
                  repo.path().string());
        for (const auto& args : writes) {
            SCOPED_TRACE(args.front());
            const auto ran = run_git_raw(scope, repo.path(), args);
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error().kind(), ErrorKind::Git);
            // The mode named in the message is the second argument of `ReadOnlyWorkspace`. The
            // command quoted ahead of it differs by entry, so only the shared part is searched
            // for.
            EXPECT_NE(ran.error().text().find(
                          "was not run: the workspace is read-only in this server's read-only "
                          "mode; nothing was written"),
                      std::string::npos)
                << ran.error().text();
        }
        EXPECT_EQ(test::tree_fingerprint(ws.root()), before);
    }
    Scope scope(ws.root());
    const process::ReadOnlyWorkspace read_only(ws.root(), "cloud-agent");
    const auto ran = run_git_raw(scope, repo.path(), writes.front());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(),
              "git `worktree add` was not run: the workspace is read-only in this server's "
              "cloud-agent mode; nothing was written");
}

// The second wall on its own: a child allowed to write the folder that holds a read-only
// workspace still cannot write the workspace, and writes beside it as before.
TEST(GitSandbox, a_read_only_workspace_is_read_only_inside_a_writable_folder) {
    if (process::sandbox_status().state != process::SandboxState::on)
        GTEST_SKIP() << process::sandbox_line(process::sandbox_status());
    const test::TempDir parent;
    fs::create_directories(parent.path() / "ws" / "app");
    // Run once without and once with the read-only guard. The `;` lets the write beside the
    // workspace go ahead when the one inside fails, so each word in the output stands for its own
    // write.
    const auto try_writes = [&] {
        process::RunOptions options{
            .argv = {"/bin/sh",
                     "-c",
                     "echo x > ws/app/planted 2>/dev/null && echo inside; "
                     "echo x > beside && echo beside"},
            .cwd = parent.path(),
        };
        // The parent covers `ws` as well, so nothing but the read-only guard can account for the
        // inner write failing.
        options.sandbox = process::Sandbox{.writable = {parent.path()}};
        const auto ran = process::run(options);
        return ran ? ran->stdout_data : ran.error().text();
    };
    EXPECT_EQ(try_writes(), "inside\nbeside\n");
    // Removed so that the file's absence at the end speaks for the second run alone.
    fs::remove(parent.path() / "ws" / "app" / "planted");
    const process::ReadOnlyWorkspace read_only(parent.path() / "ws", "read-only");
    EXPECT_EQ(try_writes(), "beside\n");
    EXPECT_FALSE(fs::exists(parent.path() / "ws" / "app" / "planted"));
}

// A git child that ran without the wall counts in the record its request's scope carries, on
// whichever thread it ran, with no record entered anywhere in the process.
TEST(GitSandbox, a_child_outside_the_wall_counts_in_its_scopes_record) {
    // With the sandbox forced to be unavailable the status must still succeed, and the record must
    // say that it ran without one.
    const test::SandboxMode unavailable(test::SandboxMode::Mode::unavailable);
    test::TempWorkspace ws;
    const test::GitRepo repo(test::GitRepo::InDirectory{ws.root() / "app"});
    const process::SandboxRecord record;
    // The scope is handed the record explicitly, since the new thread has nothing else set up.
    // Joining before the note is read keeps the two threads from overlapping.
    std::thread([&] {
        Scope scope(ws.root(), std::nullopt, record);
        const auto status = git_output(scope, repo.path(), {"status", "--porcelain"});
        EXPECT_TRUE(status) << status.error().message();
    }).join();
    EXPECT_EQ(record.note(), process::sandbox_line(process::sandbox_status()));
}

} // namespace
} // namespace zorvel::git
