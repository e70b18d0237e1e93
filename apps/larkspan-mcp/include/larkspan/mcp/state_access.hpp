// How tools reach the project index and the state database beyond the server's own
// read-only open and event recording: the index for reading, the read-write open for
// tools that change state, and the one conversion of a core error into error text.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <larkspan/mcp/tool_table.hpp>

namespace larkspan::mcp {

namespace state_access {

// The display text of a core error, nothing added.
[[nodiscard]] std::string error_text(const zorvel::ZorvelError& error);

// A failed core result as a tool's error text.
template <class T>
[[nodiscard]] std::unexpected<std::string> failed(const zorvel::Result<T>& result) {
    return std::unexpected(error_text(result.error()));
}

// The call's state database opened read-only through its context (once per call; the write
// handle when the call opened one): `has_value()` is false when the workspace has none
// (nothing is created).
struct StateRead {
    zorvel::state::LocalState* handle = nullptr;

    [[nodiscard]] bool has_value() const { return handle != nullptr; }

    explicit operator bool() const { return has_value(); }

    [[nodiscard]] zorvel::state::LocalState& operator*() const { return *handle; }

    [[nodiscard]] zorvel::state::LocalState* operator->() const { return handle; }
};

[[nodiscard]] std::expected<StateRead, std::string> open_state_for_read(Context& context);

// Every indexed project ordered by path; empty when there is no database (nothing is
// created).
[[nodiscard]] std::expected<std::vector<zorvel::state::StateProject>, std::string>
projects_for_read(Context& context);

// One read of the index through the call's read handle, handed on (`state()`).
struct IndexRead {
    zorvel::state::LocalState* handle = nullptr; // null: no database
    std::vector<zorvel::state::StateProject> projects;

    [[nodiscard]] zorvel::Result<zorvel::state::LocalState*> state() const { return handle; }
};

// The projects as `projects_for_read` gives them, with the handle they came from.
[[nodiscard]] std::expected<IndexRead, std::string> read_index(Context& context);

// Where the workspace holds repositories the project index lacks (an empty index, or
// repositories cloned since it was made), a report built from the index says so:
// `unindexed_repository_count` and an `index_note` that names `find_project` (which
// indexes in full mode). Nothing is added otherwise.
void note_unindexed_repositories(Context& context, zorvel::json::Json& report);
void note_unindexed_repositories(Context& context, zorvel::json::OrderedJson& report);
// The same from the projects the call already read.
void note_unindexed_repositories(const Context& context,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::Json& report);
void note_unindexed_repositories(const Context& context,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::OrderedJson& report);

// The call's database opened read-write (created and migrated when missing), once per call.
[[nodiscard]] std::expected<std::reference_wrapper<zorvel::state::LocalState>, std::string>
open_state_for_write(Context& context);

// Appends one event only when the state database already exists, so recording an audit
// event never creates state, and only in full mode (the restricted modes write nothing).
[[nodiscard]] std::expected<void, std::string>
record_event_if_state_exists(Context& context,
                             std::string_view kind,
                             std::optional<std::string_view> subject,
                             zorvel::json::Json detail);

} // namespace state_access
} // namespace larkspan::mcp
