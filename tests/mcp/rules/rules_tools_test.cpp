/*
 * Drives the rules, policy and snapshot tools through a client session on throwaway workspaces,
 * then checks both the JSON reply and what reached the disk. Replies pass mostly through
 * `content_of` and `error_of`, while stored events and skipped paths are read straight from the
 * state database, so a tool's answer is compared with a second view of the same data. Where a test
 * uses both modes, the read-only session runs first, because its checks that `.zorvel` is absent
 * can hold only until a full session writes state. The parameterized suites repeat one scenario
 * over broken policy records, stored and session-kept snapshots, and page sizes.
 */
#include "mcp_session.hpp"

#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// Binary mode keeps line endings as they are, so callers can compare whole files byte for byte. A
// file that cannot be opened gives an empty string, which then fails the comparison with the
// expected text.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The structured content of a successful call; fails the test on an error result.
Json content_of(test::McpSession& session, std::string_view tool, Json arguments = Json::object()) {
    auto result = session.call_tool(tool, std::move(arguments));
    EXPECT_TRUE(result) << tool;
    // EXPECT_TRUE records a failure but does not stop the helper, so this return keeps a failed
    // call from being dereferenced. The caller then gets a null value.
    if (!result)
        return nullptr;
    EXPECT_EQ((*result)["isError"], false) << tool << ": " << test::result_text(*result);
    return (*result)["structuredContent"];
}

// The counterpart of `content_of` for calls that must be refused: it expects `isError` to be true
// and hands back the message text, so that callers can match its wording.
std::string
error_of(test::McpSession& session, std::string_view tool, Json arguments = Json::object()) {
    auto result = session.call_tool(tool, std::move(arguments));
    EXPECT_TRUE(result) << tool;
    if (!result)
        return {};
    EXPECT_EQ((*result)["isError"], true) << tool;
    return test::result_text(*result);
}

// A database that is absent, one that cannot be opened and a failed query all give an empty list.
// A caller that expects an event therefore asserts the size before it indexes. At most 100 events
// are asked for.
std::vector<zorvel::state::StateEvent> events_of(const fs::path& root, std::string_view kind) {
    auto db = zorvel::state::LocalState::open_read_only(root);
    if (!db || !*db)
        return {};
    auto events = (*db)->events_of_kind(kind, 100);
    return events ? *events : std::vector<zorvel::state::StateEvent>{};
}

TEST(RulesTools, explain_rules_gives_decision_rule_and_warning) {
    zorvel::test::TempWorkspace ws;
    // This include rule is what later makes `dist/app.js` come back as `included` with the source
    // `zorvel_include`.
    ws.write(".zorvelinclude", "dist/\n");
    test::McpSession session(ws.root(), {"--read-only"});

    const Json blocked = content_of(session, "explain_rules", Json{{"path", "app/.env"}});
    EXPECT_EQ(blocked["decision"], "blocked");
    // The whole match object is compared, so an added, missing or renamed key fails the test as
    // well as a wrong value.
    EXPECT_EQ(blocked["matches"][0],
              (Json{{"decision", "blocked"},
                    {"pattern", ".env"},
                    {"reason", "Safety rule matched"},
                    {"source", "safety"}}));
    EXPECT_EQ(blocked["warnings"][0],
              "blocked paths are never exposed to sync or agents by default");

    const Json included = content_of(session, "explain_rules", Json{{"path", "dist/app.js"}});
    EXPECT_EQ(included["decision"], "included");
    EXPECT_EQ(included["matches"][0]["source"], "zorvel_include");

    // The safety pattern `.env` does not extend to `.env.example`. With no match at all, the
    // decision falls back to `synced`.
    const Json example = content_of(session, "explain_rules", Json{{"path", ".env.example"}});
    EXPECT_EQ(example["decision"], "synced");
    EXPECT_TRUE(example["matches"].empty());

    EXPECT_EQ(error_of(session, "explain_rules", Json{{"path", 3}}),
              "argument `path` must be a string");
    // The path enters `a`, goes back to the root with the first `..` and leaves the workspace with
    // the second, so it must be refused although it starts inside.
    EXPECT_NE(error_of(session, "explain_rules", Json{{"path", "a/../../etc/passwd"}})
                  .find("is outside workspace root"),
              std::string::npos);
    // Checked last, so it covers the successful and the refused calls above: none of them may
    // create the state folder in read-only mode.
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel"));
}

