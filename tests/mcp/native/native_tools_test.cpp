#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

class NativeTools : public ::testing::Test {
protected:
    Json call(std::string_view tool, Json arguments) {
        auto result = session_.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        return result.value_or(Json::object());
    }

    Json report(std::string_view tool, Json arguments = Json::object()) {
        auto result = call(tool, std::move(arguments));
        EXPECT_EQ(result["isError"], false) << tool << ": " << test::result_text(result);
        return result["structuredContent"];
    }

    std::string refusal(std::string_view tool, Json arguments) {
        auto result = call(tool, std::move(arguments));
        EXPECT_EQ(result["isError"], true) << tool;
        return test::result_text(result);
    }

    std::vector<std::int64_t> stage(const std::vector<std::string>& paths,
                                    std::string adapter = "linux_fuse3") {
        auto state = zorvel::state::LocalState::open(ws_.root());
        EXPECT_TRUE(state.has_value());
        std::vector<zorvel::state::StateVfsNativeOperationDraft> drafts;
        for (const auto& path : paths)
            drafts.push_back({.adapter = adapter,
                              .path = path,
                              .action = "create_file_placeholder",
                              .source = "placeholder_plan"});
        std::vector<std::int64_t> ids;
        for (const auto& row : state->stage_vfs_native_operations(drafts).value_or(
                 std::vector<zorvel::state::StateVfsNativeOperation>{}))
            ids.push_back(row.id);
        return ids;
    }

    zorvel::test::TempWorkspace ws_;
    test::McpSession session_{ws_.root(), {}};
};

TEST_F(NativeTools, intents_are_pinned_marked_evictable_listed_and_cleared) {
    // Reading creates no state database.
    const auto empty = report("get_availability_intents");
    EXPECT_EQ(empty["intent_count"], 0);
    EXPECT_FALSE(std::filesystem::exists(ws_.root() / ".zorvel/state"));

    const auto pinned = report("pin_path", Json{{"path", "  docs\\guide.md "}, {"session", "s1"}});
    EXPECT_EQ(pinned["path"], "docs/guide.md");
    EXPECT_EQ(pinned["mutates_filesystem"], false);
    EXPECT_EQ(pinned["intent"]["intent"], "pinned");
    EXPECT_EQ(pinned["intent"]["requested_by"], "mcp");
    EXPECT_EQ(pinned["intent"]["device_id"], nullptr);
    const auto evictable = report("mark_path_evictable", Json{{"path", "docs/guide.md"}});
    EXPECT_EQ(evictable["intent"]["intent"], "evictable");
    EXPECT_EQ(evictable["intent"]["created_at"], pinned["intent"]["created_at"]);

    const auto listed = report("get_availability_intents");
    EXPECT_EQ(listed["intent_count"], 1);
    EXPECT_EQ(listed["path"], nullptr);
    EXPECT_EQ(listed["intents"][0]["intent"], "evictable");

    EXPECT_EQ(report("clear_availability_intent", Json{{"path", "docs/guide.md"}})["cleared"],
              true);
    EXPECT_EQ(report("clear_availability_intent", Json{{"path", "docs/guide.md"}})["cleared"],
              false);
    EXPECT_EQ(report("get_availability_intents", Json{{"path", "docs/guide.md"}})["intent_count"],
              0);
    const auto all =
        report("get_availability_intents", Json{{"path", "docs/guide.md"}, {"all", true}});
    EXPECT_EQ(all["intent_count"], 1);
    EXPECT_EQ(all["include_cleared"], true);

    EXPECT_EQ(refusal("pin_path", Json::object()), "missing `path` argument");
    EXPECT_EQ(refusal("pin_path", Json{{"path", "a/../b"}}),
              "invalid command: ZorvelFS path must not contain parent traversal");
}

