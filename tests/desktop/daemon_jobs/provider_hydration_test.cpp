/*
 * Checks the provider hydration operations from a single row up to the whole command. The mapper
 * tests turn one job row into the desktop's result with no daemon at all. The get, retry and
 * replay tests script the fake daemon, then look at both what the page receives and which requests
 * were sent. A retry first reads the job with a GET and posts only if its kind fits, so those
 * tests route both. Replay is a single POST, whose reply must agree with the mode asked for.
 */
#include "daemon_fixture.hpp"

#include <larkspan/desktop/daemon_jobs/provider_hydration.hpp>

namespace larkspan::desktop::daemon_jobs {
namespace {

using larkspan::desktop::k_redacted_text;
using test::DaemonWorkspace;
using test::job_row;
using test::k_secret_text;
using test::with;
using zorvel::json::Json;

constexpr const char* k_unsafe_row =
    "daemon provider hydration job response included unsafe fields; refusing to display it in "
    "desktop";
constexpr const char* k_unexpected_kind =
    "daemon provider hydration job response had an unexpected job kind";

// Sends the row through text first, so its numbers have the types they would have off the wire. An
// error from reading and one from mapping both come back as the failure, and a test tells them
// apart by their text. The root is a plain name here, as the mapper is given the row and needs no
// folder.
zorvel::Result<DesktopProviderHydrationJobResult> map(const Json& row) {
    const auto read = read_daemon_job_row(test::as_read(row));
    if (!read)
        return zorvel::fail(read.error());
    return desktop_provider_hydration_job_result("/ws", *read, true);
}

struct MapperCase {
    std::string name;
    Json row;
    bool refused;
};

// The tests further down use the same suite name with plain TEST. They don't clash, because the
// parameterized ones run under the `DaemonJobs/` prefix.
class ProviderHydrationMapper : public ::testing::TestWithParam<MapperCase> {};

TEST_P(ProviderHydrationMapper, refuses_disclosures_and_secret_looking_texts_only) {
    const auto mapped = map(GetParam().row);
    if (GetParam().refused) {
        ASSERT_FALSE(mapped);
        // The whole sentence is compared, so a refusal that quoted the offending value would fail
        // here.
        EXPECT_EQ(mapped.error().text(), k_unsafe_row);
    } else {
        EXPECT_TRUE(mapped) << mapped.error().text();
    }
}

// The upper-case `LQ_SESS_` row shows that the token prefix is matched in any case, and the nested
// ones that `result` is searched to its full depth. Two rows mark the limits of the screen:
// `result_returned` may be true, and a secret in `progress_detail` does not refuse the row. The
// next test shows why that is bearable: neither reaches the output.
INSTANTIATE_TEST_SUITE_P(
    DaemonJobs,
    ProviderHydrationMapper,
    ::testing::Values(
        MapperCase{"replay_request", with(job_row(1), "replay_request_returned", true), true},
        MapperCase{"secret_values", with(job_row(1), "secret_values_returned", true), true},
        MapperCase{
            "subject_token", with(job_row(1), "subject", std::string("path:") + "LQ_SESS_x"), true},
        MapperCase{"status_token", with(job_row(1), "status", k_secret_text), true},
        MapperCase{"error_token", with(job_row(1), "error", k_secret_text), true},
        MapperCase{"result_flag_deep",
                   with(job_row(1),
                        "result",
                        Json::parse(R"({"a":{"b":[{"token_path_returned":true}]}})")),
                   true},
        MapperCase{"result_flag_in_another_case",
                   with(job_row(1), "result", Json::parse(R"({"a":{"Token_Path_RETURNED":true}})")),
                   true},
        MapperCase{
            "result_plain", with(job_row(1), "result", Json::parse(R"({"files":3})")), false},
        MapperCase{"result_returned_not_refused", with(job_row(1), "result_returned", true), false},
        MapperCase{"progress_detail_not_screened",
                   with(job_row(1), "progress_detail", Json{{"note", k_secret_text}}),
                   false}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(ProviderHydrationMapper, derives_path_retry_and_availability_from_the_row) {
    // The row fills each source the mapper derives from, and leaves out `error` and `updated_at`
    // to show what happens without them.
    Json row = job_row(8, "failed");
    row["replay_available"] = true;
    row["subject"] = "path:  apps/web  ";
    row["result"] = Json{{"files", 2}};
    row["repair_actions"] = Json::array({"a", Json::object()});
    row["progress_detail"] = Json{{"step", k_secret_text}};
    row["result_returned"] = true;
    const auto job = map(row);
    ASSERT_TRUE(job);
    // The path is trimmed on both sides while the subject keeps its spaces, so the two must not be
    // used for each other.
    EXPECT_EQ(job->path, "apps/web");
    EXPECT_EQ(job->subject, "path:  apps/web  ");
    EXPECT_TRUE(job->retry_available);
    EXPECT_TRUE(job->result_available);
    EXPECT_FALSE(job->error_available);
    // The row has no `updated_at`, so the time of creation stands in for it.
    EXPECT_EQ(job->updated_at, 1700000000);
    // The actions are counted and not read: a string and an empty object make 2.
    EXPECT_EQ(job->repair_action_count, 2u);
    const std::string text = zorvel::json::dump_compact(to_json(*job));
    // The secret in `progress_detail` was accepted on the way in, so this is the check that it is
    // left out on the way out.
    EXPECT_EQ(text.find("lq_sess"), std::string::npos);
    // The row said `result_returned` is true, yet the output says false, since the result itself
    // is not passed on. The searched text spans three neighbouring members, so it also depends on
    // the order in which `to_json` writes them.
    EXPECT_NE(
        text.find(
            R"("result_returned":false,"error_returned":false,"replay_request_returned":false)"),
        std::string::npos);

    // A retry needs both a status from this set and `replay_available`. The status is compared
    // exactly: another case, a trailing space or the spelling "cancelled" turns the retry off.
    for (const char* status : {"failed", "canceled", "interrupted"})
        EXPECT_TRUE(map(with(with(job_row(1), "status", status), "replay_available", true))
                        ->retry_available);
    for (const char* status : {"Failed", "failed ", "cancelled", "succeeded"})
        EXPECT_FALSE(map(with(with(job_row(1), "status", status), "replay_available", true))
                         ->retry_available);
    // A failed job whose row says nothing about replay can't be retried.
    EXPECT_FALSE(map(job_row(1, "failed"))->retry_available);
}

TEST(ProviderHydrationMapper, takes_the_path_only_from_a_clean_path_subject) {
    const std::string long_rest(200, 'a');
    const std::string exact(160, 'b');
    // Only the lower-case prefix `path:` with no space before the colon counts. The rest is
    // trimmed, and if nothing remains there is no path, which differs from an empty one.
    EXPECT_EQ(desktop_provider_hydration_job_path(std::string("path: rel/dir ")), "rel/dir");
    EXPECT_EQ(desktop_provider_hydration_job_path(std::string("path:   ")), std::nullopt);
    EXPECT_EQ(desktop_provider_hydration_job_path(std::string("Path:x")), std::nullopt);
    EXPECT_EQ(desktop_provider_hydration_job_path(std::string("path :x")), std::nullopt);
    EXPECT_EQ(desktop_provider_hydration_job_path(std::nullopt), std::nullopt);
    // The limit is 160 characters: 200 are cut to the first 160 plus an ellipsis, while exactly
    // 160 stay as they are.
    EXPECT_EQ(desktop_provider_hydration_job_path("path:" + long_rest),
              std::string(160, 'a') + "…");
    EXPECT_EQ(desktop_provider_hydration_job_path("path:" + exact), exact);
}

TEST(ProviderHydrationJobs, get_sends_the_token_only_when_required_and_checks_the_kind) {
    DaemonWorkspace open;
    // Id 0 is a valid job and must not be taken for a missing argument.
    open.reply("GET", "/jobs/0", job_row(0));
    const Json job = open.ok("get_provider_hydration_job", {{"jobId", 0}});
    EXPECT_EQ(job["daemon_auth_used"], false);
    EXPECT_EQ(job["job_id"], 0);
    EXPECT_EQ(open.daemon.requests().at(0).headers.count("authorization"), 0u);

    DaemonWorkspace locked("tok-123");
    // The kind is known only once the reply is in, so the request has already gone out with its
    // token when the job is refused. That is why the header can be checked after an error.
    locked.reply("GET", "/jobs/42", job_row(42, "running", "cloud.remote_command.execute"));
    EXPECT_EQ(locked.error("get_provider_hydration_job", {{"jobId", 42}}), k_unexpected_kind);
    EXPECT_EQ(locked.daemon.requests().at(0).headers.at("authorization"), "Bearer tok-123");
    locked.reply("GET", "/jobs/42", job_row(42));
    EXPECT_EQ(locked.ok("get_provider_hydration_job", {{"jobId", 42}})["daemon_auth_used"], true);
}

TEST(ProviderHydrationJobs, token_failures_reach_the_page_as_our_own_refusal) {
    DaemonWorkspace ws("tok");
    // The endpoint record stays and still calls for a token, so removing the file must end in a
    // refusal. Falling back to a request without a token would show up in the daemon's list of
    // requests.
    std::filesystem::remove(ws.root() / ".zorvel" / "state" / "daemon-token");
    EXPECT_EQ(ws.error("list_provider_hydration_jobs"),
              "the daemon token file could not be read; cannot list provider hydration "
              "jobs");
    EXPECT_TRUE(ws.daemon.requests().empty());
}

// `source` and the id inside `job` are set apart: the first must repeat the job that was asked
// for, the second is the new job the retry made.
Json retry_reply(std::uint64_t source, Json job) {
    return {{"source_job_id", source},
            {"retried", true},
            {"job", std::move(job)},
            {"replay_request_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

TEST(ProviderHydrationRetry, needs_confirmation_and_a_provider_job_before_anything_is_sent) {
    // This folder has no endpoint record. Getting the confirmation error and not a missing daemon
    // shows that confirmation is checked before the daemon is looked up.
    zorvel::test::TempDir nowhere;
    const auto unconfirmed = retry_provider_hydration_job_for_root(nowhere.path(), 42, false);
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error().text(),
              "confirmed approval is required before retrying a provider hydration job");

    DaemonWorkspace ws;
    ws.reply("GET", "/jobs/42", job_row(42, "failed", "cloud.direct_transfer.provider_run"));
    // The POST is routed although it must not be sent, so a retry that slipped through would be
    // answered and then caught by the loop below.
    ws.reply("POST", "/jobs/42/retry", retry_reply(42, job_row(43, "queued")));
    EXPECT_EQ(ws.error("retry_provider_hydration_job", {{"jobId", 42}, {"confirmed", true}}),
              k_unexpected_kind);
    for (const auto& request : ws.daemon.requests())
        EXPECT_EQ(request.method, "GET") << "a retry of another kind was sent";
}

TEST(ProviderHydrationRetry, posts_the_retry_and_screens_the_reply) {
    DaemonWorkspace ws;
    ws.reply("GET", "/jobs/42", with(job_row(42, "failed"), "replay_available", true));
    ws.reply("POST", "/jobs/42/retry", retry_reply(42, job_row(43, "queued")));
    const Json retried =
        ws.ok("retry_provider_hydration_job", {{"jobId", 42}, {"confirmed", true}});
    EXPECT_EQ(retried["source_job_id"], 42);
    EXPECT_EQ(retried["job"]["job_id"], 43);
    EXPECT_EQ(retried["daemon_auth_used"], false);
    const auto requests = ws.daemon.requests();
    // The lookup comes first and the retry second, which is why the POST is at index 1. The list
    // is taken here, before the cases below add more requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/jobs/42/retry");
    EXPECT_EQ(requests[1].body, "");

    const std::string mismatched =
        "daemon provider hydration retry response included unsafe or mismatched "
        "fields; refusing to display it in desktop";
    // The daemon answers for job 41 when 42 was asked for, so the reply is refused although each
    // of its members is well formed.
    ws.reply("POST", "/jobs/42/retry", retry_reply(41, job_row(43)));
    EXPECT_EQ(ws.error("retry_provider_hydration_job", {{"jobId", 42}, {"confirmed", true}}),
              mismatched);
    // Flags are true both on the reply and on the job inside it. The expected text is the general
    // one for unsafe fields, without "or mismatched", so that screen comes before the comparison
    // with the request.
    ws.reply("POST",
             "/jobs/42/retry",
             with(retry_reply(42, with(job_row(43), "secret_values_returned", true)),
                  "replay_request_returned",
                  true));
    EXPECT_EQ(ws.error("retry_provider_hydration_job", {{"jobId", 42}, {"confirmed", true}}),
              "daemon provider hydration job retry response included unsafe fields; refusing to "
              "display it in desktop");
    // An answer of not retried is a valid outcome and is passed on to the page.
    ws.reply("POST", "/jobs/42/retry", with(retry_reply(42, job_row(43)), "retried", false));
    EXPECT_EQ(
        ws.ok("retry_provider_hydration_job", {{"jobId", 42}, {"confirmed", true}})["retried"],
        false);
    // A missing `retried` is not read as false: the reply counts as unreadable, so the page is
    // never told of an outcome the daemon did not state.
    Json no_retried = retry_reply(42, job_row(43));
    no_retried.erase("retried");
    ws.reply("POST", "/jobs/42/retry", no_retried);
    EXPECT_EQ(ws.error("retry_provider_hydration_job", {{"jobId", 42}, {"confirmed", true}}),
              "daemon provider hydration job retry reply could not be read: zorveld did not send "
              "the JSON this app expects");
    // The fixture sends the reason "Status" with this code, but the message says "Not Found", so
    // the words come from the code and not from the daemon's status line. The GET still succeeds,
    // so the failure is the retry's own.
    ws.reply("POST", "/jobs/42/retry", Json::object(), 404);
    EXPECT_EQ(ws.error("retry_provider_hydration_job", {{"jobId", 42}, {"confirmed", true}}),
              "daemon provider hydration job retry request failed with status "
              "404 Not Found");
}

// `apply` sets four members together: a preview has `dry_run` true, the other two flags false and
// 0 replayed, while an applied run has the reverse and 2 replayed. The other counts are fixed and
// don't follow the entries passed in.
Json replay_reply(bool apply, Json entries) {
    return {{"dry_run", !apply},
            {"apply", apply},
            {"confirm", apply},
            {"requested_limit", 10},
            {"effective_limit", 10},
            {"candidate_count", 3},
            {"replayable_count", 2},
            {"replayed_count", apply ? 2 : 0},
            {"blocked_count", 1},
            {"truncated", false},
            {"entries", std::move(entries)},
            {"replay_request_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

// Without a job the member is left out altogether, not set to null.
Json replay_entry(std::uint64_t source, std::optional<Json> job = std::nullopt) {
    Json entry = {{"source_job_id", source},
                  {"source_status", "interrupted"},
                  {"action", "replay"},
                  {"replayable", true},
                  {"replay_request_returned", false},
                  {"file_contents_returned", false},
                  {"secret_values_returned", false}};
    if (job)
        entry["job"] = *job;
    return entry;
}

TEST(ProviderHydrationReplay, sends_the_clamped_limit_and_applies_only_when_confirmed) {
    DaemonWorkspace ws;
    const std::string path = "/jobs/provider-hydration-replay";
    // Asking to apply without confirmation fails before anything is sent, as the empty request
    // list shows.
    EXPECT_EQ(ws.error("replay_provider_hydration_jobs", {{"apply", true}, {"confirmed", false}}),
              "invalid command: confirmed approval is required before replaying interrupted "
              "provider hydration jobs");
    EXPECT_TRUE(ws.daemon.requests().empty());

    ws.reply("POST", path, replay_reply(false, Json::array({replay_entry(4)})));
    // Null here means that the argument is left out, which gives the default of 10. The others
    // show the bounds of 1 and 50.
    for (const auto& [limit, sent] : {std::pair{Json(nullptr), "10"},
                                      std::pair{Json(0), "1"},
                                      std::pair{Json(50), "50"},
                                      std::pair{Json(51), "50"}}) {
        // `confirmed` is true although nothing is applied. The target still holds only the limit,
        // so confirmation by itself never turns a preview into a real run.
        Json args = {{"apply", false}, {"confirmed", true}};
        if (!limit.is_null())
            args["limit"] = limit;
        ws.ok("replay_provider_hydration_jobs", args);
        EXPECT_EQ(ws.daemon.requests().back().target, path + "?limit=" + sent);
    }

    ws.reply(
        "POST",
        path,
        replay_reply(true, Json::array({replay_entry(4, job_row(12, "queued")), replay_entry(5)})));
    const Json applied =
        ws.ok("replay_provider_hydration_jobs", {{"apply", true}, {"confirmed", true}});
    EXPECT_EQ(ws.daemon.requests().back().target, path + "?limit=10&apply=true&confirm=true");
    // The number of entries is counted from those returned, not taken from the daemon's counts,
    // which say 3 candidates. An entry without a job gets an explicit null, so the page finds the
    // member either way.
    EXPECT_EQ(applied["returned_entry_count"], 2);
    EXPECT_EQ(applied["entries"][0]["job"]["job_id"], 12);
    EXPECT_TRUE(applied["entries"][1]["job"].is_null());
}

TEST(ProviderHydrationReplay, refuses_mismatched_replies_and_unsafe_entries) {
    DaemonWorkspace ws;
    const std::string path = "/jobs/provider-hydration-replay";
    // Asks for a preview each time, so a reply is judged against `apply` and `confirm` both being
    // false.
    auto preview = [&](const Json& reply) {
        ws.reply("POST", path, reply);
        const auto result =
            replay_provider_hydration_jobs_for_root(ws.root(), false, false, std::nullopt);
        return result ? std::string("accepted") : result.error().text();
    };
    const std::string mismatch =
        "daemon provider hydration replay response included unsafe or mismatched fields; refusing "
        "to display it in desktop";
    const std::string unsafe_entry =
        "daemon provider hydration replay entry included unsafe fields; refusing to display it in "
        "desktop";
    // An empty preview is accepted as it stands, so each refusal below comes from the one thing
    // changed in it.
    EXPECT_EQ(preview(replay_reply(false, Json::array())), "accepted");
    EXPECT_EQ(preview(with(replay_reply(false, Json::array()), "confirm", true)), mismatch);
    EXPECT_EQ(preview(with(replay_reply(false, Json::array()), "dry_run", false)), mismatch);
    // Neither the entry nor its job holds a flag or a secret. It is refused because a preview must
    // not have started a job; the same shape is accepted in an applied run.
    EXPECT_EQ(preview(replay_reply(false, Json::array({replay_entry(1, job_row(2))}))),
              unsafe_entry);
    EXPECT_EQ(
        preview(replay_reply(false, Json::array({with(replay_entry(1), "error", k_secret_text)}))),
        unsafe_entry);
    EXPECT_EQ(
        preview(replay_reply(false, Json::array({with(replay_entry(1), "action", k_secret_text)}))),
        unsafe_entry);
    Json no_truncated = replay_reply(false, Json::array());
    no_truncated.erase("truncated");
    EXPECT_EQ(preview(no_truncated),
              "daemon provider hydration restart replay reply could not be read: zorveld did not "
              "send the JSON this app expects");

    ws.reply("POST",
             path,
             replay_reply(false, Json::array({with(replay_entry(1), "error", "disk full")})));
    const auto harmless =
        replay_provider_hydration_jobs_for_root(ws.root(), false, false, std::nullopt);
    ASSERT_TRUE(harmless);
    // An ordinary error doesn't refuse the entry, but the page learns only that there is one. Its
    // text must not appear in the output.
    EXPECT_TRUE(harmless->entries.at(0).error_available);
    EXPECT_EQ(zorvel::json::dump_compact(to_json(*harmless)).find("disk full"), std::string::npos);

    // A job inside an applied entry goes through the same kind check as a single job, and one
    // wrong kind fails the whole replay.
    ws.reply("POST",
             path,
             replay_reply(true,
                          Json::array({replay_entry(
                              1, job_row(2, "queued", "cloud.remote_command.execute"))})));
    const auto other_kind =
        replay_provider_hydration_jobs_for_root(ws.root(), true, true, std::nullopt);
    ASSERT_FALSE(other_kind);
    EXPECT_EQ(other_kind.error().text(),
              "daemon provider hydration job response had an unexpected job kind");
}

} // namespace
} // namespace larkspan::desktop::daemon_jobs