TEST(RulesTools, doctor_and_local_env_fix_in_full_and_read_only_modes) {
    zorvel::test::TempWorkspace ws;
    ws.write("web/.env.local", "X=1");

    {
        test::McpSession read_only(ws.root(), {"--read-only"});
        const Json doctor = content_of(read_only, "get_rules_doctor");
        // The flag is set if any issue has both the code and the path, so the test does not depend
        // on the order of the issues or on how many others are reported.
        bool gap = false;
        for (const Json& issue : doctor["doctor"]["issues"])
            gap = gap
                  || (issue["code"] == "local_env_missing_local_rule"
                      && issue["path"] == "web/.env.local");
        EXPECT_TRUE(gap);
        EXPECT_EQ(doctor["secret_values_returned"], false);

        // Called without arguments, this tool applies its fix, which read-only mode refuses. The
        // same call with `dry_run` set is let through below, because it only reports what it would
        // add.
        const std::string refused = error_of(read_only, "fix_local_env_rules");
        EXPECT_NE(refused.find("MCP read-only mode blocked `fix_local_env_rules`"),
                  std::string::npos)
            << refused;
        const Json preview = content_of(read_only, "fix_local_env_rules", Json{{"dry_run", true}});
        // The planned rule is the bare file name, not `web/.env.local`, the path on which the
        // doctor reported the gap.
        EXPECT_EQ(preview["fix"]["local_env_rules_added"], Json::array({".env.local"}));
        EXPECT_EQ(preview["fix"]["applied"], false);
        EXPECT_FALSE(fs::exists(ws.root() / ".zorvellocal"));
        EXPECT_FALSE(fs::exists(ws.root() / ".zorvel"));
    }

    // Opened only after the read-only block has closed its session and shown that nothing was
    // written. From here on the fix changes the workspace.
    test::McpSession full(ws.root(), {});
    const Json fixed = content_of(full, "fix_local_env_rules");
    EXPECT_EQ(fixed["fix"]["applied"], true);
    EXPECT_EQ(fixed["doctor"]["issues"].size(), 1U); // only the blocked secret path remains
    EXPECT_EQ(read(ws.root() / ".zorvellocal"),
              "# Local-only Larkspan rules for this machine.\nlocal:.env.local\n");
    const auto events = events_of(ws.root(), "rules_local_env_repair_requested");
    // ASSERT rather than EXPECT, because the next lines index the first event and must not run on
    // an empty list.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, ".zorvellocal");
    EXPECT_NE(events[0].detail_json.find("\"added_count\":1"), std::string::npos);

    // Narrowing the doctor to `web` keeps the one remaining issue, so that issue belongs to this
    // folder.
    const Json scoped = content_of(full, "get_rules_doctor", Json{{"path", "web"}});
    EXPECT_EQ(scoped["doctor"]["issues"].size(), 1U);
    // `web/../web` would resolve to a folder inside the workspace, yet it is refused: the `..` in
    // the spelling is enough, wherever the path ends up.
    EXPECT_NE(error_of(full, "get_rules_doctor", Json{{"path", "web/../web"}})
                  .find("outside workspace root"),
              std::string::npos);
}