TEST_F(NativeTools, queue_rows_are_claimed_completed_failed_retried_canceled_and_recovered) {
    EXPECT_EQ(report("list_native_adapter_operations")["operation_count"], 0);
    const auto nothing = report("claim_native_adapter_operation");
    EXPECT_EQ(nothing["claimed"], false);
    EXPECT_EQ(nothing["operation"], nullptr);

    const auto ids = stage({"a.md", "b.md", "c.md"});
    ASSERT_EQ(ids.size(), 3U);
    const auto sid = [&](int n) { return std::to_string(ids[n]); };

    const auto claimed =
        report("claim_native_adapter_operation",
               Json{{"adapter", "Linux-FUSE3"}, {"worker", " w1 "}, {"lease_seconds", 30}});
    EXPECT_EQ(claimed["claimed"], true);
    const auto op = claimed["operation"];
    EXPECT_EQ(op["id"], ids[0]);
    EXPECT_EQ(op["worker_id"], "w1");
    EXPECT_EQ(op["lease_expires_at"].get<std::int64_t>() - op["updated_at"].get<std::int64_t>(),
              30);
    const auto refreshed =
        report("refresh_native_adapter_operation",
               Json{{"operation_id", ids[0]}, {"worker", "w1"}, {"lease_seconds", 3600}});
    EXPECT_EQ(refreshed["operation"]["lease_expires_at"].get<std::int64_t>()
                  - refreshed["operation"]["updated_at"].get<std::int64_t>(),
              3600);
    EXPECT_EQ(refusal("complete_native_adapter_operation",
                      Json{{"operation_id", ids[0]}, {"worker", "w2"}}),
              "invalid command: native operation #" + sid(0) + " is leased by another worker");
    const auto done = report("complete_native_adapter_operation",
                             Json{{"operation_id", ids[0]}, {"worker", "w1"}});
    EXPECT_EQ(done["operation"]["status"], "completed");

    ASSERT_EQ(report("claim_native_adapter_operation",
                     Json{{"operation_id", ids[1]}})["operation"]["worker_id"],
              "mcp-native");
    const auto failed = report("fail_native_adapter_operation", Json{{"operation_id", ids[1]}});
    EXPECT_EQ(failed["operation"]["status"], "failed");
    EXPECT_EQ(failed["operation"]["last_error"], "native adapter operation failed");
    EXPECT_EQ(refusal("claim_native_adapter_operation", Json{{"operation_id", ids[1]}}),
              "invalid command: native operation #" + sid(1)
                  + " is `failed`, expected `pending` or `claimed`");
    const auto retried = report("retry_native_adapter_operation", Json{{"operation_id", ids[1]}});
    EXPECT_EQ(retried["operation"]["status"], "pending");
    EXPECT_EQ(retried["operation"]["last_error"], nullptr);

    // A live claim comes back only when the recovery is forced.
    ASSERT_EQ(report("claim_native_adapter_operation", Json{{"worker", "w3"}})["operation"]["id"],
              ids[1]);
    EXPECT_EQ(report("recover_native_adapter_operations")["recovered_count"], 0);
    const auto forced =
        report("recover_native_adapter_operations", Json{{"force", true}, {"adapter", "auto"}});
    EXPECT_EQ(forced["adapter"], "linux_fuse3");
    EXPECT_EQ(forced["recovered_count"], 1);
    EXPECT_EQ(forced["recovered"][0]["last_error"], "lease recovered");

    const auto canceled = report("cancel_native_adapter_operation", Json{{"operation_id", ids[2]}});
    EXPECT_EQ(canceled["operation"]["status"], "canceled");
    EXPECT_EQ(refusal("cancel_native_adapter_operation", Json{{"operation_id", ids[2]}}),
              "invalid command: native operation #" + sid(2)
                  + " is `canceled` and cannot be canceled");

    EXPECT_EQ(report("list_native_adapter_operations")["operation_count"], 1);
    const auto all =
        report("list_native_adapter_operations", Json{{"all", true}, {"adapter", "win"}});
    EXPECT_EQ(all["adapter"], "windows_cloud_files");
    EXPECT_EQ(all["operation_count"], 0);
    EXPECT_EQ(report("list_native_adapter_operations", Json{{"all", true}})["include_inactive"],
              true);

    EXPECT_EQ(refusal("retry_native_adapter_operation", Json{{"operation_id", 99}}),
              "native operation `99` was not found");
    EXPECT_EQ(refusal("retry_native_adapter_operation", Json{{"operation_id", -3}}),
              "argument `operation_id` must be at least 1");
    // Leases outside the schema's 30 to 3600 seconds are refused, never cut to fit.
    EXPECT_EQ(refusal("claim_native_adapter_operation", Json{{"lease_seconds", 5}}),
              "argument `lease_seconds` must be at least 30");
    EXPECT_EQ(refusal("refresh_native_adapter_operation",
                      Json{{"operation_id", 1}, {"worker", "w1"}, {"lease_seconds", 86400}}),
              "argument `lease_seconds` must be at most 3600");
    EXPECT_EQ(refusal("retry_native_adapter_operation", Json{{"operation_id", "1"}}),
              "argument `operation_id` must be an integer");
    EXPECT_EQ(refusal("refresh_native_adapter_operation", Json{{"operation_id", 1}}),
              "missing `worker` argument");
    EXPECT_EQ(
        refusal("claim_native_adapter_operation", Json{{"worker", "a b"}}),
        "invalid command: worker id may contain only letters, numbers, dash, underscore, and dot");
    EXPECT_EQ(refusal("list_native_adapter_operations", Json{{"adapter", "ntfs"}}),
              "invalid command: native adapter must be auto, linux_fuse3, macos_file_provider, or "
              "windows_cloud_files");
}

