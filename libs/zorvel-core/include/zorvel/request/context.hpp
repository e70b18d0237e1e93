// What one request needs, made once where it is served (the server's tool call, the
// desktop's command row) and passed down to what serves it: the workspace and the access
// mode, the time budget, whose voice its writes speak in and what it is called, the state
// database opened at most once, the manifest read at most once, the child `PATH` and the
// record of what its children met of the sandbox. Nothing of a request lives anywhere
// else: a lower layer gets the plain values it needs from here.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::request {

// How far a request may change the workspace: both programs map their own modes to it.
enum class AccessMode { full, read_only, cloud_agent };

// What the edge knows of a request before it runs.
struct Origin {
    std::filesystem::path root{}; // as the program was given it
    AccessMode mode = AccessMode::full;
    // Only the person (a full-mode session, the desktop) moves a foreign file aside.
    state::Voice voice = state::Voice::agent;
    // The tool or command, named by every row the request vouches for.
    std::string name{};
    std::chrono::milliseconds budget = budget::k_request_budget;
    // What the request's children met of the sandbox: the edge's own, when it made one for
    // more than this request's tool.
    process::SandboxRecord sandbox_record{};
};

class Context {
public:
    // The child `PATH` is this process's, read now; nothing is opened yet.
    explicit Context(Origin origin);

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    Context(Context&&) noexcept;
    Context& operator=(Context&&) noexcept;
    ~Context();

    [[nodiscard]] const std::filesystem::path& root() const { return origin_.root; }
    [[nodiscard]] AccessMode mode() const { return origin_.mode; }

    // Whether the request is a full-mode one (a restricted mode writes only what its gate
    // lets through, such as a request an agent files).
    [[nodiscard]] bool may_write() const { return origin_.mode == AccessMode::full; }
    [[nodiscard]] state::Voice voice() const { return origin_.voice; }
    [[nodiscard]] const std::string& name() const { return origin_.name; }
    // The voice and the name, as the functions that vouch for a row take them.
    [[nodiscard]] state::Speaker speaker() const;
    [[nodiscard]] std::chrono::milliseconds budget() const { return origin_.budget; }

    // The entries of the child `PATH` (this process's `PATH`, split; empty when unset).
    [[nodiscard]] const std::vector<std::filesystem::path>& path_entries() const {
        return path_entries_;
    }

    // What the request's children met of the sandbox; workers it starts carry the same one.
    [[nodiscard]] const process::SandboxRecord& sandbox_record() const { return sandbox_; }

    // --- The state database: opened once, on first use ---

    // The handle reads go through: the write handle when one is open, else a read-only open
    // (`LocalState::open_read_only`). Null when the workspace has no state of ours; that
    // finding is kept, so a later read asks no file again. A failed open fails every later
    // ask the same way.
    [[nodiscard]] Result<state::LocalState*> state_for_read();

    // The read-write handle (`LocalState::open` in this request's voice), creating and
    // migrating the database when it is missing. A read handle open before is closed first,
    // and reads go through the write handle from then on. What a mode may write is its
    // edge's gate's to decide, before the request runs.
    [[nodiscard]] Result<state::LocalState*> state_for_write();

    // The write handle only where a database of ours is there already: null (nothing
    // created) when there is none. For an audit row that never makes state, and for a
    // request that reads before it may write: one open serves both. A failed open is not
    // kept, so a read may still try its own.
    [[nodiscard]] Result<state::LocalState*> existing_state_for_write();

    // How many times this request opened the database (read and write opens together).
    [[nodiscard]] std::uint64_t state_opens() const { return state_opens_; }

    // --- The workspace manifest: read once, on first use ---

    // `workspace::load_workspace` of the root, as it answered the first ask.
    [[nodiscard]] const Result<workspace::WorkspaceManifest>& manifest();

    // The remote the manifest names for each of its projects: the only remotes a fetch may
    // offer the user's credentials to. Empty when the manifest cannot be read.
    [[nodiscard]] const std::vector<git::TrustedRemote>& trusted_remotes();

private:
    Origin origin_;
    std::vector<std::filesystem::path> path_entries_;
    process::SandboxRecord sandbox_;
    // Set once a read-only open answered; holds nothing when it found no state.
    std::optional<Result<std::optional<state::LocalState>>> read_;
    std::optional<Result<state::LocalState>> write_;
    std::uint64_t state_opens_ = 0;
    std::optional<Result<workspace::WorkspaceManifest>> manifest_;
    std::optional<std::vector<git::TrustedRemote>> trusted_remotes_;
};

// A request of its own for a caller that serves none (an entry point still called by a
// root): full mode, in the program's voice (`state::process_voice`).
[[nodiscard]] Context context_of(const std::filesystem::path& root);

// "full", "read-only", "cloud-agent": the mode as refusals name it.
[[nodiscard]] std::string_view access_mode_label(AccessMode mode);

} // namespace zorvel::request