TEST(RulesTools, a_drifted_cloud_policy_is_reported_and_repaired) {
    zorvel::test::TempWorkspace ws;
    // The recorded policy asks for `*.bak` and `cache/`, while the local ignore file written below
    // holds only `*.bak`. The drift is therefore exactly one rule, `cache/`, and the repair must
    // report one appended rule.
    ws.write_settings("cloud-policy.yaml",
                      "schema_version: 1\n"
                      "workspace_id: ws-1\n"
                      "policy_version: v2\n"
                      "revision_id: r2\n"
                      "rule_count: 2\n"
                      "zorvellocal_synced: false\n"
                      "files:\n"
                      "  - file: .zorvelignore\n"
                      "    synced_rules: ['*.bak', 'cache/']\n"
                      "policy_revisions: []\n"
                      "file_contents_materialized: false\n"
                      "secret_values_materialized: false\n");
    ws.write(".zorvelignore", "*.bak\n");
    test::McpSession session(ws.root(), {});

    const Json status = content_of(session, "get_policy_status");
    EXPECT_EQ(status["overview"]["drifted"], true);
    EXPECT_EQ(status["files"][0]["missing_rules"], Json::array({"cache/"}));
    EXPECT_EQ(status["next_actions"].size(), 2U);

    // Without arguments this tool only previews, unlike `fix_local_env_rules`, which applies by
    // default. The real repair needs an explicit `dry_run` of false.
    const Json preview = content_of(session, "repair_policy");
    EXPECT_EQ(preview["dry_run"], true);
    EXPECT_EQ(preview["files_planned"], Json::array({".zorvelignore"}));
    // A preview leaves no audit event, so the single event found after the repair must come from
    // the repair itself.
    EXPECT_TRUE(events_of(ws.root(), "cloud_policy_repair_requested").empty());

    const Json repaired = content_of(session, "repair_policy", Json{{"dry_run", false}});
    EXPECT_EQ(repaired["rules_appended"], 1);
    EXPECT_EQ(repaired["overview_after"]["drifted"], false);
    // The repair appends below the existing line instead of rewriting the file, and marks its
    // addition with a comment line.
    EXPECT_EQ(read(ws.root() / ".zorvelignore"),
              "*.bak\n# Added by Larkspan local cloud policy repair\ncache/\n");
    const auto events = events_of(ws.root(), "cloud_policy_repair_requested");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, ".zorvel/local/cloud-policy.yaml");
    // The event must not carry the text of the rule that was added; `npos` here means that
    // `cache/` does not occur in the stored detail.
    EXPECT_EQ(events[0].detail_json.find("cache/"), std::string::npos);

    EXPECT_EQ(content_of(session, "get_policy_status")["next_actions"],
              Json::array({"Cloud policy is in sync with local Zorvel Rules."}));
}

// The name does double duty: it selects the setup branch in the test body and becomes the suffix
// of the generated test name. It must match the strings compared there and use only letters,
// digits and underscores.
struct RecordPlace {
    std::string name;
    std::string because; // "" when nothing is there
};

class PolicyRecordPlaces : public testing::TestWithParam<RecordPlace> {};

// A policy record whose place holds something unreadable is never "no policy": every policy
// tool fails with why.
TEST_P(PolicyRecordPlaces, only_what_is_not_there_reads_as_no_policy) {
    zorvel::test::TempWorkspace ws;
    ws.write("README.md", "x\n");
    const fs::path local = ws.root() / ".zorvel" / "local";
    fs::create_directories(local);
    const std::string& name = GetParam().name;
    if (name == "local_folder_is_a_file") {
        // The folder created above has to go first, since a regular file cannot be written at a
        // path that a directory occupies.
        fs::remove_all(local);
        ws.write(".zorvel/local", "not a folder\n");
    } else if (name == "folder_in_its_place") {
        fs::create_directories(local / "cloud-policy.yaml");
    } else if (name == "fifo_in_its_place") {
        // A blocking open of a FIFO for reading waits until a writer appears, and none ever does
        // here. A tool that opened the record without first looking at its type would hang instead
        // of reporting an error.
        ASSERT_EQ(::mkfifo((local / "cloud-policy.yaml").c_str(), 0600), 0);
    } else if (name == "rule_file_links_to_nowhere") {
        // The target is never created, so the link dangles. It stands in place of a rule file, not
        // of the policy record, which is absent in this case.
        fs::create_symlink(ws.root() / "nowhere", ws.root() / ".zorvelignore");
    }
    test::McpSession session(ws.root(), {});
    for (const char* tool : {"get_policy_status", "repair_policy"}) {
        auto result = session.call_tool(tool, Json::object());
        ASSERT_TRUE(result) << tool;
        const std::string text = test::result_text(*result);
        // An empty reason marks the case with no record at all, the one case here where both tools
        // are required to succeed.
        if (GetParam().because.empty()) {
            EXPECT_EQ((*result)["isError"], false) << tool << ": " << text;
            continue;
        }
        // A rule file that cannot be read is only read once the policy names it.
        if (name == "rule_file_links_to_nowhere")
            continue;
        EXPECT_EQ((*result)["isError"], true) << tool << ": " << text;
        EXPECT_NE(text.find(GetParam().because), std::string::npos) << tool << ": " << text;
    }
    if (name == "rule_file_links_to_nowhere") {
        // `explain_rules` consults the rule files even without a policy, so this is the call that
        // runs into the dangling link and must name it.
        const std::string refused = error_of(session, "explain_rules", Json{{"path", "a.txt"}});
        EXPECT_NE(refused.find("symbolic link"), std::string::npos) << refused;
    }
}

