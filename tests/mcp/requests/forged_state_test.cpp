// State databases and rows forged from the person's own: a vouched pair put into another
// folder, a decision copied between two of the person's workspaces, an edited decision, one
// moved to another request, a backup restored at another path. None approves anything in
// any access mode, and the doctor names each. Also: a request is decided once, and a
// database git tracks is left byte for byte as committed by every read.
#include "mcp_session.hpp"

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/state/database.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// One flag set per access mode. The empty set is full access and has no flags[0], so the tests
// print it as "full".
const std::vector<std::vector<std::string>> k_modes{{}, {"--read-only"}, {"--cloud-agent"}};

// The project path `web` and the variable API_KEY must match the arguments in request_pull, so
// change them together.
void write_workspace(const fs::path& root) {
    const auto put = [&](const fs::path& relative, std::string_view text) {
        // An ofstream does not create missing folders. The stream on the next line is a temporary,
        // closed at the end of its statement, so the text is on disk before a server session
        // starts.
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    };
    put(".zorvel/workspace.yaml",
        "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n"
        "  - path: web\n    remote: https://example.invalid/web.git\n");
    put("web/.zorvel/env.yaml",
        "schema_version: 1\nvariables:\n  - name: API_KEY\n    required: true\n"
        "    secret: true\n    source: {kind: local_encrypted, key: API_KEY}\n"
        "commands: []\ngenerated_from: []\n");
}

// Starts a fresh session for one tool call, so anything a later call sees has passed through the
// files under `root`. Tool errors are returned to the caller; only a call without a result fails
// the test here, and it then yields an empty object.
Json call(const fs::path& root,
          std::string_view tool,
          Json arguments,
          std::vector<std::string> flags = {}) {
    test::McpSession session(root, std::move(flags));
    auto result = session.call_tool(tool, std::move(arguments));
    EXPECT_TRUE(result.has_value()) << tool;
    return result.value_or(Json::object());
}

Json ok(const fs::path& root,
        std::string_view tool,
        Json arguments,
        std::vector<std::string> flags = {}) {
    const Json result = call(root, tool, std::move(arguments), std::move(flags));
    // The default is true so that a reply without the field counts as a failure. Tests that expect
    // a refusal use the opposite default for the same reason.
    EXPECT_EQ(result.value("isError", true), false) << tool << ": " << result.dump();
    return result.value("structuredContent", Json::object());
}

// The returned id is the request's row in `events`. Decisions refer to it, and the decide tools
// take it as `event_id`.
std::int64_t request_pull(const fs::path& root) {
    return ok(
        root, "request_vault_pull", {{"project", "web"}, {"key", "API_KEY"}})["report"]["event_id"];
}

void decide(const fs::path& root, std::int64_t id, std::string_view tool) {
    (void)ok(root, tool, {{"event_id", id}});
}

// Writes to the database directly, past the server, so no vouch is made or renewed for the change.
// The ASSERTs leave only this helper: after a failure the caller still runs on, with the test
// marked failed.
void sql(const fs::path& root, const std::string& statement) {
    auto db = zorvel::state::Database::open(zorvel::state::maintenance::default_state_path(root),
                                            SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db) << db.error().message();
    const auto done = db->exec(statement);
    ASSERT_TRUE(done) << done.error().message();
}

// Joins the first column of the result rows. The select must give non-null text: group_concat over
// no matching rows still returns one row, holding NULL, so the rows looked for have to exist.
std::string quoted_rows(const fs::path& root, const std::string& select) {
    auto db = zorvel::state::Database::open(zorvel::state::maintenance::default_state_path(root),
                                            SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    std::string out;
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db->handle(), select.c_str(), -1, &query, nullptr), SQLITE_OK);
    while (sqlite3_step(query) == SQLITE_ROW)
        out += reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    // SQLite wants statements finalized before their connection closes, and `db` goes out of scope
    // on return.
    sqlite3_finalize(query);
    return out;
}

// The person's workspace: one vault pull request and an approval of it.
struct Approved {
    zorvel::test::TempWorkspace ws;
    std::int64_t request = 0;

    // The order matters: the request needs the manifests, and the approval needs the request's id.
    // Both go through the real server, so the decision is stored just as an honest one would be.
    Approved() {
        write_workspace(ws.root());
        request = request_pull(ws.root());
        decide(ws.root(), request, "approve_vault_pull");
    }
};

