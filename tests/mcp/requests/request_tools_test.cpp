/*
 * Drives the server's project hydration tools against a temporary workspace and checks their JSON
 * reports, the recorded events and the files on disk. A request is filed first, then approved or
 * denied, and an approved one is fulfilled by cloning; the event id returned at filing ties the
 * steps together. The fixture's helpers open a new session for every call, so a later step sees an
 * earlier one through what is kept under the workspace root. The refusal table starts from a
 * workspace without state and checks that a refused call creates neither state nor a clone.
 */
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// A workspace whose manifest lists one project, `web`, cloned from a local bare remote.
class RequestTools : public ::testing::Test {
protected:
    // The order matters: the commit exists before the bare remote is added, origin must exist
    // before git can change its URL, and the push comes last so that the bare repository holds the
    // README.md that a fulfilled request clones.
    void SetUp() override {
        source_.write("README.md", "hello\n");
        source_.commit_all("first");
        const auto bare = source_.add_bare_remote();
        url_ = "file://" + bare.string();
        ws_.write(".zorvel/workspace.yaml",
                  "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n"
                  "  - path: web\n    remote: "
                      + url_ + "\n");
        source_.git({"remote", "set-url", "origin", url_});
        source_.push();
    }

    // Starts a session for this one call, with the flags choosing the server's mode. When no reply
    // comes back the check fails, and the caller gets an empty object, whose absent isError then
    // fails the check in report or error as well.
    Json call(std::string_view tool, Json arguments, std::vector<std::string> flags = {}) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        return result.value_or(Json::object());
    }

    // Runs a tool in the default mode and returns its structured content. EXPECT is used because a
    // gtest ASSERT can only stand in a function returning void, so a failed call is reported with
    // its text and the test carries on.
    Json report(std::string_view tool, Json arguments = Json::object()) {
        auto result = call(tool, std::move(arguments));
        EXPECT_EQ(result["isError"], false) << test::result_text(result);
        return result["structuredContent"];
    }

    // The counterpart of report: it requires isError to be true and returns the message, which
    // tests compare word for word.
    std::string error(std::string_view tool, Json arguments, std::vector<std::string> flags = {}) {
        auto result = call(tool, std::move(arguments), std::move(flags));
        EXPECT_EQ(result["isError"], true);
        return test::result_text(result);
    }

    // Reads the kinds of the recorded events from the state itself, not through a tool, so a test
    // can check what was really written. State that cannot be opened and state that does not exist
    // both give an empty list. The limit of 100 is far above what a test here records. value_or
    // returns by value, so the vector lives as long as the loop over it.
    std::vector<std::string> event_kinds() {
        auto state = zorvel::state::LocalState::open_read_only(ws_.root());
        std::vector<std::string> kinds;
        if (!state || !*state)
            return kinds;
        for (const auto& event :
             (*state)->events_after(0, 100).value_or(std::vector<zorvel::state::StateEvent>{}))
            kinds.push_back(event.kind);
        return kinds;
    }

    // gtest builds a new fixture object for each test, so the repository, the workspace and its
    // recorded state are not shared between tests.
    zorvel::test::GitRepo source_{"source"};
    zorvel::test::TempWorkspace ws_;
    std::string url_;
};

