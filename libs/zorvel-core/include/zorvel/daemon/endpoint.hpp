// The daemon endpoint file `.zorvel/state/daemon-endpoint.json`: written by the daemon,
// read here. The daemon is only ever reached over http on a loopback host, and its token
// file is read only when it is a small regular file.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::daemon {

inline constexpr std::uint32_t k_endpoint_schema_version = 1;
inline constexpr std::uint64_t k_max_token_file_bytes = 4096;

struct DaemonEndpointMetadata {
    std::uint32_t schema_version = 0;
    std::string endpoint;
    std::string bind_addr;
    std::string root;
    bool auth_required = false;
    std::optional<std::string> token_path;
    std::uint32_t pid = 0;
    std::int64_t started_at = 0;
    bool operator==(const DaemonEndpointMetadata&) const = default;
};

// `root/.zorvel/state/daemon-endpoint.json`, the root unchanged.
[[nodiscard]] std::filesystem::path daemon_endpoint_path(const std::filesystem::path& root);

// Whether git tracks `relative` (a path under `root`) in the repository that holds the root:
// a file a repository carries came with it, so it is never this machine's. With no `.git` at
// the root or above it nothing tracks it; when git fails there (a `.git` it cannot read, a
// repository of another owner) the answer is `unknown`, for each reader to judge.
[[nodiscard]] state::Tracking workspace_file_tracking(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative);

// The daemon's own folder under the user's runtime folder (`$XDG_RUNTIME_DIR/zorveld`).
inline constexpr std::string_view k_daemon_runtime_folder = "zorveld";

// Whether the record's `token_path` may be read as the daemon's token: an absolute path
// whose folder (links resolved) is the workspace's own `.zorvel/state/` (git saying it
// does not track the file) or the daemon's own folder under the user's runtime folder
// (`$XDG_RUNTIME_DIR/zorveld`, this user's and writable by nobody else). Any other file of
// the user (`~/.git-credentials`, another program's file under `$XDG_RUNTIME_DIR`) is never
// read as a token.
[[nodiscard]] bool daemon_token_path_allowed(const std::filesystem::path& root,
                                             std::string_view token_path);

// Why a record's `token_path` is not read: a file outside both places, one git tracks in the
// state folder (it came with the repository), or one git cannot say it does not track.
enum class TokenPathFault { none, outside, tracked, tracking_unknown };

// The check above, with its reason.
[[nodiscard]] TokenPathFault daemon_token_path_fault(const std::filesystem::path& root,
                                                     std::string_view token_path);

// The words each reader puts after its subject ("the daemon endpoint file ..."): "names a
// token file outside this workspace's state folder and the user's runtime folder", and so on.
[[nodiscard]] std::string_view daemon_token_path_refusal(TokenPathFault fault);

// Whether a record's `root` names the workspace `root` exactly: an absolute path as written
// (no `.` or `..`, never under `/proc` nor through a link of `/dev`), equal to the root made
// absolute (or to its resolved form, which holds no link) and the same folder by device and
// inode. A path that reaches the root through a link, `/proc/self/cwd` or `/dev/fd` does not.
enum class RootFault { none, not_as_written, other_folder };
[[nodiscard]] RootFault daemon_root_fault(const std::filesystem::path& root,
                                          std::string_view recorded);

// Why a whole record is still not this workspace's daemon's: the file or its folder is
// another user's or may be written by others, its `root` does not name this workspace
// exactly, or its token file lies where no daemon of this machine keeps one.
enum class EndpointRecordFault {
    none,
    not_owned,
    writable_by_others,
    root_not_as_written,
    other_folder,
    token_path
};

// A record read for `root`: `record` only when it is used; when it is not, why, in words
// that follow "the daemon endpoint file " (the doctor names it with them).
struct EndpointRecordRead {
    std::optional<DaemonEndpointMetadata> record{};
    EndpointRecordFault fault = EndpointRecordFault::none;
    std::string not_used{};
};

// The one reader of the record both programs use: `read_daemon_endpoint_metadata`'s
// failures, then the judgment above. A record it does not use reads as absent.
[[nodiscard]] Result<EndpointRecordRead>
read_daemon_endpoint_record(const std::filesystem::path& root);

// What a call that needs the daemon says of a record that is there but not used: `Peer`,
// `daemon_other_workspace` for another folder, `daemon_endpoint_invalid` for a root not
// written plainly, `daemon_token_missing` for its token file ("the daemon endpoint file names
// a token file ..."), else `daemon_endpoint_unreadable`, the text naming the file and why
// ("`.zorvel/state/daemon-endpoint.json` is not this user's, ...; it is not used").
[[nodiscard]] ZorvelError unused_endpoint_record(const EndpointRecordRead& read);

// The record when `read_daemon_endpoint_record` uses it; absent when the file does not
// exist or is not used. `Io` when it cannot be read, when git tracks it (a
// clone's own record is never the daemon's) and when git cannot say whether it tracks it,
// since then it may be a clone's (all `daemon_endpoint_unreadable`, the text saying which),
// `Json` when it is not whole JSON (`daemon_endpoint_half_written`) or not the record, and
// `Peer` when the record fails validation (both `daemon_endpoint_invalid`).
[[nodiscard]] Result<std::optional<DaemonEndpointMetadata>>
read_daemon_endpoint_metadata(const std::filesystem::path& root);

// Parses the file's text: an object with the eight keys (others ignored) or an array of
// the eight values in order. Fails with `Json`.
[[nodiscard]] Result<DaemonEndpointMetadata> parse_daemon_endpoint_metadata(std::string_view text);

// Version 1, non-blank endpoint and bind address, an absolute root (never resolved against
// the current folder), and an http loopback endpoint; else `InvalidCommand`.
[[nodiscard]] Result<void>
validate_daemon_endpoint_metadata(const DaemonEndpointMetadata& metadata);

// Accepts only `http://` URLs whose host is 127.0.0.0/8, ::1 or `localhost`, without
// userinfo; surrounding white space is ignored. Fails with `InvalidCommand`.
[[nodiscard]] Result<void> validate_daemon_endpoint_url(std::string_view endpoint);

enum class TokenFileFault { unreadable, empty, control_character };

// The trimmed token of a bearer token file, read as record files are: opened without
// following a link or waiting on a FIFO, then the open descriptor must be a regular file
// owned by this user, with no group or other permission bits, of at most 4 KiB of UTF-8.
// The one reader of token files; callers word the fault for their operation.
[[nodiscard]] std::expected<std::string, TokenFileFault>
read_daemon_token_text(const std::filesystem::path& path);

// `read_daemon_token_text` with the failures naming the operation, never the token:
// "daemon auth token could not be read for {}", "daemon auth token file is empty for {}",
// "daemon auth token holds control characters for {}".
[[nodiscard]] Result<std::string> read_daemon_token_file(const std::filesystem::path& path,
                                                         std::string_view operation);

// All eight keys; `token_path` null when absent.
[[nodiscard]] json::OrderedJson to_json(const DaemonEndpointMetadata& metadata);

} // namespace zorvel::daemon
