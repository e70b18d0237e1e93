#include "mcp_session.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/swift_server.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

class VfsTools : public ::testing::Test {
protected:
    Json call(std::string_view tool, Json arguments) {
        test::McpSession session(ws_.root(), {});
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        return result.value_or(Json::object());
    }

    Json report(std::string_view tool, Json arguments) {
        auto result = call(tool, std::move(arguments));
        EXPECT_EQ(result["isError"], false) << test::result_text(result);
        return result["structuredContent"];
    }

    std::string refusal(std::string_view tool, Json arguments) {
        auto result = call(tool, std::move(arguments));
        EXPECT_EQ(result["isError"], true) << test::result_text(result);
        return test::result_text(result);
    }

    // Announces `path` in the snapshot manifest and stores its bytes in the local provider.
    void announce_local(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string text = "entries:\n";
        for (const auto& [path, body] : files) {
            ws_.write(zorvel::objects::localfs_object_path("default", path), body);
            text += "  - {path: '" + path + "', size: " + std::to_string(body.size())
                    + ", sha256: " + zorvel::sha256_hex(body) + "}\n";
        }
        ws_.write(".zorvel/cloud-snapshot.yaml", text);
    }

    zorvel::test::TempWorkspace ws_;
};

TEST_F(VfsTools, stat_list_and_materialize_show_real_files_beside_placeholders) {
    announce_local({{"docs/a.md", "alpha"}, {"b.txt", "twelve bytes"}});
    ws_.write("real.txt", "here");
    const auto caps = report("get_vfs_capabilities", Json::object());
    EXPECT_EQ(caps["provider"], "real_directory");
    EXPECT_EQ(caps["materialize_downloads_content"], false);

    const auto root = report("stat_path", Json::object());
    EXPECT_EQ(root["path"], ".");
    EXPECT_EQ(root["entry"]["is_dir"], true);
    EXPECT_TRUE(report("stat_path", Json{{"path", "nowhere"}})["entry"].is_null());

    const auto listed = report("list_path", Json::object());
    std::vector<std::string> names;
    for (const auto& e : listed["entries"])
        names.push_back(e["path"].get<std::string>() + ":" + e["state"].get<std::string>());
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  ".zorvel:hydrated", "b.txt:skeleton", "docs:skeleton", "real.txt:hydrated"}));
    EXPECT_EQ(listed["entries"][1]["size"], 12);

    const auto materialized = report("materialize_path", Json{{"path", "b.txt"}});
    EXPECT_EQ(materialized["before"], "skeleton");
    EXPECT_EQ(materialized["hydration_plan"]["requires_download_lease"], true);
    EXPECT_FALSE(fs::exists(ws_.root() / "b.txt"));
    EXPECT_EQ(refusal("materialize_path", Json::object()), "missing `path` argument");
    EXPECT_NE(refusal("list_path", Json{{"path", "../x"}}).find("outside workspace root"),
              std::string::npos);
}

// Names that are not UTF-8 keep their own entries, shown escaped: three such files and a
// folder show as four, none of them merged into another or into a replacement character.
TEST_F(VfsTools, list_path_shows_each_name_that_is_not_utf8_as_its_own_entry) {
    for (const char* name : {"a\xFF.txt", "a\xFE.txt", "a\xEF\xBF\xBD.txt"})
        ws_.write(std::string("odd/") + name, "x");
    ws_.write("odd/d\xFF/inner.txt", "y");
    ws_.write("odd/plain.txt", "z");
    const auto listed = report("list_path", Json{{"path", "odd"}});
    std::vector<std::string> names;
    for (const auto& e : listed["entries"])
        names.push_back(e["path"].get<std::string>() + (e["is_dir"] == true ? "/" : ""));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"odd/a\\xFE.txt",
                                        "odd/a\\xFF.txt",
                                        "odd/a\xEF\xBF\xBD.txt",
                                        "odd/d\\xFF/",
                                        "odd/plain.txt"}));
}

