/*
 * Gives the tools their way to the local state database and to the project index kept in it,
 * turning library errors into plain strings. Reads treat a null handle as a normal answer meaning
 * there is no database to read, while a write hands back a reference to an open one. The index
 * reader also feeds a note that is merged into a JSON report when the workspace holds repositories
 * the index lacks. Events are recorded only where the mode allows writing and a database already
 * exists.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/indexed_projects.hpp>

#include <set>

#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp::state_access {

using zorvel::state::LocalState;

std::string error_text(const zorvel::ZorvelError& error) {
    return error.message();
}

// A null handle still comes back as a success, so callers must test for a value before they
// dereference it; the error side is kept for a failed open.
std::expected<StateRead, std::string> open_state_for_read(Context& context) {
    auto state = context.state_for_read();
    if (!state)
        return std::unexpected(error_text(state.error()));
    return StateRead{.handle = *state};
}

std::expected<IndexRead, std::string> read_index(Context& context) {
    auto opened = context.state_for_read();
    if (!opened)
        return std::unexpected(error_text(opened.error()));
    IndexRead read{.handle = *opened, .projects = {}};
    // Without a database the index counts as empty, not as an error, so the note can still report
    // repositories.
    if (read.handle == nullptr)
        return read;
    auto projects = zorvel::state::list_projects(*read.handle);
    if (!projects)
        return std::unexpected(error_text(projects.error()));
    // Every answer reads the rows as the folders stand now.
    zorvel::workspace::mark_missing_projects(context.root(), *projects);
    // Moved out only after the missing folders are marked, since marking edits these rows in
    // place.
    read.projects = std::move(*projects);
    return read;
}

// Drops the handle for callers that need just the rows; a missing database and an empty index then
// look the same.
std::expected<std::vector<zorvel::state::StateProject>, std::string>
projects_for_read(Context& context) {
    auto read = read_index(context);
    if (!read)
        return std::unexpected(std::move(read.error()));
    return std::move(read->projects);
}

namespace {

// What a report adds when the index lacks repositories the workspace holds.
struct IndexNote {
    std::uint64_t unindexed_repository_count = 0;
    std::string index_note{};
};

constexpr auto k_index_note_fields = std::tuple{
    zorvel::fields::field("unindexed_repository_count", &IndexNote::unindexed_repository_count),
    zorvel::fields::field("index_note", &IndexNote::index_note)};

template <class J>
void add_index_note(const Context& context,
                    const std::vector<zorvel::state::StateProject>& projects,
                    J& report) {
    // The two keys can only be merged into an object, so an array or scalar report is left as it
    // came.
    if (!report.is_object())
        return;
    std::set<std::string> indexed;
    // An empty path is entered as ".": rows with the paths "" and "api" give the set {".", "api"}.
    for (const auto& project : projects)
        indexed.insert(project.path.empty() ? std::string(".") : project.path);
    const std::size_t count =
        zorvel::workspace::unindexed_repository_count(context.root(), indexed);
    if (count == 0)
        return;
    const std::string repositories =
        std::to_string(count) + (count == 1 ? " repository" : " repositories");
    // With some projects indexed and a count of 1 the note begins "the project index lacks 1
    // repository the workspace holds"; with none indexed and a count of 3 it begins "the project
    // index is empty while the workspace holds 3 repositories".
    const IndexNote note{
        .unindexed_repository_count = count,
        .index_note = (indexed.empty()
                           ? "the project index is empty while the workspace holds " + repositories
                           : "the project index lacks " + repositories + " the workspace holds")
                      + "; `find_project` indexes them (in full mode)"};
    report.update(zorvel::fields::write<J>(note, k_index_note_fields));
}

} // namespace

// A failed index read is dropped here and leaves the report without a note, so the note never
// turns an answer into an error.
void note_unindexed_repositories(Context& context, zorvel::json::Json& report) {
    if (const auto projects = projects_for_read(context))
        add_index_note(context, *projects, report);
}

void note_unindexed_repositories(Context& context, zorvel::json::OrderedJson& report) {
    if (const auto projects = projects_for_read(context))
        add_index_note(context, *projects, report);
}

// For callers that already hold the rows: it needs no second database read, and the count is made
// against the rows passed in.
void note_unindexed_repositories(const Context& context,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::Json& report) {
    add_index_note(context, projects, report);
}

void note_unindexed_repositories(const Context& context,
                                 const std::vector<zorvel::state::StateProject>& projects,
                                 zorvel::json::OrderedJson& report) {
    add_index_note(context, projects, report);
}

// The caller gets a reference without ownership, and a success is taken to hold a real handle,
// unlike on the read path.
std::expected<std::reference_wrapper<LocalState>, std::string>
open_state_for_write(Context& context) {
    auto state = context.state_for_write();
    if (!state)
        return std::unexpected(error_text(state.error()));
    return std::ref(**state);
}

std::expected<void, std::string>
record_event_if_state_exists(Context& context,
                             std::string_view kind,
                             std::optional<std::string_view> subject,
                             zorvel::json::Json detail) {
    // Restricted modes write nothing: no migration, no event.
    if (!context.may_write())
        return {};
    // Null here means there is no database, and the call succeeds with nothing recorded; a failed
    // open or a failed insert is passed on as an error.
    auto state = context.existing_state_for_write();
    if (!state)
        return std::unexpected(error_text(state.error()));
    if (*state == nullptr)
        return {};
    auto recorded = (*state)->record_event(kind, subject, std::move(detail));
    if (!recorded)
        return std::unexpected(error_text(recorded.error()));
    return {};
}

} // namespace larkspan::mcp::state_access
