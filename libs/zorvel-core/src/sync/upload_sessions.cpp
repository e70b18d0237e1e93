/*
 * Keeps the record of upload sessions and clears away the localfs upload folders of those that
 * have ended. A session begins as active once its operation has a staged object, and it ends as
 * completed or aborted, with no way back to active. Creating, completing and aborting all follow
 * one pattern inside a single transaction: check the current state, write the row, add the event,
 * read the row back and commit. Completion also depends on the operation's parts. The sweep is a
 * separate step that starts from the folders on disk and asks the table about each.
 */
#include "sync/refusal_detail.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/upload_sessions.hpp>

#include <algorithm>

namespace zorvel::sync {

namespace {

using state::Database;
using state::Statement;

// Ceiling for LIMIT in list_upload_sessions: 20 stays 20 and 4000 becomes 1000, which also keeps
// the value within range of the signed bind.
constexpr std::uint64_t k_session_list_cap = 1000;

using detail::refuse;

// How many sessions name an upload folder, open and ended: a sum over no rows is NULL.
struct FolderSessions {
    // An aggregate query without GROUP BY returns a row even when nothing matches. It is these
    // fields being empty, not a missing row, that shows no session names the folder.
    std::optional<std::int64_t> active{};
    std::optional<std::int64_t> ended{};
};

// A comparison yields 1 or 0 in SQLite, so each sum is a count. One active, one aborted and one
// completed session give active 1 and ended 2.
constexpr auto k_folder_session_columns =
    std::tuple{state::column("SUM(status = 'active')", &FolderSessions::active),
               state::column("SUM(status IN ('completed', 'aborted'))", &FolderSessions::ended)};

std::string session_name(std::int64_t id) {
    return "upload session #" + std::to_string(id);
}

// Answers by whether the first step finds a row, and the selected value is not read. The query
// must take the id as ?1 and have no other parameter, since nothing else is bound.
Result<bool> exists(Database& db, std::string_view sql, std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db, sql));
    ZORVEL_TRY(query.bind_int64(1, id));
    return query.step();
}

// Used after a write and before the commit, so callers receive the row as the table holds it. The
// id was just written or checked in the same transaction, which makes a missing row an internal
// error.
Result<StateUploadSession> read_back(state::Transaction& tx, std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto row, get_upload_session_tx(tx, id));
    if (!row)
        return fail(ZorvelError::sqlite("upload session row vanished inside its transaction"));
    return std::move(*row);
}

// A session's event: what it uploads where, and for a completed one how many parts it took.
struct SessionEventDetail {
    // Borrowed, not owned: the session must outlive the detail. session_detail meets this by
    // building the detail and writing it out within one call.
    const StateUploadSession* session = nullptr;
    std::optional<std::uint64_t> part_count{};
};

using Session = StateUploadSession;

// The first four keys are read through the session pointer, so it must be set before writing. The
// upload_id is not among the keys, and the creation event leaves it out too.
constexpr auto k_session_event_fields =
    std::tuple{fields::field("operation_id", &SessionEventDetail::session, &Session::operation_id),
               fields::field("provider", &SessionEventDetail::session, &Session::provider),
               fields::field("bucket", &SessionEventDetail::session, &Session::bucket),
               fields::field("object_key", &SessionEventDetail::session, &Session::object_key),
               fields::field_or_absent("part_count", &SessionEventDetail::part_count)};

// Completing passes the number of parts, so three parts give a part_count of 3. Aborting passes
// none, and the key is left out.
json::Json session_detail(const StateUploadSession& session,
                          std::optional<std::uint64_t> part_count = std::nullopt) {
    return fields::write<json::Json>(SessionEventDetail{&session, part_count},
                                     k_session_event_fields);
}

} // namespace

