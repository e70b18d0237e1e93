// A workspace whose endpoint file names a loopback fake daemon, the ZorvelFS commands
// called through the command bridge, and daemon reply builders with every field a reply
// needs, so a test changes only what it is about.
#pragma once

#include "fake_host.hpp"
#include "golden_reply.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop::test {

using zorvel::json::Json;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;

inline Json operation_json(std::int64_t id, const std::string& status) {
    return Json{{"id", id},
                {"adapter", "linux_fuse3"},
                {"path", "docs/readme-" + std::to_string(id) + ".md"},
                {"action", "create_file_placeholder"},
                {"status", status},
                {"is_dir", false},
                {"source", "placeholder_plan"},
                {"requires_download_lease", true},
                {"attempts", 0},
                {"created_at", 100},
                {"updated_at", 101},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

inline Json action_json(const std::string& id) {
    return Json{{"id", id},
                {"label", "Stop mount"},
                {"daemon_method", "POST"},
                {"daemon_path", "/fs/linux-fuse-mounts/7/stop"},
                {"requires_running_mount", true},
                {"user_approval_recommended", true},
                {"mutates_daemon_state", true},
                {"mutates_sqlite_state", false},
                {"mutates_filesystem", false},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

inline Json mount_json(std::uint64_t id, const std::string& status) {
    return Json{{"id", id},
                {"path", "."},
                {"mount_point", "LarkspanMount"},
                {"status", status},
                {"message", "mount is " + status},
                {"actions", Json::array({action_json("stop")})},
                {"node_count", 3},
                {"directory_count", 1},
                {"file_count", 2},
                {"created_at", 1700000000},
                {"started_at", nullptr},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

inline Json job_json(std::uint64_t id, const std::string& subject) {
    return Json{{"id", id},
                {"kind", "fs.provider.tree.hydrate"},
                {"subject", subject},
                {"status", "queued"},
                {"progress_percent", 0},
                {"created_at", 1700000100},
                {"repair_actions", Json::array()},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// A root directory and `files` files under "docs/", each downloadable from s3.
inline Json tree_json(std::size_t files) {
    Json nodes = Json::array();
    nodes.push_back(Json{{"inode", 1},
                         {"name", ""},
                         {"path", "."},
                         {"is_dir", true},
                         {"requires_download_lease", false},
                         {"file_contents_returned", false},
                         {"secret_values_returned", false}});
    nodes.push_back(Json{{"inode", 2},
                         {"parent_inode", 1},
                         {"name", "docs"},
                         {"path", "docs"},
                         {"is_dir", true},
                         {"requires_download_lease", false},
                         {"file_contents_returned", false},
                         {"secret_values_returned", false}});
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = "file-" + std::to_string(i) + ".txt";
        nodes.push_back(Json{{"inode", 3 + i},
                             {"parent_inode", 2},
                             {"name", name},
                             {"path", "docs/" + name},
                             {"is_dir", false},
                             {"source", "placeholder_manifest"},
                             {"provider", "s3"},
                             {"size", 10 + i},
                             {"sha256", std::string(64, 'a')},
                             {"bucket", "team-bucket"},
                             {"object_key", "objects/" + name},
                             {"requires_download_lease", true},
                             {"file_contents_returned", false},
                             {"secret_values_returned", false}});
    }
    return Json{{"root_inode", 1},
                {"node_count", files + 2},
                {"directory_count", 2},
                {"file_count", files},
                {"max_inode", files + 2},
                {"nodes", std::move(nodes)}};
}

inline Json plan_json(std::size_t files) {
    return Json{{"mount_point", "LarkspanMount"},
                {"path", "."},
                {"preflight",
                 {{"blockers",
                   Json::array({"native adapter implementation is not present in this "
                                "build yet"})},
                  {"warnings", Json::array()}}},
                {"callback_core_ready", true},
                {"filesystem_wrapper_available", true},
                {"mount_execution_available", true},
                {"read_hydration_available", true},
                {"provider_hydration_request_count", files},
                {"ready_provider_hydration_request_count", files},
                {"daemon_mount_lifecycle_available", true},
                {"ready_to_mount", true},
                {"node_count", files + 2},
                {"directory_count", 2},
                {"file_count", files},
                {"virtual_tree", tree_json(files)},
                {"mutates_filesystem", false},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

inline Json start_reply_json(bool dry_run, std::size_t files) {
    return Json{{"started", !dry_run},
                {"dry_run", dry_run},
                {"would_start", true},
                {"message", dry_run ? "mount plan is ready" : "mount started"},
                {"mount", dry_run ? Json(nullptr) : mount_json(7, "running")},
                {"plan", plan_json(files)},
                {"mount_lifecycle_available", true},
                {"native_api_called", !dry_run},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// A read request for one file of `tree_json`, as the daemon's planner writes it.
inline Json request_json(std::uint64_t inode, const std::string& path) {
    return Json{{"inode", inode},
                {"path", path},
                {"provider", "s3"},
                {"bucket", "team-bucket"},
                {"object_key", "objects/x"},
                {"sha256", std::string(64, 'a')},
                {"size", 12},
                {"hydration_trigger", "fuse_open_or_read"},
                {"should_request_hydration_lease", true},
                {"requires_provider_credentials", true},
                {"ready_for_background_job", true},
                {"missing_metadata", Json::array()},
                {"background_job_kind", "fs.provider.tree.hydrate"},
                {"daemon_method", "POST"},
                {"daemon_route", "/fs/linux-fuse-read-hydration/run-background"},
                {"daemon_required_query", Json::array({"path", "mount"})},
                {"daemon_optional_query", Json::array({"scope"})},
                {"cli_command", "zorvel fs hydrate-provider-tree"},
                {"cli_arguments", Json::array({path, "--json"})},
                {"mcp_tool", "hydrate_tree_from_provider"},
                {"mcp_required_arguments", Json::array({"path"})},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

class ZorvelFsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    }

    // Calls the command through the bridge with this workspace as `root`.
    Answers::Answer call(const std::string& name, const Json& input = Json()) {
        Json payload{{"root", workspace.root().string()}};
        if (!input.is_null())
            payload["input"] = input;
        Answers answers;
        // As the page sends it: JSON text, so counts arrive as unsigned numbers.
        handle_invocation(
            Invocation{name, *zorvel::json::parse(payload.dump()), answers.responder()}, host);
        EXPECT_EQ(answers.all.size(), 1u) << name;
        last_answer = answers.all.empty() ? Answers::Answer{} : answers.all[0];
        return last_answer;
    }

    // Pins `reply`, the last call's answer, under golden/desktop/zorvelfs/<name>.json: every
    // field, its order and null against absent, with this workspace and daemon masked.
    void expect_golden(const std::string& name, const Json& reply) const {
        test::expect_golden(
            "zorvelfs/" + name,
            last_answer,
            reply,
            {{workspace.root().string(), "<root>"}, {daemon.endpoint(), "<daemon>"}});
    }

    Json call_ok(const std::string& name, const Json& input = Json()) {
        const auto answer = call(name, input);
        EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
        return answer.ok ? *zorvel::json::parse(answer.text) : Json();
    }

    std::string call_error(const std::string& name, const Json& input = Json()) {
        const auto answer = call(name, input);
        EXPECT_FALSE(answer.ok) << name << ": " << answer.text;
        return answer.text;
    }

    void reply(const std::string& method, const std::string& path, const Json& body) {
        daemon.route(method, path, FakeResponse{.body = body.dump()});
    }

    std::vector<std::pair<std::string, std::string>> last_query() const {
        const auto requests = daemon.requests();
        return requests.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                : requests.back().query_pairs();
    }

    zorvel::test::TempWorkspace workspace;
    FakeDaemon daemon;
    FakeHost host;
    Answers::Answer last_answer;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline const std::string k_invalid = "invalid command: ";

} // namespace larkspan::desktop::test