// Follows one request from filing to fulfilment and then tries to fulfil it again. Each stage
// reuses the id from the first, so the steps cannot be reordered.
TEST_F(RequestTools, FilesListsApprovesAndFulfilsOneRequest) {
    // The reason is given with a space at either end and must come back trimmed, while
    // requested_by stays null because the call names no requester.
    const Json filed =
        report("request_project_hydration", {{"path", "web"}, {"reason", " needs a build "}});
    EXPECT_EQ(filed["repo"]["reason"], "needs a build");
    EXPECT_EQ(filed["repo"]["requested_by"], nullptr);
    // Filing only records the wish: nothing is cloned yet, and the log holds a single event.
    EXPECT_EQ(filed["hydration_performed"], false);
    const auto id = filed["repo"]["event_id"].get<std::int64_t>();
    EXPECT_EQ(event_kinds(), (std::vector<std::string>{"project_hydration_requested"}));

    const Json pending = report("list_project_hydration_requests", {{"status", "pending"}});
    ASSERT_EQ(pending["requests"].size(), 1U);
    EXPECT_EQ(pending["requests"][0]["id"], id);
    EXPECT_EQ(pending["requests"][0]["surface"], "mcp");
    EXPECT_EQ(pending["pending_count"], 1);

    // The inbox offers the pending request as an action to decide, under event_id, where the list
    // calls the same number id. No limit is passed, so 20 here and 500 in the summary are the
    // tools' defaults.
    const Json inbox = report("get_agent_inbox");
    EXPECT_EQ(inbox["pending_count"], 1);
    ASSERT_EQ(inbox["approval_actions"].size(), 1U);
    EXPECT_EQ(inbox["approval_actions"][0]["event_id"], id);
    EXPECT_EQ(inbox["limit"], 20);
    const Json summary = report("get_agent_summary");
    EXPECT_EQ(summary["latest_project_hydration_request_id"], id);
    EXPECT_EQ(summary["limit"], 500);
    // The same summary must be readable as a resource in read-only mode. A resource carries its
    // report as a JSON string inside contents, so it is parsed before its fields can be compared.
    test::McpSession session(ws_.root(), {"--read-only"});
    const auto resource =
        session.request("resources/read", Json{{"uri", "larkspan://workspace/agent-summary"}});
    ASSERT_TRUE(resource);
    auto text =
        zorvel::json::parse((*resource)["result"]["contents"][0]["text"].get<std::string>());
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["latest_project_hydration_request_id"], id);

    const Json approved = report("approve_project_hydration", {{"event_id", id}});
    EXPECT_EQ(approved["repo"]["status"], "approved");
    EXPECT_EQ(approved["repo"]["previous_status"], "pending");

    // Fulfilling is the step that clones, so the proof is a file from the source repository now
    // standing in the project directory, besides the flag in the report.
    const Json fulfilled = report("fulfill_project_hydration", {{"event_id", id}});
    EXPECT_EQ(fulfilled["hydration_performed"], true);
    EXPECT_EQ(fulfilled["repo"]["path"], "web");
    EXPECT_TRUE(fs::exists(ws_.root() / "web" / "README.md"));

    // Status and decision are separate: the status moves on to fulfilled while the decision stays
    // approved. The row also points to the event of the clone, which ties the request to what was
    // done for it.
    const Json listed = report("list_project_hydration_requests");
    ASSERT_EQ(listed["requests"].size(), 1U);
    EXPECT_EQ(listed["requests"][0]["status"], "fulfilled");
    EXPECT_EQ(report("get_agent_summary")["pending_count"], 0);
    EXPECT_EQ(listed["requests"][0]["decision"], "approved");
    EXPECT_EQ(listed["requests"][0]["hydrated_event_id"], fulfilled["repo"]["hydrated_event_id"]);
    // The clone is recorded before the fulfilment, and it is the clone's event id that the
    // fulfilled request refers to.
    EXPECT_EQ(event_kinds(),
              (std::vector<std::string>{"project_hydration_requested",
                                        "project_hydration_approved",
                                        "project_hydrated",
                                        "project_hydration_fulfilled"}));
    // The URL holds a path of the local machine. The whole reply text is searched, so a leak
    // through any field of the row would fail here.
    EXPECT_EQ(test::result_text(call("list_project_hydration_requests", Json::object())).find(url_),
              std::string::npos);

    // The message holds two ids, the request's and that of the event that fulfilled it, so the
    // expected text is built from the earlier reports and not from fixed numbers.
    EXPECT_EQ(error("fulfill_project_hydration", {{"event_id", id}}),
              "invalid command: project hydration request event #" + std::to_string(id)
                  + " was already fulfilled as event #"
                  + std::to_string(fulfilled["repo"]["fulfilled_event_id"].get<std::int64_t>()));
}

