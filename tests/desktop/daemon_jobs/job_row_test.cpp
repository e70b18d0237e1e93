/*
 * Checks how job lists from the daemon are screened, filtered, ordered and cut before the desktop
 * shows them. A table of small JSON values goes straight to the predicate that judges a value
 * unsafe. The list tests serve `/jobs` from the fake daemon and call the list function directly,
 * without the bridge. A new reply for the same route replaces the one before it, so one workspace
 * can play several daemons in turn.
 */
#include "daemon_fixture.hpp"

#include <larkspan/desktop/daemon_jobs/job_row.hpp>
#include <larkspan/desktop/daemon_jobs/provider_hydration.hpp>

namespace larkspan::desktop::daemon_jobs {
namespace {

using larkspan::desktop::k_redacted_text;
using test::DaemonWorkspace;
using test::job_row;
using test::k_secret_text;
using test::with;
using zorvel::json::Json;

// `count` is passed apart from the rows, so a test can tell the daemon's own total from the number
// of rows sent or kept.
Json job_list(Json rows, std::uint64_t count) {
    return {{"jobs", std::move(rows)},
            {"count", count},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

struct ScreenCase {
    std::string name;
    Json value;
    bool unsafe;
};

class JobValueScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(JobValueScreen, judges_flags_keys_and_texts_at_any_depth) {
    EXPECT_EQ(direct_transfer_provider_job_value_unsafe(GetParam().value), GetParam().unsafe);
}

// A flag counts only when it holds the boolean true: the text "true" and the number 1 both pass.
// Keys are screened as texts too, and the token prefix is found even behind a leading `k_`.
// Scalars and null at the top level are judged harmless instead of failing.
INSTANTIATE_TEST_SUITE_P(
    DaemonJobs,
    JobValueScreen,
    ::testing::Values(
        ScreenCase{"nested_flag_true",
                   Json::parse(R"({"a":[{"b":{"presigned_url_returned":true}}]})"),
                   true},
        ScreenCase{"nested_flag_false",
                   Json::parse(R"({"a":[{"b":{"presigned_url_returned":false}}]})"),
                   false},
        // The core's set, case folded: a daemon cannot pass a flag by its spelling.
        ScreenCase{"flag_in_another_case", Json::parse(R"({"Secret_Values_RETURNED":true})"), true},
        ScreenCase{"accepted_flag", Json::parse(R"({"cloud_file_contents_accepted":true})"), true},
        // A flag of their form the core does not name yet, in any case.
        ScreenCase{"flag_form_in_another_case", Json::parse(R"({"a":{"Token_SENT":true}})"), true},
        ScreenCase{"issues_capability_true", Json::parse(R"({"issues_capability":true})"), true},
        ScreenCase{"issues_capability_text", Json::parse(R"({"issues_capability":"true"})"), false},
        ScreenCase{"flag_as_number", Json::parse(R"({"token_path_returned":1})"), false},
        ScreenCase{"pem_in_any_case", Json::parse(R"({"x":["-----BeGiN RSA"]})"), true},
        ScreenCase{"token_prefix_key", Json{{std::string("k_") + k_secret_text, 1}}, true},
        ScreenCase{"plain_object", Json::parse(R"({"files":3,"ok":true,"name":"web"})"), false},
        ScreenCase{"bare_number", Json(7), false},
        ScreenCase{"null", Json(nullptr), false}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(DaemonJobList, keeps_the_family_newest_first_and_cuts_to_the_limit) {
    DaemonWorkspace ws;
    // Two rows share id 7, and their statuses serve as labels, so the checks below can see that
    // equal ids keep the order in which they arrived.
    Json first = with(job_row(7), "status", "first seven");
    Json second = with(job_row(7), "status", "second seven");
    ws.reply("GET",
             "/jobs",
             job_list({job_row(5),
                       job_row(9),
                       first,
                       job_row(3, "running", "cloud.remote_command.execute"),
                       job_row(4, "running", "fs.provider.tree.hydrate "),
                       job_row(6, "running", "FS.provider.tree.hydrate"),
                       second},
                      40));
    // Seven rows go in and four stay. Id 3 is of another kind, id 4 has a trailing space in its
    // kind and id 6 differs in case, so the kind is compared exactly. What is left sorts to 9, 7,
    // 7, 5.
    const auto list = list_provider_hydration_jobs_for_root(ws.root(), std::nullopt);
    ASSERT_TRUE(list) << list.error().message();
    // The total is the daemon's 40 as sent, not the seven rows received.
    EXPECT_EQ(list->total_daemon_job_count, 40u);
    EXPECT_EQ(list->family_job_count, 4u);
    EXPECT_EQ(list->limit, 10u);
    ASSERT_EQ(list->jobs.size(), 4u);
    EXPECT_EQ(list->jobs[0].job_id, 9u);
    EXPECT_EQ(list->jobs[1].status, "first seven");
    EXPECT_EQ(list->jobs[2].status, "second seven");
    EXPECT_EQ(list->jobs[3].job_id, 5u);

    // The daemon is asked for everything: no query, no body.
    const auto requests = ws.daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/jobs");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);

    // The limit is held between 1 and 50, with 10 when none is given: 0 becomes 1 and 51 becomes
    // 50. The cut comes after the sort, so the one row kept is id 9 although id 5 was sent first.
    const auto one = list_provider_hydration_jobs_for_root(ws.root(), 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->limit, 1u);
    ASSERT_EQ(one->jobs.size(), 1u);
    EXPECT_EQ(one->jobs[0].job_id, 9u);
    EXPECT_EQ(list_provider_hydration_jobs_for_root(ws.root(), 51)->limit, 50u);
    EXPECT_EQ(list_provider_hydration_jobs_for_root(ws.root(), 50)->limit, 50u);
}

TEST(DaemonJobList, refuses_flagged_lists_refused_rows_and_unreadable_replies) {
    DaemonWorkspace ws;
    auto refusal = [&](const Json& reply) {
        ws.reply("GET", "/jobs", reply);
        const auto list = list_provider_hydration_jobs_for_root(ws.root(), std::nullopt);
        return list ? std::string("accepted") : list.error().text();
    };
    EXPECT_EQ(refusal(with(job_list(Json::array(), 0), "secret_values_returned", true)),
              "daemon provider hydration job list response included unsafe fields; refusing to "
              "display it in desktop");
    // One bad row refuses the whole list, although row 1 is harmless; it is not dropped with the
    // rest shown.
    EXPECT_EQ(refusal(job_list({job_row(1), with(job_row(2), "error", k_secret_text)}, 2)),
              "daemon provider hydration job response included unsafe fields; refusing to display "
              "it in desktop");
    // Rows of other kinds are never screened.
    EXPECT_EQ(
        refusal(job_list(
            {with(job_row(2, "x", "cloud.remote_command.execute"), "error", k_secret_text)}, 1)),
        "accepted");
    const std::string unreadable = "daemon provider hydration job list reply could not be read: "
                                   "zorveld did not send the JSON this app expects";
    // `count` is required. The cases after it keep every member but give one a value its field
    // cannot hold: 256 for the percent, a fraction for a time, null for a boolean. Leaving
    // `replay_available` out is fine, as `job_row` does, but null is not the same as absent.
    Json no_count = job_list(Json::array(), 0);
    no_count.erase("count");
    EXPECT_EQ(refusal(no_count), unreadable);
    EXPECT_EQ(refusal(job_list({with(job_row(1), "progress_percent", 256)}, 1)), unreadable);
    EXPECT_EQ(refusal(job_list({with(job_row(1), "created_at", 1.5)}, 1)), unreadable);
    EXPECT_EQ(refusal(job_list({with(job_row(1), "replay_available", nullptr)}, 1)), unreadable);

    // A body that is not JSON at all is described without any of its text.
    ws.daemon.route("GET", "/jobs", {.body = std::string("{\"jobs\": ") + k_secret_text});
    const auto garbled = list_provider_hydration_jobs_for_root(ws.root(), std::nullopt);
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().text(), unreadable);

    // A list without `jobs` is empty, its total the daemon's count.
    Json no_jobs = job_list(Json::array(), 12);
    no_jobs.erase("jobs");
    ws.reply("GET", "/jobs", no_jobs);
    const auto empty = list_provider_hydration_jobs_for_root(ws.root(), std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->total_daemon_job_count, 12u);
    EXPECT_TRUE(empty->jobs.empty());
}

} // namespace
} // namespace larkspan::desktop::daemon_jobs
