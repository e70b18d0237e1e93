// The second wall around git and probe children: bubblewrap, where this machine lets it
// start. A child in it reaches no network unless it talks to a remote, sees every file
// read-only except the folders it writes, and finds a private home in place of the user's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::process {

// The one program that builds the sandbox: fixed, never looked up on PATH.
inline constexpr const char* k_sandbox_program = "/usr/bin/bwrap";

enum class SandboxNetwork {
    none,   // a read, a probe, a local write: no network namespace of ours
    shared, // clone, fetch: the machine's network
};

enum class SandboxHome {
    private_home, // an empty home holding only `git_config`
    user_home,    // the user's home read-only (a fetch signs in with the user's ssh keys)
};

struct Sandbox {
    SandboxNetwork network = SandboxNetwork::none;
    SandboxHome home = SandboxHome::private_home;
    // Folders and files seen read-only where they lie in a hidden folder (the private home,
    // the temporary and runtime folders): a workspace there, a config the user's variables
    // name; the child's folder and the folder of its program are always among them.
    std::vector<std::filesystem::path> visible{};
    // Folders the child may write; everything else it sees read-only.
    std::vector<std::filesystem::path> writable{};
    // The private home's git config, pointed at by GIT_CONFIG_GLOBAL.
    std::optional<std::string> git_config{};
    // A child that only reads and runs no program of anyone's (a git read): it may run in
    // one sandbox that the request's thread keeps for every child of the same form, instead
    // of a sandbox of its own. Used only where the child has no network, writes nothing and
    // takes no stdin; its deadline still ends it, and that sandbox with it.
    bool shared = false;
    bool operator==(const Sandbox&) const = default;
};

enum class SandboxState {
    on,          // children run in it
    unavailable, // the trial run failed: the allow-lists hold alone
    off,         // LARKSPAN_SANDBOX=off in this process's environment
};

struct SandboxStatus {
    SandboxState state = SandboxState::unavailable;
    std::string reason{}; // why it is not on, in plain words
    bool operator==(const SandboxStatus&) const = default;
};

// Folders every sandboxed child may also write while the object lives: for tests that
// watch what a child does through the files it leaves. The programs never make one.
class SandboxWritableForTests {
public:
    explicit SandboxWritableForTests(std::vector<std::filesystem::path> folders);
    ~SandboxWritableForTests();
    SandboxWritableForTests(const SandboxWritableForTests&) = delete;
    SandboxWritableForTests& operator=(const SandboxWritableForTests&) = delete;

private:
    std::vector<std::filesystem::path> folders_;
};

// A workspace no child writes while the guard lives: a server in a restricted access mode
// holds one for its root. Process-wide and nesting, as the workspace fence is, so the
// workers a request starts keep to it. A sandboxed child sees it read-only whatever it may
// write elsewhere, and `run` refuses, before it starts, a child whose sandbox would write
// in it, with the sandbox on or off.
class ReadOnlyWorkspace {
public:
    // `mode` names the access mode in refusals ("read-only", "cloud-agent").
    ReadOnlyWorkspace(const std::filesystem::path& root, std::string mode);
    ~ReadOnlyWorkspace();
    ReadOnlyWorkspace(const ReadOnlyWorkspace&) = delete;
    ReadOnlyWorkspace& operator=(const ReadOnlyWorkspace&) = delete;

private:
    std::uint64_t id_ = 0;
};

// The refusal of a child that would write a read-only workspace: one of
// `sandbox.writable` lies in one. `what` names the child ("git `worktree add`"):
// "<what> was not run: the workspace is read-only in this server's <mode> mode; nothing
// was written".
[[nodiscard]] std::optional<std::string> workspace_write_refusal(const Sandbox& sandbox,
                                                                 std::string_view what);

// The sandbox's state answered from a trial of `program` in place of `k_sandbox_program`
// while the object lives (LARKSPAN_SANDBOX=off still wins): for tests of what happens where
// bubblewrap cannot start (`/bin/false`). Process-wide; the programs never make one.
class SandboxProgramForTests {
public:
    explicit SandboxProgramForTests(const std::filesystem::path& program);
    ~SandboxProgramForTests();
    SandboxProgramForTests(const SandboxProgramForTests&) = delete;
    SandboxProgramForTests& operator=(const SandboxProgramForTests&) = delete;

private:
    std::optional<SandboxStatus> previous_;
};

class SandboxRecord;

namespace detail {
struct SandboxRecordState;
struct SandboxHosts;
// The shared sandboxes `record` keeps for the children of its request.
SandboxHosts& sandbox_hosts_of(const SandboxRecord& record);
} // namespace detail

// What the children of one request met of the sandbox, read when its reply is written:
// whether a child that should have run inside it ran without it because it cannot start
// here. Whoever serves a request makes one (it travels in the request's context) and hands
// it to every child the request starts (`RunOptions::sandbox_record`), on whichever thread.
// A child handed none counts in every record entered (`Scope`) anywhere in the process: a
// reply may say it once too often, never once too few.
class SandboxRecord {
public:
    SandboxRecord();

    // The doctor's line (`sandbox_line`) once a child of the request ran outside the sandbox
    // because it is unavailable; nothing while every child ran inside it, or it is off by the
    // person's word (LARKSPAN_SANDBOX=off).
    [[nodiscard]] std::optional<std::string> note() const;

    // Notes a child of the request that ran outside an unavailable sandbox.
    void note_outside(const SandboxStatus& status) const;

    // `record` takes in, while the scope lives, the children handed no record of their own.
    class Scope {
    public:
        explicit Scope(const SandboxRecord& record);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<detail::SandboxRecordState> entered_;
    };

private:
    friend detail::SandboxHosts& detail::sandbox_hosts_of(const SandboxRecord& record);
    std::shared_ptr<detail::SandboxRecordState> state_;
};

// Whether `program` builds a sandbox here: one trial run of `true` in it.
[[nodiscard]] SandboxStatus try_sandbox(const std::filesystem::path& program);

// This machine's sandbox: off when the process environment sets LARKSPAN_SANDBOX=off
// (never a workspace's file), else the trial run of `k_sandbox_program`, made once.
[[nodiscard]] SandboxStatus sandbox_status();

// The doctor's line: "sandbox: on", "sandbox: not available here (<reason>); ...".
[[nodiscard]] std::string sandbox_line(const SandboxStatus& status);

// The arguments between `k_sandbox_program` and `--` for a child run in `cwd` under
// `home` (the user's home, absolute; empty when there is none to hide); `git_config_fd`
// names the descriptor the private git config is read from. Folders that do not exist
// are left out.
[[nodiscard]] std::vector<std::string> sandbox_arguments(const Sandbox& sandbox,
                                                         const std::filesystem::path& cwd,
                                                         const std::filesystem::path& program,
                                                         const std::filesystem::path& home,
                                                         int git_config_fd);

} // namespace zorvel::process
