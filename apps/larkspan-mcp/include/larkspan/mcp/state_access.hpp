// How tools reach the project index and the state database beyond the server's own
// read-only open and event recording: the index for reading, the read-write open for
// tools that change state, and the one conversion of a core error into error text.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::mcp {

class McpServer;

namespace state_access {

// The display text of a core error, nothing added.
[[nodiscard]] std::string error_text(const zorvel::ZorvelError& error);

// A failed core result as a tool's error text.
template <class T>
[[nodiscard]] std::unexpected<std::string> failed(const zorvel::Result<T>& result) {
    return std::unexpected(error_text(result.error()));
}

// Every indexed project ordered by path; empty when there is no database (nothing is
// created).
[[nodiscard]] std::expected<std::vector<zorvel::state::StateProject>, std::string>
projects_for_read(const McpServer& server);

// One read-only open of the state database for a call that reads the index and hands the
// same handle on (`state()`), so the call opens the file once.
struct IndexRead {
    zorvel::Result<std::optional<zorvel::state::LocalState>> opened;
    std::vector<zorvel::state::StateProject> projects;

    [[nodiscard]] zorvel::Result<zorvel::state::LocalState*> state();
};

// The projects as `projects_for_read` gives them, with the open they came from.
[[nodiscard]] std::expected<IndexRead, std::string> read_index(const McpServer& server);

// Where the workspace holds repositories the project index lacks (an empty index, or
// repositories cloned since it was made), a report built from the index says so:
// `unindexed_repository_count` and an `index_note` that names `find_project` (which
// indexes in full mode). Nothing is added otherwise.
void note_unindexed_repositories(const McpServer& server, zorvel::json::Json& report);
void note_unindexed_repositories(const McpServer& server, zorvel::json::OrderedJson& report);
// The same from the projects the call already read.
void note_unindexed_repositories(const McpServer& server,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::Json& report);
void note_unindexed_repositories(const McpServer& server,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::OrderedJson& report);

// The database opened read-write (created and migrated when missing).
[[nodiscard]] std::expected<zorvel::state::LocalState, std::string>
open_state_for_write(const McpServer& server);

} // namespace state_access
} // namespace larkspan::mcp