// A denial is final: the later attempt to fulfil is refused with a message naming the earlier
// decision, and no directory appears.
TEST_F(RequestTools, DeniedRequestIsNotFulfilled) {
    const auto id = report("request_project_hydration", {{"path", "web"}})["repo"]["event_id"]
                        .get<std::int64_t>();
    // This reason belongs to the denial; the request itself was filed without one.
    const Json denied = report("deny_project_hydration", {{"event_id", id}, {"reason", "not now"}});
    EXPECT_EQ(denied["repo"]["decision"], "denied");
    EXPECT_EQ(denied["repo"]["reason"], "not now");
    EXPECT_EQ(error("fulfill_project_hydration", {{"event_id", id}}),
              "invalid command: project hydration request event #" + std::to_string(id)
                  + " was denied, and a request is decided once: it cannot be fulfilled");
    EXPECT_FALSE(fs::exists(ws_.root() / "web"));
    // The filter is trimmed and lowercased before use, so " Denied " selects the denied row and is
    // echoed as "denied".
    const Json listed = report("list_project_hydration_requests", {{"status", " Denied "}});
    EXPECT_EQ(listed["status"], "denied");
    EXPECT_EQ(listed["request_count"], 1);
    // Two events only: the refused fulfilment leaves no trace in the log.
    EXPECT_EQ(
        event_kinds(),
        (std::vector<std::string>{"project_hydration_requested", "project_hydration_denied"}));
}

TEST_F(RequestTools, inbox_resources_show_a_pending_request) {
    // The checks below pick reports by position, 0 for the inbox, 1 for hydration requests and 2
    // for vault pull requests, so this order must be kept.
    const std::vector<std::string> uris{"larkspan://workspace/agent-inbox",
                                        "larkspan://workspace/hydration-requests",
                                        "larkspan://workspace/vault-pull-requests",
                                        "larkspan://workspace/daemon-jobs-summary"};
    // Reads all the resources in a new read-only session, so the second round runs on a server
    // started after the request was filed. A failed read adds an empty object, which keeps the
    // positions in step with the list of URIs.
    auto read_all = [&] {
        std::vector<Json> reports;
        test::McpSession session(ws_.root(), {"--read-only"});
        for (const auto& uri : uris) {
            const auto reply = session.request("resources/read", {{"uri", uri}});
            EXPECT_TRUE(reply && reply->contains("result")) << uri;
            reports.push_back(
                reply && reply->contains("result")
                    ? zorvel::json::parse(std::string((*reply)["result"]["contents"][0]["text"]))
                          .value()
                    : Json::object());
        }
        return reports;
    };
    // Without state every resource answers its empty report and nothing is created.
    for (const auto& report : read_all())
        EXPECT_TRUE(report.is_object());
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel" / "state"));

    report("request_project_hydration", {{"path", "web"}});
    const auto reports = read_all();
    // One filed request counts in the hydration list and not in the vault pull request list. The
    // inbox is only required to mention the project somewhere, so its whole dump is searched.
    EXPECT_EQ(reports[1]["request_count"], 1);
    EXPECT_EQ(reports[1]["requests"][0]["status"], "pending");
    EXPECT_EQ(reports[2]["request_count"], 0);
    EXPECT_NE(reports[0].dump().find("web"), std::string::npos);
    EXPECT_EQ(reports[1].dump().find(url_), std::string::npos);
}

