// A workspace with a freshly opened read-write state database, for table tests.
#pragma once

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/test/request.hpp>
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

    // An answer row planted by a test as a full-mode decision tool writes it: vouched for
    // when it names an integer request that is in the log (else left as it is, for the
    // readers to ignore).
    void vouch_as_tool(std::int64_t answer_event_id, std::string_view kind) {
        if (!state::answer_kind(kind))
            return;
        const auto request = scalar(
            "SELECT CASE WHEN json_valid(detail_json) THEN (CASE WHEN json_type(detail_json, "
            "'$.request_event_id') = 'integer' THEN json_extract(detail_json, "
            "'$.request_event_id') ELSE -1 END) ELSE -1 END FROM events WHERE id = "
            + std::to_string(answer_event_id));
        if (request > 0)
            (void)state::vouch_answer(state_->db(),
                                      answer_event_id,
                                      request,
                                      {.voice = state::Voice::person, .tool = "test"});
    }

    TempWorkspace ws_;
    std::optional<state::LocalState> state_;
};

} // namespace zorvel::test