INSTANTIATE_TEST_SUITE_P(Places,
                         PolicyRecordPlaces,
                         testing::Values(RecordPlace{"nothing_there", ""},
                                         // The tool gate's own record fails closed first.
                                         RecordPlace{"local_folder_is_a_file", "cannot be read"},
                                         RecordPlace{"folder_in_its_place", "not a regular file"},
                                         RecordPlace{"fifo_in_its_place", "not a regular file"},
                                         RecordPlace{"rule_file_links_to_nowhere",
                                                     "symbolic link"}),
                         [](const auto& c) { return c.param.name; });

TEST(RulesTools, a_snapshot_is_created_stored_and_read_back) {
    zorvel::test::TempWorkspace ws;
    // Of these four files two are listed and two are skipped. The listed ones hold 13 and 2 bytes,
    // which gives the `total_bytes` of 15 in the event at the end.
    ws.write("src/main.rs", "fn main() {}\n");
    ws.write("README.md", "hi");
    ws.write(".env", "SECRET=1");
    ws.write("node_modules/x/index.js", "x");

    {
        test::McpSession read_only(ws.root(), {"--read-only"});
        // Storing is the default, so a plain call is refused in read-only mode, and the message
        // must tell the client which argument makes it work.
        EXPECT_NE(error_of(read_only, "create_snapshot").find("pass `persist: false`"),
                  std::string::npos);
        const Json transient = content_of(read_only, "create_snapshot", Json{{"persist", false}});
        EXPECT_EQ(transient["persisted"], false);
        EXPECT_EQ(transient["entries"].size(), 2U);
        EXPECT_FALSE(fs::exists(ws.root() / ".zorvel"));
        const Json no_list = content_of(read_only, "list_snapshots");
        // With no state database the list is an empty `items` array, not an error, and asking for
        // one snapshot by id is answered as not found.
        EXPECT_EQ(no_list, (Json{{"items", Json::array()}}));
        EXPECT_EQ(error_of(read_only, "get_snapshot", Json{{"snapshot_id", "nope"}}),
                  "snapshot `nope` was not found");
    }

    test::McpSession session(ws.root(), {});
    const Json created = content_of(session, "create_snapshot");
    EXPECT_EQ(created["persisted"], true);
    EXPECT_EQ(created["skipped_paths_returned"], false);
    const Json& snap = created["snapshot"];
    EXPECT_EQ(snap["file_count"], 2);
    EXPECT_EQ(snap["skipped_count"], 2);
    // Entries come in path order, in which an uppercase `R` sorts before a lowercase `s`.
    EXPECT_EQ(created["entries"][0]["path"], "README.md");
    EXPECT_EQ(created["entries"][1]["path"], "src/main.rs");
    const std::string id = snap["snapshot_id"];

    const Json stored = content_of(session, "get_snapshot", Json{{"snapshot_id", id}});
    EXPECT_EQ(stored["snapshot"], snap);
    EXPECT_EQ(stored["entries"], created["entries"]);
    EXPECT_EQ(stored["skipped_count"], 2);

    const Json listed = content_of(session, "list_snapshots", Json{{"limit", 10}});
    ASSERT_EQ(listed["items"].size(), 1U);
    EXPECT_EQ(listed["items"][0], snap);

    // The skipped paths are stored with their reasons though the tools never return them.
    auto db = zorvel::state::LocalState::open_read_only(ws.root());
    // Two layers are checked: the open may fail, or it may succeed and find no database. Only when
    // both hold can `**db` be used below.
    ASSERT_TRUE(db && *db);
    auto report = zorvel::snapshot::get_snapshot(**db, id);
    ASSERT_TRUE(report && *report);
    // `node_modules` is skipped as one folder, so it counts once and the file inside it is not
    // listed. Together with `.env` that makes two.
    ASSERT_EQ((*report)->skipped.size(), 2U);
    EXPECT_EQ((*report)->skipped[0].path, ".env");
    EXPECT_EQ((*report)->skipped[0].reason, "Safety rule matched");
    EXPECT_EQ((*report)->skipped[1].path, "node_modules");
    const auto events = events_of(ws.root(), "snapshot_created");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, id);
    EXPECT_EQ(events[0].detail_json, R"({"file_count":2,"skipped_count":2,"total_bytes":15})");
}