// Letter case is kept as given. "LocalFS" passes and is stored that way, not folded to the
// 'localfs' that the queries below look for.
Result<std::string> sanitize_provider_id(std::string_view provider) {
    const auto trimmed = zorvel::text::trim(provider);
    // The emptiness test is needed because std::all_of accepts an empty range. The length limit is
    // 64 characters after trimming.
    const bool valid = !trimmed.empty() && trimmed.size() <= 64
                       && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                                     || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                          });
    if (!valid)
        return fail(
            refuse("provider may contain only letters, numbers, dash, underscore, and dot"));
    return std::string(trimmed);
}

// An id that matches no session gives an empty optional, which the callers here pass on as "not
// found" or, in read_back, turn into an error.
Result<std::optional<StateUploadSession>> get_upload_session(Database& db,
                                                             std::int64_t session_id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_upload_session_columns>()
                                             + " FROM upload_sessions WHERE id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, session_id));
    return read_first_row<StateUploadSession>(query, k_upload_session_columns);
}

// Runs on the transaction's own connection, so it sees what that transaction has written but not
// yet committed. read_back depends on this.
Result<std::optional<StateUploadSession>> get_upload_session_tx(state::Transaction& tx,
                                                                std::int64_t session_id) {
    return get_upload_session(tx.db(), session_id);
}

// An active session with another provider is not returned, although it does stop
// create_upload_session from opening a new one. Should several rows match, the one with the
// highest id is taken.
Result<std::optional<StateUploadSession>> active_localfs_upload_session(Database& db,
                                                                        std::int64_t operation_id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_upload_session_columns>()
                                             + " FROM upload_sessions WHERE operation_id = ?1 "
                                               "AND provider = 'localfs' AND status = "
                                               "'active' ORDER BY id DESC LIMIT 1"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    return read_first_row<StateUploadSession>(query, k_upload_session_columns);
}

// Returns sessions in every state, newest first and without a cap, so earlier aborted attempts
// appear beside the current one.
Result<std::vector<StateUploadSession>> upload_sessions_for_operation(Database& db,
                                                                      std::int64_t operation_id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_upload_session_columns>()
                                             + " FROM upload_sessions WHERE operation_id = ?1 "
                                               "ORDER BY id DESC"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    return read_rows<StateUploadSession>(query, k_upload_session_columns);
}

Result<std::vector<StateUploadSession>> list_upload_sessions(state::LocalState& state,
                                                             std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(state.db(),
                                         "SELECT " + column_names<k_upload_session_columns>()
                                             + " FROM upload_sessions ORDER BY id DESC "
                                               "LIMIT ?1"));
    ZORVEL_TRY(query.bind_int64(1, static_cast<std::int64_t>(std::min(limit, k_session_list_cap))));
    return read_rows<StateUploadSession>(query, k_upload_session_columns);
}

