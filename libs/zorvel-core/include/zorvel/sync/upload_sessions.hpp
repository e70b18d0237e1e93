// Upload sessions: the record of one provider multipart upload of a staged object. At
// most one session per operation is active; completion needs every part completed with
// an ETag.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/sync/records.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::sync {

struct StateUploadCompletionReport {
    StateUploadSession session{};
    std::vector<StateStagedObjectPart> parts{};
    bool operator==(const StateUploadCompletionReport&) const = default;
};

// Trimmed provider name: 1 to 64 ASCII letters, digits, '-', '_', '.'.
[[nodiscard]] Result<std::string> sanitize_provider_id(std::string_view provider);

// Opens an active session; absent when the operation has no staged object. The
// one-active-session check runs inside the writing transaction.
[[nodiscard]] Result<std::optional<StateUploadSession>>
create_upload_session(state::LocalState& state,
                      std::int64_t operation_id,
                      std::string_view provider,
                      std::string_view bucket,
                      std::string_view object_key,
                      std::string_view upload_id);

[[nodiscard]] Result<std::optional<StateUploadCompletionReport>>
complete_upload_session(state::LocalState& state, std::int64_t session_id);

// Aborting an aborted session returns it unchanged; a completed one is refused.
[[nodiscard]] Result<std::optional<StateUploadSession>>
abort_upload_session(state::LocalState& state, std::int64_t session_id);

// Removes the localfs parts folders of sessions that have ended (completed or aborted)
// and of which no session with that upload id is still active, also those left by a
// process killed before it could remove them; returns how many folders went.
[[nodiscard]] Result<std::uint64_t>
sweep_ended_localfs_upload_parts(state::LocalState& state, const std::filesystem::path& root);

// Newest first; at most min(limit, 1000).
[[nodiscard]] Result<std::vector<StateUploadSession>> list_upload_sessions(state::LocalState& state,
                                                                           std::uint64_t limit);

// Every session of the operation, newest first.
[[nodiscard]] Result<std::vector<StateUploadSession>>
upload_sessions_for_operation(state::Database& db, std::int64_t operation_id);

[[nodiscard]] Result<std::optional<StateUploadSession>>
active_localfs_upload_session(state::Database& db, std::int64_t operation_id);

[[nodiscard]] Result<std::optional<StateUploadSession>> get_upload_session(state::Database& db,
                                                                           std::int64_t session_id);

[[nodiscard]] Result<std::optional<StateUploadSession>>
get_upload_session_tx(state::Transaction& tx, std::int64_t session_id);

[[nodiscard]] json::OrderedJson to_json(const StateUploadCompletionReport& report);

} // namespace zorvel::sync