TEST_F(VfsTools, a_consumed_or_revoked_lease_refuses_a_second_use) {
    announce_local({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    EXPECT_EQ(refusal("hydrate_path_from_localfs", Json{{"path", "a.txt"}}),
              "a.txt has no active hydration lease");

    const auto granted =
        report("request_hydration_lease", Json{{"path", "a.txt"}, {"ttl_seconds", -30}});
    const auto& lease = granted["lease"];
    EXPECT_EQ(lease["requested_by"], "mcp");
    EXPECT_EQ(lease["expires_at"].get<std::int64_t>() - lease["created_at"].get<std::int64_t>(),
              60);
    const auto hydrated = report("hydrate_path_from_localfs", Json{{"path", "a.txt"}});
    EXPECT_EQ(hydrated["materialize_before"]["before"], "skeleton");
    EXPECT_EQ(hydrated["materialize_after"]["after"], "hydrated");
    EXPECT_FALSE(hydrated["lease"]["consumed_at"].is_null());
    EXPECT_EQ(zorvel::files::read_file(ws_.root() / "a.txt").value(), "alpha");

    // Consumed: with the file gone again, the spent lease does not let it back in.
    fs::remove(ws_.root() / "a.txt");
    EXPECT_EQ(refusal("hydrate_path_from_localfs", Json{{"path", "a.txt"}}),
              "a.txt has no active hydration lease");
    EXPECT_EQ(report("revoke_hydration_lease", Json{{"id", lease["id"]}})["revoked"], false);

    // Revoked: refused the same way, and nothing is written.
    const auto second =
        report("request_hydration_lease", Json{{"path", "b.txt"}, {"session", "agent"}});
    EXPECT_EQ(report("revoke_hydration_lease", Json{{"id", second["lease"]["id"]}})["revoked"],
              true);
    EXPECT_EQ(report("revoke_hydration_lease", Json{{"id", second["lease"]["id"]}})["revoked"],
              false);
    EXPECT_EQ(refusal("hydrate_path_from_localfs", Json{{"path", "b.txt"}}),
              "b.txt has no active hydration lease");
    EXPECT_FALSE(fs::exists(ws_.root() / "b.txt"));

    // Session revocation compares the trimmed session it stored.
    report("request_hydration_lease", Json{{"path", "b.txt"}, {"session", " agent "}});
    const auto by_session = report("revoke_hydration_session_leases", Json{{"session", "agent  "}});
    EXPECT_EQ(by_session["revoked_count"], 1);
    EXPECT_EQ(refusal("revoke_hydration_session_leases", Json{{"session", "  "}}),
              "invalid command: hydration lease session must not be empty");
    EXPECT_TRUE(report("list_hydration_leases", Json::object())["leases"].empty());
    EXPECT_EQ(report("list_hydration_leases", Json{{"all", true}})["leases"].size(), 3U);
    ws_.write("real.txt", "on disk");
    EXPECT_EQ(refusal("request_hydration_lease", Json{{"path", "real.txt"}, {"session", "x"}}),
              "real.txt does not have a skeleton hydration plan");
    EXPECT_EQ(refusal("revoke_hydration_lease", Json::object()), "missing `id` argument");
    EXPECT_EQ(refusal("revoke_hydration_lease", Json{{"id", "1"}}),
              "argument `id` must be an integer");
}

// A hydration repeated after a lost reply or a kill finds the file in place as its plan
// says: both single-path tools answer that it is already hydrated, and lease or restore
// nothing. A file of the user's own at a planned path is not the plan's and stays unplanned.
TEST_F(VfsTools, a_placeholder_already_in_place_answers_already_hydrated) {
    announce_local({{"docs/a.txt", "alpha"}, {"b.txt", "beta"}});
    report("request_hydration_lease", Json{{"path", "docs/a.txt"}});
    report("hydrate_path_from_localfs", Json{{"path", "docs/a.txt"}});
    for (const char* tool : {"request_hydration_lease", "hydrate_path_from_localfs"}) {
        for (const char* spelled : {"docs/a.txt", "./docs/a.txt"}) {
            const auto again = report(tool, Json{{"path", spelled}});
            EXPECT_EQ(again["already_hydrated"], true) << tool << " " << spelled;
            EXPECT_EQ(again["path"], "docs/a.txt");
            EXPECT_EQ(again["message"], "`docs/a.txt` is already hydrated; nothing was restored");
            EXPECT_TRUE(again["lease"].is_null());
        }
    }
    EXPECT_EQ(report("list_hydration_leases", Json{{"all", true}})["leases"].size(), 1U);

    ws_.write("b.txt", "mine");
    for (const char* tool : {"request_hydration_lease", "hydrate_path_from_localfs"})
        EXPECT_EQ(refusal(tool, Json{{"path", "b.txt"}}),
                  "b.txt does not have a skeleton hydration plan");
    EXPECT_EQ(zorvel::files::read_file(ws_.root() / "b.txt").value(), "mine");
}

// A hydration lease granted by a server whose clock is far ahead is not live on the real
// clock, so it lets nothing in.
TEST_F(VfsTools, a_hydration_lease_granted_on_a_clock_ahead_is_not_live) {
    announce_local({{"a.txt", "alpha"}});
    auto env = test::fake_clock_env("@2100-01-01 00:00:00");
    if (!env)
        GTEST_SKIP() << "libfaketime is not installed";
    test::SessionOptions options;
    options.args = {"--root", ws_.root().string()};
    options.env = std::move(*env);
    test::McpSession ahead(std::move(options));
    const auto granted = ahead.call_tool("request_hydration_lease", Json{{"path", "a.txt"}});
    ASSERT_TRUE(granted && (*granted)["isError"] == false);
    EXPECT_EQ(refusal("hydrate_path_from_localfs", Json{{"path", "a.txt"}}),
              "a.txt has no active hydration lease");
    EXPECT_FALSE(fs::exists(ws_.root() / "a.txt"));
}

TEST_F(VfsTools, tree_hydration_from_the_local_store_takes_a_lease_per_file) {
    announce_local({{"t/1", "one"}, {"t/2", "two"}, {"t/3", "three"}});
    const auto dry = report("hydrate_tree_from_localfs", Json{{"path", "t"}, {"dry_run", true}});
    EXPECT_EQ(dry["planned_count"], 3);
    EXPECT_EQ(dry["entries"][0]["action"], "would_hydrate");
    EXPECT_FALSE(fs::exists(ws_.state_db()));
    const auto run = report("hydrate_tree_from_localfs",
                            Json{{"path", "t"}, {"limit", -5}, {"download_concurrency", 9}});
    EXPECT_EQ(run["limit"], 100);
    EXPECT_EQ(run["restored_count"], 3);
    EXPECT_EQ(zorvel::files::read_file(ws_.root() / "t/3").value(), "three");
    EXPECT_EQ(report("list_hydration_leases", Json{{"all", true}})["leases"].size(), 3U);
    EXPECT_EQ(report("hydrate_tree_from_localfs", Json{{"path", "t"}})["candidate_count"], 0);
}

// Every path tool judges its path under the root the same way, in every mode: nothing
// through a link out of it, nothing in `.git/` or the root `.zorvel/`, no control text.
TEST_F(VfsTools, path_tools_refuse_links_out_reserved_folders_and_control_text) {
    ws_.write(".git/config", "[core]\n");
    ws_.write("web/.git/HEAD", "ref: refs/heads/main\n");
    fs::create_symlink("/", ws_.root() / "docs");
    announce_local({{"a.txt", "alpha"}});
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"docs", "outside workspace root"},
        {"docs/etc/shadow", "outside workspace root"},
        {".git/config", "`.git` directory"},
        {"web/.git/HEAD", "`.git` directory"},
        {".zorvel/state", "`.zorvel` directory"},
        {std::string("a.txt\0.git", 10), "NUL"},
        {"a\x1b[2J.txt", "NUL or control character"},
    };
    const std::vector<std::string> full_only = {"materialize_path",
                                                "pin_path",
                                                "mark_path_evictable",
                                                "request_hydration_lease",
                                                "hydrate_path_from_localfs",
                                                "hydrate_tree_from_localfs",
                                                "plan_native_placeholders",
                                                "stage_native_adapter_operations"};
    const std::vector<std::string> read_tools = {"stat_path", "list_path"};
    for (const auto& flags : {std::vector<std::string>{}, {"--read-only"}}) {
        test::McpSession session(ws_.root(), flags);
        std::vector<std::string> tools = read_tools;
        if (flags.empty())
            tools.insert(tools.end(), full_only.begin(), full_only.end());
        for (const auto& tool : tools) {
            for (const auto& [path, refusal] : paths) {
                const auto result = session.call_tool(tool, Json{{"path", path}});
                ASSERT_TRUE(result) << tool;
                EXPECT_EQ((*result)["isError"], true) << tool << " " << path;
                const auto text = test::result_text(*result);
                EXPECT_NE(text.find(refusal), std::string::npos) << tool << ": " << text;
            }
        }
    }
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

// A manifest is content from outside: an entry that names a reserved folder, a control
// character or a local-only path creates nothing at all, while a shared contract lands.
TEST_F(VfsTools, a_refused_manifest_entry_creates_nothing) {
    std::string text = "entries:\n";
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"ok.txt", "fine"},
             {"proj/.zorvel/env.yaml", "schema_version: 1\n"},
             {"proj2/.zorvel/vault-local/API_KEY.age", "sealed"},
             {"web/.env", "TOKEN=x"}}) {
        ws_.write(zorvel::objects::localfs_object_path("default", path), body);
        text += "  - {path: '" + path + "', size: " + std::to_string(body.size())
                + ", sha256: " + zorvel::sha256_hex(body) + "}\n";
    }
    const std::string planted = "gitdir: ../planted\n";
    ws_.write(zorvel::objects::localfs_object_path("default", "app/src/.git"), planted);
    for (const char* path : {"app/src/.git\\0", "app/src/.git\\u0001", "./.git/config"})
        text += std::string("  - {path: \"") + path + "\", size: " + std::to_string(planted.size())
                + ", sha256: " + zorvel::sha256_hex(planted) + ", object_key: app/src/.git}\n";
    ws_.write(".zorvel/cloud-snapshot.yaml", text);

    const auto run = report("hydrate_tree_from_localfs", Json{{"path", "."}});
    EXPECT_EQ(run["restored_count"], 2) << run.dump();
    std::vector<std::string> refused;
    for (const auto& entry : run["entries"])
        if (entry["action"] == "failed")
            refused.push_back(entry["path"]);
    EXPECT_EQ(refused,
              (std::vector<std::string>{
                  ".git/config", "proj2/.zorvel/vault-local/API_KEY.age", "web/.env"}));
    EXPECT_TRUE(fs::exists(ws_.root() / "ok.txt"));
    EXPECT_TRUE(fs::exists(ws_.root() / "proj/.zorvel/env.yaml"));
    for (const char* absent : {"proj2", "web", "app", ".git"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(ws_.root() / absent))) << absent;
    const auto listed = report("list_path", Json{{"path", "."}});
    for (const auto& entry : listed["entries"])
        EXPECT_NE(entry["path"], "app") << "a refused entry is no placeholder either";
}