// An empty optional means the operation has no staged object, while an active session is a
// refusal. Ended sessions do not stand in the way, so a new one can be opened after an abort.
Result<std::optional<StateUploadSession>> create_upload_session(state::LocalState& state,
                                                                std::int64_t operation_id,
                                                                std::string_view provider_in,
                                                                std::string_view bucket_in,
                                                                std::string_view object_key_in,
                                                                std::string_view upload_id_in) {
    // All four values are cleaned before the transaction starts, so a bad one fails without
    // opening it. The cleaned forms, not the arguments, go into the row and the event.
    ZORVEL_TRY_ASSIGN(const auto provider, sanitize_provider_id(provider_in));
    ZORVEL_TRY_ASSIGN(const auto bucket, state::sanitize_provider_metadata(bucket_in, "bucket"));
    ZORVEL_TRY_ASSIGN(const auto object_key, state::sanitize_object_key(object_key_in));
    ZORVEL_TRY_ASSIGN(const auto upload_id,
                      state::sanitize_provider_metadata(upload_id_in, "upload_id"));
    const auto now = state::unix_timestamp();
    // Both checks share the write transaction, so two processes cannot both open an
    // active session for one operation.
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(
        const bool staged,
        exists(tx.db(), "SELECT 1 FROM staged_objects WHERE operation_id = ?1", operation_id));
    if (!staged)
        return std::optional<StateUploadSession>{};
    // The provider is not part of this check: one active session of any provider blocks the
    // operation.
    ZORVEL_TRY_ASSIGN(const bool active,
                      exists(tx.db(),
                             "SELECT 1 FROM upload_sessions WHERE operation_id = ?1 AND status = "
                             "'active' LIMIT 1",
                             operation_id));
    if (active)
        return fail(refuse("sync operation #" + std::to_string(operation_id)
                           + " already has an active upload session"));
    ZORVEL_TRY_ASSIGN(auto insert,
                      Statement::prepare(tx.db(),
                                         "INSERT INTO upload_sessions(operation_id, provider, "
                                         "bucket, object_key, upload_id, status, created_at, "
                                         "completed_at, aborted_at) "
                                         "VALUES(?1, ?2, ?3, ?4, ?5, 'active', ?6, NULL, NULL)"));
    ZORVEL_TRY(insert.bind_int64(1, operation_id));
    ZORVEL_TRY(insert.bind_text(2, provider));
    ZORVEL_TRY(insert.bind_text(3, bucket));
    ZORVEL_TRY(insert.bind_text(4, object_key));
    ZORVEL_TRY(insert.bind_text(5, upload_id));
    ZORVEL_TRY(insert.bind_int64(6, now));
    ZORVEL_TRY(insert.run());
    // Taken straight after the insert, because a later insert on this connection would replace the
    // value.
    const auto id = tx.db().last_insert_rowid();
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "upload_session_created",
                                      std::to_string(id),
                                      json::Json{{"operation_id", operation_id},
                                                 {"provider", provider},
                                                 {"bucket", bucket},
                                                 {"object_key", object_key}},
                                      now));
    ZORVEL_TRY_ASSIGN(auto session, read_back(tx, id));
    ZORVEL_TRY(tx.commit());
    return std::optional<StateUploadSession>(std::move(session));
}

// An unknown session gives an empty optional, and one that is not active is refused, so completing
// twice fails the second time. The report pairs the re-read session with the parts that were
// checked, both from the same transaction.
Result<std::optional<StateUploadCompletionReport>>
complete_upload_session(state::LocalState& state, std::int64_t session_id) {
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(const auto session, get_upload_session_tx(tx, session_id));
    if (!session)
        return std::optional<StateUploadCompletionReport>{};
    if (session->status != "active")
        return fail(
            refuse(session_name(session_id) + " is `" + session->status + "`, expected `active`"));
    // Parts are looked up by operation, so the session's operation_id is the link to them.
    ZORVEL_TRY_ASSIGN(auto parts,
                      staged_object_parts_for_operation(tx.db(), session->operation_id));
    // The loop below would pass over an empty list without objecting, and a session with no parts
    // would then be completed.
    if (parts.empty())
        return fail(refuse(session_name(session_id) + " has no planned parts"));
    // The first part that falls short stops the completion. With part 1 completed with an ETag and
    // part 2 completed without one, the refusal names part 2.
    for (const auto& part : parts)
        if (part.status != "completed" || !part.etag)
            return fail(refuse("cannot complete " + session_name(session_id) + "; part "
                               + std::to_string(part.part_number) + " is `" + part.status
                               + "` and must be completed with an ETag"));
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE upload_sessions SET status = "
                                         "'completed', completed_at = ?1 WHERE id = ?2"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_int64(2, session_id));
    ZORVEL_TRY(update.run());
    // The session read before the update serves here, since the event uses only fields that the
    // update does not touch. The parts are counted before they are moved into the report.
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "upload_session_completed",
                                      std::to_string(session_id),
                                      session_detail(*session, parts.size()),
                                      now));
    ZORVEL_TRY_ASSIGN(auto after, read_back(tx, session_id));
    ZORVEL_TRY(tx.commit());
    return std::optional<StateUploadCompletionReport>(
        StateUploadCompletionReport{.session = std::move(after), .parts = std::move(parts)});
}