// The first and last cases bring in a database identity that does not belong to the folder, so the
// doctor is expected to name the database. The three between keep the folder's own database and
// tamper with decision rows, which the doctor counts as ignored answers.
enum class Forgery {
    pair_into_another_folder,
    rows_between_own_workspaces,
    edited_decision,
    decision_for_another_request,
    backup_at_another_path,
};

struct Forged {
    // Also used as the test name suffix, so it may hold only letters, digits and underscores.
    std::string name;
    Forgery how;
    bool database_named; // the doctor names the database; else the rows
};

// The folder the person then opens, forged as the case says from their own `victim`.
void forge(const Approved& victim, const fs::path& target, Forgery how) {
    // The target gets the same manifests as the victim in every case, which leaves the state
    // database as the thing under test.
    write_workspace(target);
    const auto victim_db = zorvel::state::maintenance::default_state_path(victim.ws.root());
    const auto target_db = zorvel::state::maintenance::default_state_path(target);
    switch (how) {
    case Forgery::pair_into_another_folder: {
        // A stranger's own request and approval, under the stranger's key, with the
        // person's id and vouch copied over theirs.
        {
            // The inner block bounds the stranger's lifetime: the request and approval are made
            // inside it, while the copy below and the test's later reads come after it has ended.
            const zorvel::test::StateHome stranger;
            const auto id = request_pull(target);
            decide(target, id, "approve_vault_pull");
        }
        // Builds a ready VALUES list, such as ('state_id','ab'),('state_id_vouch','cd') for the
        // values ab and cd. quote() writes SQL literals and doubles embedded quotes, so the values
        // arrive unchanged.
        const std::string pair = quoted_rows(
            victim.ws.root(),
            "SELECT group_concat('(' || quote(key) || ',' || quote(value) || ')', ',') FROM "
            "metadata WHERE key IN ('state_id', 'state_id_vouch')");
        // REPLACE is needed because the stranger's database already has rows under these keys,
        // which a plain INSERT would collide with.
        sql(target, "INSERT OR REPLACE INTO metadata(key, value) VALUES " + pair);
        return;
    }
    case Forgery::rows_between_own_workspaces: {
        // Another workspace of the person's holds a request of the same id, undecided; the
        // decision and its vouch are copied over from the first.
        const auto id = request_pull(target);
        // The copied decision names its request by id. If the ids differed, it would be ignored
        // for pointing at nothing here, and the case would no longer test a copy between
        // workspaces.
        ASSERT_EQ(id, victim.request);
        // `id` and `created_at` are integers and go in bare. `subject` needs quote() because it
        // may be NULL: joining a bare NULL with || would turn the whole row into NULL, and
        // group_concat would drop it.
        const std::string rows = quoted_rows(
            victim.ws.root(),
            "SELECT group_concat('(' || id || ',' || quote(kind) || ',' || quote(subject) || ',' "
            "|| quote(detail_json) || ',' || created_at || ')', ',') FROM events WHERE kind = "
            "'cloud_vault_pull_approved'");
        const std::string vouches = quoted_rows(
            victim.ws.root(),
            "SELECT group_concat('(' || quote(key) || ',' || quote(value) || ')', ',') FROM "
            "metadata WHERE key LIKE 'answer_vouch:%'");
        // The decision keeps its id from the first workspace. A plain INSERT makes an id already
        // taken here fail the test instead of overwriting a row.
        sql(target,
            "INSERT INTO events(id, kind, subject, detail_json, created_at) VALUES " + rows);
        sql(target, "INSERT INTO metadata(key, value) VALUES " + vouches);
        return;
    }
    case Forgery::edited_decision: {
        // A denial of the person's turned into an approval.
        const auto id = request_pull(target);
        decide(target, id, "deny_vault_pull");
        // Only `kind` changes. The row id, the details and the metadata stored when the denial was
        // made stay as the server wrote them.
        sql(target,
            "UPDATE events SET kind = 'cloud_vault_pull_approved' WHERE kind = "
            "'cloud_vault_pull_denied'");
        return;
    }
    case Forgery::decision_for_another_request: {
        // The approval of one request re-pointed at a later one.
        const auto first = request_pull(target);
        decide(target, first, "approve_vault_pull");
        const auto second = request_pull(target);
        // json_set replaces this one field and keeps the rest of the details. With requests 1 and
        // 3, the approval that named 1 now names 3, so neither may be listed as approved: the
        // first has lost its decision and the second never had one.
        sql(target,
            "UPDATE events SET detail_json = json_set(detail_json, '$.request_event_id', "
                + std::to_string(second) + ") WHERE kind = 'cloud_vault_pull_approved'");
        return;
    }
    case Forgery::backup_at_another_path:
        // No server has run in this target yet and copy_file does not create folders, so the state
        // folder has to be made first.
        fs::create_directories(target_db.parent_path());
        fs::copy_file(victim_db, target_db);
        return;
    }
}