// A person deciding a hydration reads where it fetches from in every inbox tool and
// resource, in every mode; the remote shows as the inbox shows remotes (a credential in it
// never), and an older row that bound none says so instead of saying nothing.
TEST_F(RequestTools, every_inbox_tool_shows_where_an_approval_fetches_from) {
    const std::string remote = "https://git.example.com/team/web.git";
    // Replaces the manifest from SetUp with two projects, the first with a branch. Requests are
    // filed and listed here but not fulfilled, so the remotes need not exist.
    ws_.write(".zorvel/workspace.yaml",
              "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n"
              "  - path: web\n    remote: "
                  + remote
                  + "\n    branch: main\n"
                    "  - path: api\n    remote: https://git.example.com/team/api.git\n");
    // This stays a Json value, so it can be compared directly with the ids in the rows below.
    const auto bound = report("request_project_hydration", {{"path", "web"}})["repo"]["event_id"];
    std::int64_t older = 0;
    {
        // Records a request straight into the state with nothing but a surface, since filing it
        // through the tool would bind the manifest's remote. The block closes this handle before
        // the sessions below open, and a failed write becomes 0, which the check after it rejects.
        auto state = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(state) << state.error().message();
        older = state->record_event("project_hydration_requested", "api", {{"surface", "mcp"}})
                    .value_or(0);
        ASSERT_GT(older, 0);
    }
    const std::string not_recorded = " (remote not recorded: an approval of it clones nothing, so "
                                     "ask for it again)";
    // Expects exactly the two requests, told apart by id so that their order does not matter. The
    // bound one shows its remote and branch; the other shows null for both and remote_recorded
    // false. An ASSERT failing in here leaves only the lambda, not the test, which is why each
    // message says where it was called from.
    auto expect_rows = [&](const Json& requests, const std::string& where) {
        ASSERT_EQ(requests.size(), 2U) << where;
        for (const auto& row : requests) {
            const bool is_bound = row["id"] == bound;
            EXPECT_EQ(row["remote"], is_bound ? Json(remote) : Json(nullptr)) << where;
            EXPECT_EQ(row["remote_recorded"], is_bound) << where;
            EXPECT_EQ(row["branch"], is_bound ? Json("main") : Json(nullptr)) << where;
        }
    };
    // Runs the same checks with no flag, in read-only mode and as a cloud agent. The first flag
    // serves as the mode's name in failure messages, and "full" stands for the empty list.
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, {"--read-only"}, {"--cloud-agent"}}) {
        const std::string mode = flags.empty() ? "full" : flags[0];
        test::McpSession session(ws_.root(), flags);
        auto listed = session.call_tool("list_project_hydration_requests", Json::object());
        ASSERT_TRUE(listed && (*listed)["isError"] == false) << mode;
        expect_rows((*listed)["structuredContent"]["requests"], mode + " list");

        auto inbox = session.call_tool("get_agent_inbox", Json::object());
        ASSERT_TRUE(inbox && (*inbox)["isError"] == false) << mode;
        const Json& content = (*inbox)["structuredContent"];
        expect_rows(content["project_hydration"]["requests"], mode + " inbox");
        ASSERT_EQ(content["approval_actions"].size(), 2U);
        for (const auto& action : content["approval_actions"]) {
            const bool is_bound = action["event_id"] == bound;
            EXPECT_EQ(action["remote"], is_bound ? Json(remote) : Json(nullptr)) << mode;
            const std::string id = std::to_string(action["event_id"].get<std::int64_t>());
            // The sentence differs only in its middle. With id 1 the bound request reads "review
            // project hydration request #1 for web from", then the remote in backticks, then "and
            // choose approve or deny"; for api the note that no remote was recorded takes the
            // place of the remote.
            EXPECT_EQ(action["action"],
                      "review project hydration request #" + id + " for "
                          + (is_bound ? "web from `" + remote + "`" : "api" + not_recorded)
                          + " and choose approve or deny")
                << mode;
        }
        for (const char* uri :
             {"larkspan://workspace/agent-inbox", "larkspan://workspace/hydration-requests"}) {
            const auto read = session.request("resources/read", {{"uri", uri}});
            ASSERT_TRUE(read && read->contains("result")) << uri;
            const auto text =
                zorvel::json::parse((*read)["result"]["contents"][0]["text"].get<std::string>());
            ASSERT_TRUE(text) << uri;
            // The inbox nests its rows under project_hydration while the requests resource has
            // them at the top, so the key that is present decides where to look.
            const Json& rows = text->contains("project_hydration")
                                   ? (*text)["project_hydration"]["requests"]
                                   : (*text)["requests"];
            expect_rows(rows, mode + " " + uri);
        }
    }
}

// One call that must be refused. The name becomes the gtest suffix, so it has to be unique and
// made of letters, digits and underscores.
struct RequestRefusalCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::vector<std::string> flags;
};

// RequestTools already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RequestToolRefusal : public RequestTools,
                           public ::testing::WithParamInterface<RequestRefusalCase> {};

// Only the refusal and its lack of effect are checked here. Even opening the state for writing
// would leave a directory behind and fail the case.
TEST_P(RequestToolRefusal, WritesNothing) {
    const auto& c = GetParam();
    auto result = call(c.tool, c.arguments, c.flags);
    EXPECT_EQ(result["isError"], true) << test::result_text(result);
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel" / "state"));
    EXPECT_FALSE(fs::exists(ws_.root() / "web"));
}