// Only the database row changes. Files already written for a localfs session stay on disk until
// sweep_ended_localfs_upload_parts removes them.
Result<std::optional<StateUploadSession>> abort_upload_session(state::LocalState& state,
                                                               std::int64_t session_id) {
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY_ASSIGN(const auto session, get_upload_session_tx(tx, session_id));
    if (!session)
        return std::optional<StateUploadSession>{};
    // Repeating an abort succeeds and changes nothing: the first aborted_at stays and no second
    // event is written.
    if (session->status == "aborted")
        return session;
    if (session->status == "completed")
        return fail(refuse(session_name(session_id) + " is already completed"));
    ZORVEL_TRY_ASSIGN(auto update,
                      Statement::prepare(tx.db(),
                                         "UPDATE upload_sessions SET status = 'aborted', "
                                         "aborted_at = ?1 WHERE id = ?2"));
    ZORVEL_TRY(update.bind_int64(1, now));
    ZORVEL_TRY(update.bind_int64(2, session_id));
    ZORVEL_TRY(update.run());
    ZORVEL_TRY(state::record_event_tx(
        tx, "upload_session_aborted", std::to_string(session_id), session_detail(*session), now));
    ZORVEL_TRY_ASSIGN(auto after, read_back(tx, session_id));
    ZORVEL_TRY(tx.commit());
    return std::optional<StateUploadSession>(std::move(after));
}

// Returns how many folders were removed. The first error ends the sweep, and folders removed
// before it stay removed, so a later run carries on with what is left.
Result<std::uint64_t> sweep_ended_localfs_upload_parts(state::LocalState& state,
                                                       const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(const auto folders, objects::list_localfs_upload_folders(root));
    std::uint64_t removed = 0;
    for (const auto& folder : folders) {
        // Bucket and upload_id together identify a folder, and several sessions may name the same
        // pair, which is why they are counted instead of fetched singly.
        ZORVEL_TRY_ASSIGN(
            auto query,
            Statement::prepare(state.db(),
                               "SELECT " + column_names<k_folder_session_columns>()
                                   + " FROM upload_sessions WHERE provider = 'localfs' "
                                     "AND bucket = ?1 AND upload_id = ?2"));
        ZORVEL_TRY(query.bind_text(1, folder.bucket));
        ZORVEL_TRY(query.bind_text(2, folder.upload_id));
        // Removal needs no active session and at least one ended one. Counts of active 0 and ended
        // 2 let the folder go, active 1 and ended 2 keep it, and two empty sums keep it as well.
        ZORVEL_TRY_ASSIGN(const auto sessions,
                          read_first_row<FolderSessions>(query, k_folder_session_columns));
        // A folder no session names may belong to a session being opened right now.
        if (!sessions || sessions->active.value_or(0) != 0 || sessions->ended.value_or(0) == 0)
            continue;
        ZORVEL_TRY_ASSIGN(
            const bool gone,
            objects::remove_localfs_upload_parts(root, folder.bucket, folder.upload_id));
        // Only a removal that reports something gone is counted, so the total can be lower than
        // the number of folders that qualified.
        removed += gone ? 1 : 0;
    }
    return removed;
}

namespace {

// The keys of the completion report and the members behind them. A member added to the report
// stays out of the JSON until it is listed here.
constexpr auto k_state_upload_completion_report_fields =
    std::tuple{fields::field("session", &StateUploadCompletionReport::session),
               fields::field("parts", &StateUploadCompletionReport::parts)};

} // namespace

json::OrderedJson to_json(const StateUploadCompletionReport& report) {
    return fields::write(report, k_state_upload_completion_report_fields);
}

} // namespace zorvel::sync
