#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zorvel::state {
namespace {

std::int64_t count_rows(LocalState& state, const std::string& table) {
    auto query = Statement::prepare(state.db(), "SELECT count(*) FROM " + table);
    EXPECT_TRUE(query.has_value());
    EXPECT_TRUE(query->step().value());
    return query->column_int64(0).value();
}

Result<void> put_metadata(Database& db, std::string_view key) {
    ZORVEL_TRY_ASSIGN(auto insert,
                      Statement::prepare(db, "INSERT INTO metadata(key, value) VALUES(?1, 'v')"));
    ZORVEL_TRY(insert.bind_text(1, key));
    return insert.run();
}

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LocalState::open(ws_.root());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        state_.emplace(std::move(*opened));
    }

    test::TempWorkspace ws_;
    std::optional<LocalState> state_;
};

TEST_F(TransactionTest, change_and_event_commit_together) {
    {
        auto tx = state_->begin_change();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(put_metadata(tx->db(), "a").has_value());
        ASSERT_TRUE(
            record_event_tx(*tx, "metadata_set", "a", json::Json::object(), 42).has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    EXPECT_EQ(count_rows(*state_, "metadata WHERE key NOT LIKE 'state_id%'"), 1);
    const auto events = state_->recent_events(10).value();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].created_at, 42);
}

TEST_F(TransactionTest, rolls_back_when_dropped) {
    {
        auto tx = state_->begin_change();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(put_metadata(tx->db(), "a").has_value());
        ASSERT_TRUE(record_event_tx(*tx, "metadata_set", "a", json::Json::object(), 1).has_value());
    }
    EXPECT_EQ(count_rows(*state_, "metadata WHERE key NOT LIKE 'state_id%'"), 0);
    EXPECT_EQ(count_rows(*state_, "events"), 0);
}

TEST_F(TransactionTest, failed_event_append_leaves_neither_row) {
    ASSERT_TRUE(state_->db()
                    .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON events WHEN NEW.kind = "
                          "'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
    {
        auto tx = state_->begin_change();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(put_metadata(tx->db(), "a").has_value());
        const auto appended = record_event_tx(*tx, "boom", std::nullopt, json::Json::object(), 1);
        ASSERT_FALSE(appended.has_value());
        EXPECT_EQ(appended.error().kind(), ErrorKind::Sqlite);
    }
    EXPECT_EQ(count_rows(*state_, "metadata WHERE key NOT LIKE 'state_id%'"), 0);
    EXPECT_EQ(count_rows(*state_, "events"), 0);
}

TEST_F(TransactionTest, immediate_begin_takes_the_write_lock_at_once) {
    auto tx = state_->begin_change();
    ASSERT_TRUE(tx.has_value());
    auto other = LocalState::open_read_only(ws_.root());
    ASSERT_TRUE(other.has_value() && other->has_value());
    // A second writer is refused at BEGIN, not later in the middle of its work.
    auto second =
        Database::open(maintenance::default_state_path(ws_.root()), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->set_busy_timeout(0).has_value());
    const auto blocked = Transaction::begin(*second);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind(), ErrorKind::Sqlite);
    // Readers still see the last committed state.
    EXPECT_TRUE((*other)->recent_events(1).has_value());
}

} // namespace
} // namespace zorvel::state