// 100,000 placeholders: listed and planned from one read of the manifest per call.
TEST_F(VfsTools, a_hundred_thousand_entry_manifest_lists_and_plans) {
    std::string text = "entries:\n";
    text.reserve(100000 * 40);
    for (int i = 0; i < 100000; ++i)
        text += "  - {path: d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ", size: 1}\n";
    ws_.write(".zorvel/cloud-snapshot.yaml", text);
    const auto listed = report("list_path", Json{{"path", "d3"}});
    EXPECT_EQ(listed["entries"].size(), 10000U);
    const auto planned = report("hydrate_tree_from_localfs",
                                Json{{"path", "."}, {"dry_run", true}, {"limit", 5000}});
    EXPECT_EQ(planned["candidate_count"], 100000);
    EXPECT_EQ(planned["planned_count"], 1000);
    EXPECT_EQ(planned["truncated"], true);
}

// 200 objects in a real S3 server (Swift with s3api), hydrated at 1, 4 and 16 at a time.
TEST_F(VfsTools, tree_hydration_from_s3_at_several_concurrencies) {
    auto started = zorvel::test::SwiftServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& swift = **started;
    const std::string bucket = "vfs-tree-" + std::to_string(::getpid());
    ASSERT_TRUE(swift.create_bucket(bucket));
    ::setenv("LARKSPAN_TEST_VFS_ACCESS_KEY_ID",
             std::string(zorvel::test::SwiftServer::k_access_key).c_str(),
             1);
    ::setenv("LARKSPAN_TEST_VFS_SECRET_ACCESS_KEY",
             std::string(zorvel::test::SwiftServer::k_secret_key).c_str(),
             1);
    std::string entries;
    for (int i = 0; i < 200; ++i) {
        const std::string key = "objects/" + std::to_string(i);
        const std::string body =
            "object number " + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x');
        ASSERT_TRUE(swift.put_object(bucket, key, body));
        entries +=
            "  - {path: tree/f" + std::to_string(1000 + i) + ", provider: s3, bucket: " + bucket
            + ", object_key: '" + key + "', sha256: " + zorvel::sha256_hex(body)
            + ", size: " + std::to_string(body.size()) + ", updated_by_device: d, updated_at: 1}\n";
    }
    const std::string manifest =
        "schema_version: 1\nworkspace_id: w\nmanifest_count: 200\n"
        "file_contents_materialized: false\nsecret_values_materialized: false\n"
        "manifests:\n"
        + entries;
    for (const int concurrency : {1, 4, 16}) {
        SCOPED_TRACE(concurrency);
        zorvel::test::TempWorkspace ws;
        ws.write(".zorvel/cloud-objects.yaml", manifest);
        test::McpSession session(ws.root(), {});
        const auto result =
            session.call_tool("hydrate_tree_from_provider",
                              Json{{"path", "tree"},
                                   {"provider", "custom"},
                                   {"endpoint", swift.endpoint()},
                                   {"region", std::string(zorvel::test::SwiftServer::k_region)},
                                   {"force_path_style", true},
                                   {"access_key_env", " LARKSPAN_TEST_VFS_ACCESS_KEY_ID "},
                                   {"secret_key_env", "LARKSPAN_TEST_VFS_SECRET_ACCESS_KEY"},
                                   {"limit", 1000},
                                   {"download_concurrency", concurrency}});
        ASSERT_TRUE(result);
        const auto& report_json = (*result)["structuredContent"];
        ASSERT_EQ((*result)["isError"], false) << test::result_text(*result);
        EXPECT_EQ(report_json["restored_count"], 200);
        EXPECT_EQ(report_json["failed_count"], 0);
        ASSERT_EQ(report_json["entries"].size(), 200U);
        EXPECT_EQ(report_json["entries"][0]["path"], "tree/f1000");
        EXPECT_EQ(report_json["entries"][199]["path"], "tree/f1199");
        EXPECT_FALSE(report_json["entries"][7]["lease"]["consumed_at"].is_null());
        EXPECT_EQ(zorvel::files::read_file(ws.root() / "tree/f1007").value(),
                  "object number 7xxxxxxx");
        // A second run finds nothing left to hydrate.
        const auto again = session.call_tool("hydrate_tree_from_provider",
                                             Json{{"path", "tree"}, {"dry_run", true}});
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)["structuredContent"]["candidate_count"], 0);
        auto state = zorvel::state::LocalState::open(ws.root());
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->list_vfs_hydration_leases(false).value().empty());
        EXPECT_EQ(state->list_vfs_hydration_leases(true).value().size(), 200U);
    }
}

} // namespace
} // namespace larkspan::mcp