// Four cases try a writing tool in a mode that does not offer it. The rest run without flags and
// fail on their arguments: api is not in SetUp's manifest, the reason looks like a password, an id
// of 0 is under the minimum of 1, an id given as text is not converted, and a list cannot page in
// both directions at once.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    RequestToolRefusal,
    ::testing::Values(
        RequestRefusalCase{
            "request_read_only", "request_project_hydration", {{"path", "web"}}, {"--read-only"}},
        RequestRefusalCase{
            "approve_read_only", "approve_project_hydration", {{"event_id", 1}}, {"--read-only"}},
        RequestRefusalCase{
            "fulfill_read_only", "fulfill_project_hydration", {{"event_id", 1}}, {"--read-only"}},
        RequestRefusalCase{"fulfill_cloud_agent",
                    "fulfill_project_hydration",
                    {{"event_id", 1}},
                    {"--cloud-agent"}},
        RequestRefusalCase{"unregistered", "request_project_hydration", {{"path", "api"}}, {}},
        RequestRefusalCase{"secret_reason",
                    "request_project_hydration",
                    {{"path", "web"}, {"reason", "password=x"}},
                    {}},
        RequestRefusalCase{"approve_unknown", "approve_project_hydration", {{"event_id", 0}}, {}},
        RequestRefusalCase{"approve_text_id", "approve_project_hydration", {{"event_id", "1"}}, {}},
        RequestRefusalCase{"list_both_cursors",
                    "list_project_hydration_requests",
                    {{"before_id", 1}, {"after_id", 2}},
                    {}}),
    [](const auto& c) { return c.param.name; });

// A cloud agent may file a request, though the table above shows it may not fulfil one. The
// listing is read in the default mode, so the surface it shows is the one stored at filing and not
// that of the session reading it.
TEST_F(RequestTools, CloudAgentFilesARequestUnderItsOwnSurface) {
    auto filed = call("request_project_hydration", {{"path", "web"}}, {"--cloud-agent"});
    ASSERT_EQ(filed["isError"], false) << test::result_text(filed);
    const Json listed = report("list_project_hydration_requests");
    ASSERT_EQ(listed["requests"].size(), 1U);
    EXPECT_EQ(listed["requests"][0]["surface"], "mcp-cloud-agent");
    EXPECT_EQ(listed["requests"][0]["requested_by"], nullptr);
}

// Fixes the exact wording of refusals. Argument checks name the argument, while rules of the
// command itself carry the "invalid command:" prefix.
TEST_F(RequestTools, RefusalTextsNameTheProblem) {
    EXPECT_EQ(error("approve_project_hydration", {{"event_id", "1"}}),
              "argument `event_id` must be an integer");
    EXPECT_EQ(error("approve_project_hydration", {{"event_id", -3}}),
              "argument `event_id` must be at least 1");
    EXPECT_EQ(
        error("request_project_hydration", {{"path", "web"}, {"reason", std::string(257, 'x')}}),
        "invalid command: project hydration request reason is too long");
    // The refusals above created no state, so these reports also show the answer for a workspace
    // without any: a normal report with state_exists false, not an error.
    const Json jobs = report("get_daemon_jobs_summary");
    EXPECT_EQ(jobs["state_exists"], false);
    EXPECT_EQ(jobs["job_limit"], 500);
    EXPECT_EQ(report("get_git_prefetch_status")["state_exists"], false);
    const Json empty = report("list_project_hydration_requests", {{"limit", 1}});
    EXPECT_EQ(empty["state_exists"], false);
    EXPECT_EQ(empty["limit"], 1);
    // A limit of 1 was accepted just above and 0 is not, which fixes the lower edge. A fraction
    // such as 2.5 is refused and not rounded.
    EXPECT_EQ(error("list_project_hydration_requests", {{"limit", 0}}),
              "argument `limit` must be at least 1");
    EXPECT_EQ(error("list_vault_pull_requests", {{"limit", 2.5}}),
              "argument `limit` must be an integer");
    EXPECT_EQ(error("list_vault_pull_requests", {{"before_id", 1}, {"after_id", 2}}),
              "invalid command: cloud vault pull request inbox accepts either before_id or "
              "after_id, not both");
}

} // namespace
} // namespace larkspan::mcp