// Builds the three lines of a pointer file. The letter is repeated 64 times, the length of a
// SHA-256 in hex, so callers must pass a hex digit and can use different letters to get different
// pointers.
std::string lfs_pointer(std::string_view size, char oid) {
    return "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, oid)
           + "\nsize " + std::string(size) + "\n";
}

class SnapshotLfs : public testing::TestWithParam<bool> {};

// A git-lfs pointer in a real repository is listed as the pointer the snapshot hashed, with
// the size it stands for, whatever the file became since (another pointer, gone); a plain
// file that became a pointer since stays plain. Stored and session-kept snapshots alike.
TEST_P(SnapshotLfs, lists_the_mark_the_snapshot_recorded_not_the_file_now) {
    const bool persist = GetParam();
    zorvel::test::TempWorkspace ws;
    // The repository sits in a subfolder of the workspace, so each path it holds appears in the
    // snapshot with `data/` in front.
    const zorvel::test::GitRepo repo(zorvel::test::GitRepo::InDirectory{ws.root() / "data"});
    repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    repo.write("models/big.bin", lfs_pointer("154000000", 'a'));
    repo.write("models/gone.bin", lfs_pointer("42", 'b'));
    repo.write("src/main.rs", "fn main() {}\n");
    repo.commit_all("data");

    // Mode and persistence go together: a stored snapshot needs a full session, while the other
    // case runs read-only. The same session must serve both calls, as an unstored snapshot lives
    // only there.
    test::McpSession session(
        ws.root(), persist ? std::vector<std::string>{} : std::vector<std::string>{"--read-only"});
    const Json created = content_of(session, "create_snapshot", Json{{"persist", persist}});
    ASSERT_TRUE(created.is_object());
    // These changes must come after the snapshot. If the tool looked at the files again, `big.bin`
    // would show size 7, `gone.bin` would be missing and `main.rs` would turn into a pointer.
    repo.write("models/big.bin", lfs_pointer("7", 'c'));
    fs::remove(repo.path() / "models" / "gone.bin");
    repo.write("src/main.rs", lfs_pointer("9", 'd'));

    const Json listed = content_of(
        session, "get_snapshot", Json{{"snapshot_id", created["snapshot"]["snapshot_id"]}});
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["entries"], created["entries"]);
    std::map<std::string, Json> by_path;
    for (const Json& entry : listed["entries"])
        by_path[entry["path"].get<std::string>()] = entry;
    // The four are `.gitattributes`, the two `.bin` files and `main.rs`; nothing from `.git` is
    // listed. The count is asserted first because `operator[]` on the map would quietly insert a
    // null for a missing path.
    ASSERT_EQ(by_path.size(), 4U);
    EXPECT_EQ(by_path["data/models/big.bin"]["state"], "pointer");
    EXPECT_EQ(by_path["data/models/big.bin"]["lfs_size"], 154000000U);
    EXPECT_EQ(by_path["data/models/gone.bin"]["state"], "pointer");
    EXPECT_EQ(by_path["data/models/gone.bin"]["lfs_size"], 42U);
    // For plain files the two keys are left out altogether, not set to null or zero.
    for (const char* plain : {"data/src/main.rs", "data/.gitattributes"}) {
        EXPECT_FALSE(by_path[plain].contains("state")) << plain;
        EXPECT_FALSE(by_path[plain].contains("lfs_size")) << plain;
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, SnapshotLfs, testing::Values(true, false), [](const auto& c) {
    return c.param ? "stored" : "kept_by_a_read_only_session";
});

// The bytes of the state database with its write-ahead log.
std::uintmax_t state_bytes(const zorvel::test::TempWorkspace& ws) {
    std::uintmax_t total = 0;
    // Recent writes may still sit in the log, so measuring the database file alone could miss
    // growth.
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        const auto size = fs::file_size(ws.state_db().string() + suffix, ec);
        // On an error `file_size` returns the largest possible value, so a missing file must be
        // counted as zero rather than added.
        total += ec ? 0 : size;
    }
    return total;
}