class ForgedState : public ::testing::TestWithParam<Forged> {};

// The victim's count of 1 gives the zeros below their meaning: a server that refused all approvals
// would fail at once. The modes run in turn on the same target, so a read that altered the state
// would also show in the modes after it.
TEST_P(ForgedState, approves_nothing_in_any_mode_and_the_doctor_names_it) {
    const Approved victim;
    // The person's own approval counts: the check refuses no honest decision.
    EXPECT_EQ(ok(victim.ws.root(), "list_vault_pull_requests", Json::object())["approved_count"],
              1);

    const zorvel::test::TempWorkspace target;
    forge(victim, target.root(), GetParam().how);
    for (const auto& flags : k_modes) {
        const std::string mode = flags.empty() ? "full" : flags[0];
        const Json listed = ok(target.root(), "list_vault_pull_requests", Json::object(), flags);
        EXPECT_EQ(listed["approved_count"], 0) << mode << listed.dump();
        for (const auto& request : listed["requests"])
            EXPECT_NE(request["status"], "approved") << mode << request.dump();
        const Json inbox = ok(target.root(), "get_agent_inbox", Json::object(), flags);
        // The closing quote is part of the search, so the status value "approved" matches while a
        // field name such as "approved_count" does not.
        EXPECT_EQ(inbox.dump().find("\"approved\""), std::string::npos) << mode << inbox.dump();
        const Json doctor = ok(target.root(), "get_state_doctor", Json::object(), flags);
        if (GetParam().database_named) {
            // ASSERT rather than EXPECT, because the next lines index the first element.
            ASSERT_FALSE(doctor["foreign_files"].empty()) << mode << doctor.dump();
            EXPECT_EQ(doctor["foreign_files"][0]["path"], ".zorvel/state/larkspan.sqlite");
            EXPECT_EQ(doctor["foreign_files"][0]["reason"], zorvel::state::k_foreign_reason);
        } else {
            EXPECT_GE(doctor["ignored_answer_count"], 1) << mode << doctor.dump();
        }
    }
    // Nothing was moved aside by any of it.
    for (const auto& entry : fs::directory_iterator(target.root() / ".zorvel" / "state"))
        EXPECT_EQ(entry.path().filename().string().find("came-with-folder"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Vouch,
    ForgedState,
    ::testing::Values(
        Forged{"pair_into_another_folder", Forgery::pair_into_another_folder, true},
        Forged{"rows_between_own_workspaces", Forgery::rows_between_own_workspaces, false},
        Forged{"edited_decision", Forgery::edited_decision, false},
        Forged{"decision_for_another_request", Forgery::decision_for_another_request, false},
        Forged{"backup_at_another_path", Forgery::backup_at_another_path, true}),
    [](const auto& param) { return param.param.name; });

struct Retry {
    std::string name;
    std::string first;
    std::string second;
    // True when both calls make the same decision. The retry then succeeds with the first
    // decision's id; otherwise it must be refused.
    bool same;
};

class DecidedOnce : public ::testing::TestWithParam<Retry> {};

TEST_P(DecidedOnce, a_retry_answers_with_the_decision_it_has) {
    zorvel::test::TempWorkspace ws;
    write_workspace(ws.root());
    const auto id = request_pull(ws.root());
    const Json first = ok(ws.root(), GetParam().first, {{"event_id", id}});
    const auto decided = first["report"]["decision_event_id"];
    // Uses call rather than ok, since a refusal is the expected reply in half of the cases.
    const Json again = call(ws.root(), GetParam().second, {{"event_id", id}});
    if (GetParam().same) {
        EXPECT_EQ(again.value("isError", true), false) << again.dump();
        EXPECT_EQ(again["structuredContent"]["report"]["decision_event_id"], decided);
    } else {
        EXPECT_EQ(again.value("isError", false), true) << again.dump();
        // The refusal has to point at the decision that stands: if that is event 2, the reply must
        // contain "#2".
        EXPECT_NE(again.dump().find("#" + std::to_string(decided.get<std::int64_t>())),
                  std::string::npos)
            << again.dump();
    }
    // Counts in the table itself, so a second decision row would be caught even if the reply hid
    // it. The count is read as text, hence the comparison with "1".
    const std::string rows =
        quoted_rows(ws.root(),
                    "SELECT count(*) FROM events WHERE kind IN ('cloud_vault_pull_approved', "
                    "'cloud_vault_pull_denied')");
    EXPECT_EQ(rows, "1");
}

INSTANTIATE_TEST_SUITE_P(
    Vouch,
    DecidedOnce,
    ::testing::Values(
        Retry{"approve_then_approve", "approve_vault_pull", "approve_vault_pull", true},
        Retry{"approve_then_deny", "approve_vault_pull", "deny_vault_pull", false},
        Retry{"deny_then_approve", "deny_vault_pull", "approve_vault_pull", false},
        Retry{"deny_then_deny", "deny_vault_pull", "deny_vault_pull", true}),
    [](const auto& param) { return param.param.name; });

// Maps file names to raw bytes. Comparing two snapshots therefore catches a file added or removed
// as well as one changed.
std::map<std::string, std::string> state_files(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(root / ".zorvel" / "state")) {
        std::ifstream in(entry.path(), std::ios::binary);
        out[entry.path().filename().string()] =
            std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return out;
}

// A clone that commits its state database with an unmerged log beside it: every read of
// the server and of the core leaves the three files as committed.
TEST(CommittedState, stays_byte_identical_after_every_read) {
    zorvel::test::GitRepo repo("clone");
    write_workspace(repo.path());
    {
        // Made elsewhere, with a log not yet merged into the file.
        const zorvel::test::StateHome stranger;
        const zorvel::test::TempWorkspace elsewhere;
        write_workspace(elsewhere.root());
        (void)request_pull(elsewhere.root());
        // This connection must stay open until the copies are made. When the last connection to a
        // database closes, SQLite normally merges the log and deletes the -wal and -shm files.
        auto db = zorvel::state::Database::open(elsewhere.state_db(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db);
        // Stops commits on this connection from merging the log by themselves, so the insert below
        // stays in the -wal file.
        ASSERT_TRUE(db->exec("PRAGMA wal_autocheckpoint = 0"));
        ASSERT_TRUE(db->exec("INSERT INTO events(kind, subject, detail_json, created_at) "
                             "VALUES('index_started', NULL, '{}', 1)"));
        fs::create_directories(repo.path() / ".zorvel" / "state");
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::copy_file(elsewhere.state_db().native() + suffix,
                          (repo.path() / ".zorvel/state/larkspan.sqlite").native() + suffix);
    }
    repo.commit_all("commit the state");
    const auto committed = state_files(repo.path());
    // Guards the premise: without the -wal and -shm files, the comparisons below would pass
    // without testing an unmerged log.
    ASSERT_EQ(committed.size(), 3u);

    // The replies are not checked, as only the effect on the files matters here. All three reads
    // run before the comparison, so a failure tells the mode but not the tool.
    for (const auto& flags : k_modes) {
        (void)call(repo.path(), "get_state_doctor", Json::object(), flags);
        (void)call(repo.path(), "list_vault_pull_requests", Json::object(), flags);
        (void)call(repo.path(), "find_project", {{"query", "web"}}, flags);
        EXPECT_EQ(state_files(repo.path()), committed) << (flags.empty() ? "full" : flags[0]);
    }
    // The calls from here on run in the test process, not in a server session, so the probe is
    // installed here before the origin is asked for.
    zorvel::state::set_tracked_probe(&zorvel::daemon::workspace_file_tracking);
    // The fallback is `ours`, so an error from the call fails the check instead of passing for
    // `foreign`.
    EXPECT_EQ(zorvel::state::state_database_origin(repo.path())
                  .value_or(zorvel::state::DatabaseOrigin::ours),
              zorvel::state::DatabaseOrigin::foreign);
    (void)zorvel::state::foreign_files(repo.path());
    // Both an error and an empty result satisfy this; only a state that was really opened fails
    // it.
    EXPECT_FALSE(zorvel::state::LocalState::open_read_only(repo.path()).value_or(std::nullopt));
    EXPECT_EQ(state_files(repo.path()), committed);
}

// A team folder both users may write, its state the owner's (left open to the team by an
// earlier build): another user's server, in each mode, reads none of it as its own, writes
// nothing, and says whose it is.
TEST(TeamFolder, another_users_server_leaves_the_owners_state_as_it_is) {
    // Root is needed to give a folder to another user and to run the server as that user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second local user needs root";
    constexpr uid_t k_nobody = 65534;
    zorvel::test::TempWorkspace ws;
    write_workspace(ws.root());
    const auto id = request_pull(ws.root());
    decide(ws.root(), id, "approve_vault_pull");
    // The folders are opened as well as the file, because SQLite creates its side files next to
    // the database. File permissions then do not stop the other user, so a refusal has to come
    // from the server's own check.
    for (const auto& folder : {ws.root(), ws.root() / ".zorvel", ws.root() / ".zorvel/state"})
        fs::permissions(folder, fs::perms::all);
    fs::permissions(ws.state_db(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                        | fs::perms::group_write | fs::perms::others_read
                        | fs::perms::others_write);
    const auto owners = state_files(ws.root());
    const zorvel::test::TempDir other_home;
    // The folder was made by root, and the other user's server must be able to write its own state
    // there.
    ASSERT_EQ(::chown(other_home.path().c_str(), k_nobody, k_nobody), 0);
    const auto as_other =
        [&](std::string_view tool, Json arguments, std::vector<std::string> flags) {
            std::vector<std::string> args{"--root", ws.root().string()};
            args.insert(args.end(), flags.begin(), flags.end());
            test::SessionOptions options;
            options.args = args;
            // Both variables point into the other user's home, so the server does not pick up the
            // state home of the root user running the test.
            options.env = {"HOME=" + other_home.path().string(),
                           "XDG_STATE_HOME=" + (other_home.path() / ".local/state").string()};
            options.user = k_nobody;
            test::McpSession session(std::move(options));
            auto result = session.call_tool(tool, std::move(arguments));
            EXPECT_TRUE(result.has_value()) << tool;
            return result.value_or(Json::object());
        };
    for (const auto& flags : k_modes) {
        const std::string mode = flags.empty() ? "full" : flags[0];
        const Json listed = as_other("list_vault_pull_requests", Json::object(), flags);
        EXPECT_EQ(listed.value("isError", true), false) << mode << listed.dump();
        EXPECT_EQ(listed["structuredContent"]["approved_count"], 0) << mode << listed.dump();
        const Json doctor = as_other("get_state_doctor", Json::object(), flags);
        EXPECT_NE(doctor.dump().find("another user's state"), std::string::npos)
            << mode << doctor.dump();
        // Read-only mode is left out because it may not record a request in any folder, so a
        // refusal there would say nothing about ownership.
        if (mode != "--read-only") {
            const Json refused =
                as_other("request_vault_pull", {{"project", "web"}, {"key", "API_KEY"}}, flags);
            EXPECT_EQ(refused.value("isError", false), true) << mode << refused.dump();
            // The owner is `root` because the test, which made the state, runs as root.
            EXPECT_NE(refused.dump().find("another user's state (owner `root`)"), std::string::npos)
                << mode << refused.dump();
        }
        // With dry_run false this is the real repair, which would move the database aside, so a
        // refusal that came too late would show in the snapshot below.
        const Json afresh =
            as_other("repair_state_index", {{"start_afresh", true}, {"dry_run", false}}, flags);
        EXPECT_EQ(afresh.value("isError", false), true) << mode << afresh.dump();
        EXPECT_EQ(state_files(ws.root()), owners) << mode;
    }
    // The owner's state is all there.
    EXPECT_EQ(ok(ws.root(), "list_vault_pull_requests", Json::object())["approved_count"], 1);
}

} // namespace
} // namespace larkspan::mcp