TEST_F(NativeTools, placeholders_are_planned_previewed_and_staged_with_intents) {
    ws_.write(".zorvel/cloud-snapshot.yaml",
              "entries:\n  - {path: docs/a.md, size: 3}\n  - {path: b.md}\n");
    const auto planned = report("plan_native_placeholders", Json{{"adapter", "win"}});
    EXPECT_EQ(planned["adapter"], "windows_cloud_files");
    EXPECT_EQ(planned["operation_count"], 3);
    const auto preflight = report("preflight_native_adapter");
    EXPECT_EQ(preflight["adapter"], "linux_fuse3");
    EXPECT_EQ(preflight["platform_probe_attempted"], true);
    EXPECT_EQ(preflight["ready_for_native_registration"], false);

    const auto mount = report("plan_linux_fuse_mount", Json{{"mount", "/mnt/ws"}});
    EXPECT_EQ(mount["node_count"], 4);
    EXPECT_EQ(mount["virtual_tree"]["nodes"][1]["path"], "b.md");
    EXPECT_EQ(refusal("plan_linux_fuse_mount", Json::object()), "missing `mount` argument");
    const auto domain =
        report("plan_macos_file_provider_domain", Json{{"display_name", "  "}, {"path", "docs"}});
    EXPECT_EQ(domain["display_name"], "Larkspan docs");
    EXPECT_EQ(domain["file_placeholder_count"], 1);

    const auto preview = report("stage_native_adapter_operations");
    EXPECT_EQ(preview["dry_run"], true);
    EXPECT_EQ(preview["staged_count"], 0);
    EXPECT_EQ(preview["plan"]["operation_count"], 3);
    EXPECT_FALSE(std::filesystem::exists(ws_.root() / ".zorvel/state"));

    report("pin_path", Json{{"path", "docs"}});
    const auto staged =
        report("stage_native_adapter_operations", Json{{"apply", true}, {"session", "s1"}});
    EXPECT_EQ(staged["dry_run"], false);
    EXPECT_EQ(staged["plan"]["availability_operation_count"], 1);
    ASSERT_EQ(staged["staged_count"], 4);
    EXPECT_EQ(staged["staged_operations"][0]["status"], "pending");
    EXPECT_EQ(staged["staged_operations"][0]["session"], "s1");
    const auto again = report("stage_native_adapter_operations", Json{{"apply", true}});
    EXPECT_EQ(again["staged_count"], 4);
    EXPECT_EQ(again["staged_operations"][3]["id"], staged["staged_operations"][3]["id"]);
    EXPECT_EQ(refusal("stage_native_adapter_operations", Json{{"adapter", "ntfs"}}),
              "invalid command: native adapter must be auto, linux_fuse3, macos_file_provider, or "
              "windows_cloud_files");
}

TEST_F(NativeTools, cloud_files_repair_refuses_unconfirmed_apply_before_creating_state) {
    EXPECT_EQ(
        refusal("repair_windows_cloud_files", Json{{"sync_root", "C:/Sync"}, {"apply", true}}),
        "invalid command: confirmed approval is required before repairing Windows Cloud Files "
        "state");
    EXPECT_FALSE(std::filesystem::exists(ws_.root() / ".zorvel/state"));
    const auto empty =
        report("repair_windows_cloud_files", Json{{"sync_root", "sync root:1"}, {"limit", 1}});
    EXPECT_EQ(empty["effective_limit"], 1);
    EXPECT_EQ(empty["operation_count"], 0);
    EXPECT_FALSE(std::filesystem::exists(ws_.root() / ".zorvel/state"));

    const auto ids = stage({"a", "b", "c", "d"}, "windows_cloud_files");
    stage({"x"});
    {
        auto state = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(state.has_value());
        for (const auto id : {ids[0], ids[1], ids[2]})
            ASSERT_TRUE(state->claim_vfs_native_operation_by_id(id, "w", 60).has_value());
        ASSERT_TRUE(state->fail_vfs_native_operation(ids[2], "x", std::nullopt).has_value());
        ASSERT_TRUE(state->db()
                        .exec("UPDATE vfs_native_operations SET lease_expires_at = 1 WHERE id = "
                              + std::to_string(ids[0]))
                        .has_value());
    }
    ws_.write("sync/.keep", "");
    const Json args{{"sync_root", "sync"}, {"retry_failed", true}, {"recover_claimed", true}};
    const auto preview = report("repair_windows_cloud_files", args);
    EXPECT_EQ(preview["dry_run"], true);
    EXPECT_EQ(preview["operation_count"], 4);
    EXPECT_EQ(preview["expired_claimed_count"], 1);
    EXPECT_EQ(preview["active_claimed_count"], 1);
    EXPECT_EQ(preview["planned_retry_count"], 1);
    EXPECT_EQ(preview["planned_recover_count"], 1);
    EXPECT_EQ(preview["action_count"], 2);
    EXPECT_EQ(preview["actions"][0]["kind"], "retry_failed");
    EXPECT_EQ(preview["native_api_called"], false);
    EXPECT_EQ(preview["recovered_count"], 0);

    Json apply = args;
    apply["apply"] = true;
    apply["confirm"] = true;
    const auto applied = report("repair_windows_cloud_files", apply);
    EXPECT_EQ(applied["recovered_count"], 1);
    EXPECT_EQ(applied["retried_count"], 1);
    EXPECT_EQ(applied["mutates_sqlite_state"], true);
    EXPECT_EQ(applied["mutates_filesystem"], false);
    const auto after =
        report("list_native_adapter_operations", Json{{"adapter", "windows_cloud_files"}});
    int pending = 0;
    for (const auto& op : after["operations"])
        pending += op["status"] == "pending" ? 1 : 0;
    EXPECT_EQ(pending, 3); // the recovered, the retried and the untouched row; one claim is live
}

} // namespace
} // namespace larkspan::mcp
