/*
 * Uploads one claimed part of a staged object into a localfs session, and later joins the parts
 * into the final object. The part path checks the stored rows, hands the byte range to
 * objects::upload_localfs_part and then records the result through complete_staged_object_part.
 * The session path runs once the parts are completed: it turns their rows into references, has the
 * object assembled and only then closes the session. The database is what links the two, since the
 * second call reads the part statuses that the first one wrote.
 */
#include "sync/refusal_detail.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/sync/localfs_runner.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/sync/upload_sessions.hpp>

#include <limits>
#include <string>
#include <vector>

namespace zorvel::sync {

namespace fs = std::filesystem;

using detail::operation_name;
using detail::refuse;

// Has three outcomes: an empty optional when the operation has no staged object or no such part, a
// refusal when the rows exist but are in the wrong state, and a report after a recorded upload.
// The part must already be claimed, for example by claim_next_staged_object_part, because this
// function does not move a pending part to in_progress.
Result<std::optional<StateLocalfsPartUploadReport>>
upload_localfs_staged_object_part(state::LocalState& state,
                                  const fs::path& root,
                                  std::int64_t operation_id,
                                  std::uint64_t part_number,
                                  std::optional<std::string_view> worker_in) {
    std::optional<std::string> worker;
    if (worker_in) {
        ZORVEL_TRY_ASSIGN(auto normalized, state::normalize_worker_id(*worker_in));
        worker = std::move(normalized);
    }
    // These reads and the file work below run without a transaction opened here. The answers can
    // go stale during the upload, which is why complete_staged_object_part checks status and
    // worker again in its own transaction.
    ZORVEL_TRY_ASSIGN(const auto staged, get_staged_object_for_operation(state.db(), operation_id));
    if (!staged)
        return std::optional<StateLocalfsPartUploadReport>{};
    ZORVEL_TRY_ASSIGN(const auto part,
                      get_staged_object_part_tx(state.db(), operation_id, part_number));
    if (!part)
        return std::optional<StateLocalfsPartUploadReport>{};
    const auto subject = std::to_string(operation_id) + ":" + std::to_string(part_number);
    if (part->status != "in_progress")
        return fail(refuse("staged object part " + subject + " is `" + part->status
                           + "`, expected `in_progress`"));
    // Without a worker id the lease owner is not compared. With one, a part that has no recorded
    // worker is refused too, because an empty optional differs from a filled one.
    if (worker && part->worker_id != worker)
        return fail(refuse("staged object part " + subject + " is leased by another worker"));
    ZORVEL_TRY_ASSIGN(const auto session, active_localfs_upload_session(state.db(), operation_id));
    if (!session)
        return fail(refuse(operation_name(operation_id) + " has no active localfs upload session"));
    // Must come before the cast to 32 bits below: part number 4294967296 would otherwise wrap to 0
    // and be uploaded as a different part.
    if (part_number > std::numeric_limits<std::uint32_t>::max())
        return fail(refuse("staged object part " + subject + " is beyond the part number range"));
    ZORVEL_TRY_ASSIGN(
        const auto uploaded,
        objects::upload_localfs_part(
            root,
            objects::LocalfsPartUpload{.bucket = session->bucket,
                                       .upload_id = session->upload_id,
                                       .path = staged->object_path,
                                       .sha256 = part->sha256,
                                       .offset = part->offset,
                                       .size = part->size,
                                       .part_number = static_cast<std::uint32_t>(part_number)}));
    // The row is marked completed only after the part has been written, so a failed upload leaves
    // it in_progress and never claims data that is not there.
    ZORVEL_TRY_ASSIGN(const auto completed,
                      complete_staged_object_part(state,
                                                  operation_id,
                                                  part_number,
                                                  worker ? std::optional<std::string_view>(*worker)
                                                         : std::nullopt,
                                                  uploaded.etag,
                                                  std::string_view(uploaded.sha256)));
    // An empty result means that the row was deleted between the first read and this call, for
    // example by a new plan that replaced the manifest.
    if (!completed)
        return fail(refuse("staged object part " + subject + " vanished while it was uploaded"));
    return std::optional<StateLocalfsPartUploadReport>(StateLocalfsPartUploadReport{
        .session = *session, .part = *completed, .part_path = uploaded.part_path});
}

Result<std::optional<StateLocalfsUploadCompletionReport>> complete_localfs_upload_session(
    state::LocalState& state, const fs::path& root, std::int64_t session_id) {
    ZORVEL_TRY_ASSIGN(const auto session, get_upload_session(state.db(), session_id));
    if (!session)
        return std::optional<StateLocalfsUploadCompletionReport>{};
    const auto name = "upload session #" + std::to_string(session_id);
    if (session->status != "active")
        return fail(refuse(name + " is `" + session->status + "`, expected `active`"));
    if (session->provider != "localfs")
        return fail(
            refuse(name + " uses provider `" + session->provider + "`, expected `localfs`"));
    ZORVEL_TRY_ASSIGN(const auto staged,
                      get_staged_object_for_operation(state.db(), session->operation_id));
    if (!staged)
        return fail(refuse(name + " has no staged object"));
    // Rows arrive in ascending part_number, so the references built below are in that order as
    // well.
    ZORVEL_TRY_ASSIGN(const auto parts,
                      staged_object_parts_for_operation(state.db(), session->operation_id));
    std::vector<objects::LocalfsPartReference> references;
    for (const auto& part : parts) {
        // One unfinished part stops the whole completion before any file is touched. The etag is
        // required as well as the status, as both are written together when a part completes.
        if (part.status != "completed" || !part.etag)
            return fail(refuse("cannot complete localfs " + name + "; part "
                               + std::to_string(part.part_number) + " is `" + part.status + "`"));
        if (part.part_number > std::numeric_limits<std::uint32_t>::max())
            return fail(refuse("cannot complete localfs " + name + "; part "
                               + std::to_string(part.part_number)
                               + " is beyond the part number range"));
        references.push_back(objects::LocalfsPartReference{
            .sha256 = part.sha256,
            .size = part.size,
            .part_number = static_cast<std::uint32_t>(part.part_number)});
    }
    // Assembling comes before the session is closed. If it fails, complete_upload_session is not
    // reached and this call leaves the session active.
    ZORVEL_TRY_ASSIGN(const auto assembled,
                      objects::complete_localfs_upload(root,
                                                       session->bucket,
                                                       session->upload_id,
                                                       session->object_key,
                                                       references,
                                                       staged->sha256,
                                                       staged->size));
    ZORVEL_TRY_ASSIGN(auto completion, complete_upload_session(state, session_id));
    if (!completion)
        return fail(refuse(name + " vanished while it was completed"));
    return std::optional<StateLocalfsUploadCompletionReport>(
        StateLocalfsUploadCompletionReport{.completion = std::move(*completion),
                                           .object_path = assembled.object_path,
                                           .sha256 = assembled.sha256,
                                           .size = assembled.size});
}

} // namespace zorvel::sync
