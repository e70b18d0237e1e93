/*
 * Checks the life of an upload session from creation to its end by abort or completion, and the
 * sweep that clears leftover part files. The fixture seeds and claims one operation but leaves it
 * unstaged; a test calls stage() when it needs a session, because creation yields none before
 * that. Completion also needs planned parts, each completed with an ETag. An operation can hold
 * one active session at a time, which sets the order of steps in several tests.
 */
#include "sync_test_support.hpp"

#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/sync/upload_sessions.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zorvel::test {
namespace {

using namespace zorvel::sync;

class UploadSessions : public SyncTest {
protected:
    // The base version must run first, since seeding and claiming need the open state. GoogleTest
    // calls only this override, so leaving out the call would leave state_ empty.
    void SetUp() override {
        SyncTest::SetUp();
        const auto plan = seed({upload_file(root(), "f.txt", "content")});
        id_ = plan.operation_ids[0];
        ASSERT_TRUE(claim_sync_operation_by_id(local(), id_, "w", 300).value());
    }

    void stage() {
        ASSERT_TRUE(stage_sync_operation_object(local(), root(), id_, std::nullopt).value());
    }

    // Bucket and upload id stay fixed, so tests vary only the provider and the key.
    Result<std::optional<StateUploadSession>> create(std::string_view provider = "s3",
                                                     std::string_view key = "k") {
        return create_upload_session(local(), id_, provider, "bucket", key, "upload-1");
    }

    std::int64_t id_ = 0;
};

TEST_F(UploadSessions, one_active_session_per_operation) {
    EXPECT_EQ(create().value(), std::nullopt); // not staged yet
    EXPECT_EQ(count("SELECT count(*) FROM upload_sessions"), 0);
    stage();
    // The stored values are the cleaned ones: spaces around the provider go, and the backslash in
    // the key becomes a slash.
    const auto first = create(" s3 ", "dir\\file.txt");
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->provider, "s3");
    EXPECT_EQ((*first)->object_key, "dir/file.txt");
    const auto second = create();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(),
              "sync operation #" + std::to_string(id_) + " already has an active upload session");
    const auto aborted = abort_upload_session(local(), (*first)->id);
    ASSERT_TRUE(aborted && *aborted);
    EXPECT_EQ((*aborted)->status, "aborted");
    // Aborting twice is allowed: the second call returns the same record and, as the count below
    // shows, logs no second event.
    EXPECT_EQ(abort_upload_session(local(), (*first)->id).value(), *aborted);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'upload_session_aborted'"), 1);
    // An aborted session no longer holds the operation, so a new one can be created.
    EXPECT_TRUE(create().value());
    EXPECT_EQ(list_upload_sessions(local(), 5000)->size(), 2u);
    // The newer session is listed first, ahead of the aborted one.
    EXPECT_EQ(list_upload_sessions(local(), 5000)->at(0).status, "active");
}

TEST_F(UploadSessions, texts_are_checked_before_anything_is_written) {
    stage();
    for (const auto& provider :
         std::vector<std::string>{"", "has space", "a/b", std::string(65, 'p')})
        EXPECT_EQ(create(provider).error().text(),
                  "provider may contain only letters, numbers, dash, underscore, and dot")
            << provider;
    // a/../b is refused although it would resolve to a plain key: parent steps are rejected, not
    // worked out.
    for (const auto& key : std::vector<std::string>{"", "/abs", "a/../b"})
        EXPECT_EQ(
            create("s3", key).error().text(),
            "object key must be a relative key without parent traversal or control characters")
            << key;
    // A single space counts as empty.
    EXPECT_EQ(create_upload_session(local(), id_, "s3", " ", "k", "u").error().text(),
              "bucket must be non-empty metadata without control characters");
    // This also proves that the rejected calls wrote nothing, because an active session left by
    // one of them would make this creation fail.
    EXPECT_TRUE(create("r2.prod-1_x").value());
}

TEST_F(UploadSessions, completion_needs_every_part_completed_with_an_etag) {
    stage();
    const auto session = create().value().value();
    // Having no parts doesn't count as having all parts completed.
    EXPECT_EQ(complete_upload_session(local(), session.id).error().text(),
              "upload session #" + std::to_string(session.id) + " has no planned parts");
    ASSERT_TRUE(plan_staged_object_parts(local(), root(), id_, 0));
    // Claiming moves part 1 to in_progress, so the next attempt is refused because of that part
    // and not for lack of a plan.
    ASSERT_TRUE(claim_next_staged_object_part(local(), id_, "p", 300).value());
    EXPECT_EQ(complete_upload_session(local(), session.id).error().text(),
              "cannot complete upload session #" + std::to_string(session.id)
                  + "; part 1 is `in_progress` and must be completed with an ETag");
    ASSERT_TRUE(
        complete_staged_object_part(local(), id_, 1, std::nullopt, "etag", std::nullopt).value());
    const auto done = complete_upload_session(local(), session.id);
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(done->value().session.status, "completed");
    EXPECT_EQ(done->value().parts.size(), 1u);
    // Unlike an abort, completion can't be repeated, and a completed session can't be aborted
    // either.
    EXPECT_EQ(complete_upload_session(local(), session.id).error().text(),
              "upload session #" + std::to_string(session.id)
                  + " is `completed`, expected `active`");
    EXPECT_EQ(abort_upload_session(local(), session.id).error().text(),
              "upload session #" + std::to_string(session.id) + " is already completed");
    EXPECT_EQ(complete_upload_session(local(), -1).value(), std::nullopt);
}

TEST_F(UploadSessions, a_sweep_removes_the_parts_of_ended_localfs_sessions_only) {
    stage();
    const auto parts_of = [this](const std::string& upload_id) {
        return root() / ".zorvel/providers/localfs/bucket/multipart" / upload_id;
    };
    // Four part folders are made, but only three get a session below; u-unknown has no row at all
    // and must be left alone.
    for (const std::string upload_id : {"u-aborted", "u-completed", "u-active", "u-unknown"}) {
        std::filesystem::create_directories(parts_of(upload_id) / "parts");
        std::ofstream(parts_of(upload_id) / "parts/1.part") << "bytes";
    }
    // Each session has to be ended before the next is created, since all belong to the same
    // operation.
    const auto session = [this](std::string_view upload_id) {
        return create_upload_session(local(), id_, "localfs", "bucket", "k", upload_id)
            .value()
            .value();
    };
    ASSERT_TRUE(abort_upload_session(local(), session("u-aborted").id).value());
    // The status is set directly because a regular completion would first need planned and
    // completed parts.
    exec("UPDATE upload_sessions SET status = 'completed' WHERE id = "
         + std::to_string(session("u-completed").id));
    static_cast<void>(session("u-active"));
    // The 2 are u-aborted and u-completed; the active and the unknown upload keep their files.
    EXPECT_EQ(sweep_ended_localfs_upload_parts(local(), root()).value(), 2u);
    EXPECT_FALSE(std::filesystem::exists(parts_of("u-aborted")));
    EXPECT_FALSE(std::filesystem::exists(parts_of("u-completed")));
    EXPECT_TRUE(std::filesystem::exists(parts_of("u-active") / "parts/1.part"));
    EXPECT_TRUE(std::filesystem::exists(parts_of("u-unknown") / "parts/1.part"));
    // The ended rows are still in the table, but with their folders gone a repeated sweep counts
    // nothing.
    EXPECT_EQ(sweep_ended_localfs_upload_parts(local(), root()).value(), 0u);
}

} // namespace
} // namespace zorvel::test
