// A workspace with a freshly opened read-write state database, for table tests.
#pragma once

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvel::test {

class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = state::LocalState::open(ws_.root());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        state_.emplace(std::move(*opened));
    }

    state::LocalState& local() { return *state_; }

    // Runs fixed test SQL (no outside input) and expects it to succeed.
    void exec(const std::string& sql) {
        const auto done = state_->db().exec(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }

    std::int64_t scalar(const std::string& sql) {
        auto query = state::Statement::prepare(state_->db(), sql);
        EXPECT_TRUE(query.has_value());
        EXPECT_TRUE(query->step().value_or(false));
        return query->column_int64(0).value_or(-1);
    }

    TempWorkspace ws_;
    std::optional<state::LocalState> state_;
};

} // namespace zorvel::test
