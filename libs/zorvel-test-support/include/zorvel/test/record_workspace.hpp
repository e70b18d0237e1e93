// The workspace that holds one of every record a tool looks up, made by the product's own
// paths (the server's tools, the daemon's plan writer, the event writer): a real project
// `app` with an env contract and setup files pushed to a bare remote, a project `lib` still to
// be cloned from it, a placeholder whose bytes the local provider holds, and the fixture's
// daemon. The fuzz targets of the JSON-RPC line and the golden replies start from it; the
// calls that name its records are the committed seeds (tests/fuzz/make_rpc_seeds.py).
#pragma once

#include <zorvel/support/json.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorvel::test {

// One JSON-RPC line served as the program serves it: the reply line, empty when none.
using LineServer = std::function<std::string(std::string_view line)>;

// A server in full (writing) mode for the workspace at a root, as a person's session opens
// it; the core cannot name the program's server itself.
using FullServerFor = std::function<LineServer(const std::filesystem::path& root)>;

// The ids the records get in a new database, in the order they are made; the seeds name the
// same ones, and a workspace whose records got others is refused when it is made.
struct RecordIds {
    std::int64_t plan = 1;
    std::int64_t staged_operation = 1;  // staged, its part planned and claimed, an upload session
    std::int64_t second_operation = 2;  // staged, its part planned and still pending
    std::int64_t changed_operation = 3; // staging it met a conflict
    std::int64_t unstaged_operation = 4;
    std::int64_t failed_part_operation = 5; // staged, its part claimed and failed
    std::int64_t localfs_operation = 6;     // staged, a local provider's upload session
    std::int64_t uploaded_operation = 7;    // the same, its part uploaded
    std::int64_t pending_operation = 8;     // claimed by no worker yet
    std::int64_t upload_session = 1;
    std::int64_t localfs_session = 2;
    std::int64_t uploaded_session = 3;
    std::int64_t native_operation = 1; // claimed
    std::int64_t failed_native_operation = 2;
    std::int64_t pending_native_operation = 3;
    std::int64_t hydration_request = 12; // events: what is made above records 11 before it
    std::int64_t vault_pull_request = 13;
    std::int64_t worktree_session = 1;
    std::int64_t hydration_lease = 1;
    std::int64_t secret_lease = 1;
};

// The snapshot's id depends on the time it was taken, so a call names it by this word and
// `with_records` puts the real id in its place.
inline constexpr std::string_view k_snapshot_word = "@snapshot";

// The workspace's one placeholder: a file whose bytes the local provider holds.
inline constexpr std::string_view k_record_placeholder = "app/docs/guide.md";

// Made once, in a temporary folder; throws std::runtime_error (which fails the caller) when a
// record cannot be made or gets another id than `RecordIds` names. `LARKSPAN_FUZZ_FIXTURE_TRACE`
// prints each tool's result while it is made.
class RecordWorkspace {
public:
    explicit RecordWorkspace(const FullServerFor& server_for);
    ~RecordWorkspace();
    RecordWorkspace(const RecordWorkspace&) = delete;
    RecordWorkspace& operator=(const RecordWorkspace&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return workspace_.root(); }

    [[nodiscard]] const RecordIds& ids() const { return ids_; }

    [[nodiscard]] const std::string& snapshot_id() const { return snapshot_id_; }

    // The bare repository both projects name as their remote.
    [[nodiscard]] const std::filesystem::path& remote() const { return remote_; }

    // The fixture daemon's `host:port`.
    [[nodiscard]] std::string daemon_address() const;

    // `text` (a call) with the snapshot's id where it names the snapshot by its word.
    [[nodiscard]] std::string with_records(std::string text) const;

    // The workspace put back as it was made. The state database and the settings are vouched
    // for the folder they were written in (its path and identity), so a copy elsewhere would
    // read as a stranger's: the folder is emptied and filled again from a copy taken once.
    void restore() const;

private:
    TempWorkspace workspace_;
    // Kept for the workspace's life: the bare remote lives in the repository's own folder.
    std::unique_ptr<GitRepo> repo_;
    TempDir kept_;
    std::filesystem::path remote_;
    RecordIds ids_;
    std::string snapshot_id_;
};

} // namespace zorvel::test