struct PagingCase {
    std::string name;
    bool persist;
    Json limit; // null: pages as large as the reply bound carries
};

// Lets GoogleTest print the case by name instead of dumping the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const PagingCase& c) {
    return out << c.name;
}

class SnapshotPaging : public testing::TestWithParam<PagingCase> {};

// A large snapshot paged to its end: walked once (a file removed after the first page is
// still in it), stored once (one row, one event, the database grown by the first call
// alone), or kept by the session without a database; every entry exactly once, in path
// order, and the last page not truncated.
TEST_P(SnapshotPaging, reads_one_walk_to_its_end) {
    const auto& c = GetParam();
    constexpr std::size_t k_files = 60000;
    zorvel::test::TempWorkspace ws;
    // Spreads the files over 600 folders of 100; file 12345, for example, becomes
    // `pkg-123/m-45.ts`.
    for (std::size_t i = 0; i < k_files; ++i)
        ws.write("pkg-" + std::to_string(i / 100) + "/m-" + std::to_string(i % 100) + ".ts", "x");
    test::McpSession session(ws.root(),
                             c.persist ? std::vector<std::string>{}
                                       : std::vector<std::string>{"--read-only"});
    Json arguments{{"persist", c.persist}};
    // A null limit is left out of the arguments instead of being sent as null, so the server picks
    // the page size itself.
    if (!c.limit.is_null())
        arguments["limit"] = c.limit;
    Json page = content_of(session, "create_snapshot", arguments);
    ASSERT_TRUE(page.is_object());
    // A copy, because `page` is overwritten in the loop and each later page must still show this
    // same header.
    const Json header = page["snapshot"];
    EXPECT_EQ(header["file_count"], k_files);
    EXPECT_EQ(page["next_page_tool"], "get_snapshot");
    // Measured after the first call and before any page is fetched, so the comparison at the end
    // shows whether paging wrote anything.
    const std::uintmax_t stored = state_bytes(ws);
    // A second walk would find 59999 files and miss this one, which is also the first path in
    // order.
    fs::remove(ws.root() / "pkg-0" / "m-0.ts");

    std::vector<std::string> paths;
    std::size_t pages = 0;
    for (;;) {
        ++pages;
        EXPECT_EQ(page["snapshot"], header);
        EXPECT_EQ(page["entries_total"], k_files);
        EXPECT_EQ(page["entries_returned"], page["entries"].size());
        for (const auto& entry : page["entries"])
            paths.push_back(entry["path"]);
        if (!page.contains("next_offset"))
            break;
        EXPECT_EQ(page["entries_truncated"], true);
        // The next offset must equal the number of entries collected so far, so pages neither
        // overlap nor leave gaps. With full pages of 5000 it runs 5000, 10000 and so on, and the
        // twelfth page is the last.
        EXPECT_EQ(page["next_offset"], paths.size());
        Json next{{"snapshot_id", header["snapshot_id"]}, {"offset", page["next_offset"]}};
        if (!c.limit.is_null())
            next["limit"] = c.limit;
        page = content_of(session, "get_snapshot", next);
        ASSERT_TRUE(page.is_object());
    }
    EXPECT_EQ(page["entries_truncated"], false);
    // At least three pages are needed for a middle page, one that both starts at an offset and is
    // itself truncated.
    EXPECT_GT(pages, 2U);
    EXPECT_EQ(paths.size(), k_files);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    // In a sorted list equal paths are neighbours, so finding no equal pair proves that each path
    // occurs once.
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(paths.front(), "pkg-0/m-0.ts");
    if (c.persist) {
        EXPECT_EQ(content_of(session, "list_snapshots")["items"].size(), 1U);
        EXPECT_EQ(events_of(ws.root(), "snapshot_created").size(), 1U);
        EXPECT_EQ(state_bytes(ws), stored);
    } else {
        EXPECT_FALSE(fs::exists(ws.root() / ".zorvel"));
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots,
                         SnapshotPaging,
                         testing::Values(PagingCase{"stored_in_pages_of_5000", true, 5000},
                                         PagingCase{"kept_by_a_read_only_session", false, nullptr}),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
