// How tools reach the workspace state database: read-only for reports (never creating
// it), the project index for reading, events only into a database that already exists,
// and the one conversion of a core error into a tool's error text.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp {

class McpServer;

namespace state_access {

// The display text of a core error, nothing added.
[[nodiscard]] std::string error_text(const zorvel::ZorvelError& error);

// The state database opened read-only; absent when the workspace has none.
[[nodiscard]] std::expected<std::optional<zorvel::state::LocalState>, std::string>
open_state_for_read(const McpServer& server);

// Every indexed project ordered by path; empty when there is no database.
[[nodiscard]] std::expected<std::vector<zorvel::state::StateProject>, std::string>
projects_for_read(const McpServer& server);

// The database opened read-write (created and migrated when missing).
[[nodiscard]] std::expected<zorvel::state::LocalState, std::string>
open_state_for_write(const McpServer& server);

// Appends one event only when the database already exists and the server may write;
// no database means success with nothing recorded.
[[nodiscard]] std::expected<void, std::string>
record_event_if_state_exists(const McpServer& server,
                             std::string_view kind,
                             std::optional<std::string_view> subject,
                             zorvel::json::Json detail);

} // namespace state_access
} // namespace larkspan::mcp
