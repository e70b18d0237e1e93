// Every desktop command's answer, kept under tests/data/golden/desktop/ and compared as its
// ordered JSON: whether it resolved, its failure reason and its text (a JSON text shown
// parsed), so a new, renamed or dropped field, null against absent or a change of order shows
// in the diff. Each command runs in its own copy of one small workspace whose endpoint file
// names a loopback daemon, with a hosted service beside it, both answering with one of each
// record (golden_peers.cpp), with a home, configuration folders and update feed of the test's
// own. Its arguments come from its row below (the root, `false` for flags, 1 for numbers, `{}`
// for an input record), with what it needs to reach its record from `k_arguments`; a command
// that cannot answer with a record here is named in `k_no_record` with why. Beside them, one
// golden per kind of refusal, under refusals/.
//
// A change made on purpose is accepted by running this suite with LARKSPAN_ACCEPT_GOLDEN=1,
// which rewrites the files; review them like code. A command without a golden fails until then.
#include "fake_host.hpp"
#include "golden_peers.hpp"
#include "golden_reply.hpp"

#include <zorvel/test/golden.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/utsname.h>

#include <larkspan/desktop/cloud_access/sign_in.hpp>
#include <larkspan/desktop/daemon/daemon_events.hpp>
#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/hosted/keychain.hpp>
#include <larkspan/desktop/support/failure_reason.hpp>

namespace larkspan::desktop {
namespace {

namespace fs = std::filesystem;
namespace golden = zorvel::test::golden;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

const fs::path& k_golden = test::desktop_golden_dir();

// What a command needs beyond its row's defaults to reach its record, as the page would send
// it: JSON text where "@root", "@daemon" and "@hosted" stand for the copy's folder and the
// peers' addresses, "@token" for the hosted session the sign-in mints and "@request" for the
// agent's pending request. `before` runs first in the
// same copy (a sign-in started before it is completed; "@profile" is the access profile it
// saved).
struct Arguments {
    std::string_view command;
    std::string_view args;
    std::string_view before_command = {};
    std::string_view before_args = {};
    // A file of the person's project written into the copy first (its path, its text).
    std::pair<std::string_view, std::string_view> file = {};
};

const std::vector<Arguments> k_arguments = {
    {"apply_env_setup",
     R"({"input": {"project": "app", "passphrase": "golden passphrase", )"
     R"("values": [["API_KEY", "not-a-real-key"]]}})"},
    {"apply_workspace_replay",
     R"({"input": {"endpoint": "@hosted", "access_token": "@token", )"
     R"("access_profile_id": null, "workspace_id": "ws_golden", "dry_run": true, )"
     R"("force_env_contracts": false, "merge_policy": false}})"},
    {"apply_zorvelfs_windows_cloud_availability", R"({"input": {"sync_root": "C:/L"}})"},
    {"cancel_direct_transfer_provider_run_job", R"({"jobId": 21, "confirmed": true})"},
    {"cancel_project_hydrate_ready_job", R"({"jobId": 41, "confirmed": true})"},
    {"cancel_remote_command_execution_job", R"({"jobId": 11, "confirmed": true})"},
    {"cancel_setup_bootstrap_command_job", R"({"jobId": 31, "confirmed": true})"},
    {"check_desktop_release_package_smoke", R"({"input": {"bundle_dir": "@root/notes"}})"},
    {"check_vault_fulfillment_policy", R"({"input": {"event_id": @request}})"},
    {"complete_auth_login_callback",
     R"({"input": {"endpoint": "@hosted", "state": "state_fake_1", "code": "code_fake_1", )"
     R"("label": "laptop"}})",
     "start_auth_login",
     R"({"input": {"endpoint": "@hosted"}})"},
    {"connect_zorvelfs_macos_file_provider_serve",
     R"({"input": {"domain_identifier": "com.example.workspace", "region": "auto", )"
     R"("force_path_style": false, "confirmed": true}})"},
    {"connect_zorvelfs_windows_cloud_sync_root",
     R"({"input": {"sync_root": "C:/L", "source_root": ".", "confirmed": true}})"},
    {"consume_zorvelfs_linux_fuse_native_operations",
     R"({"input": {"mount_id": 7, "dry_run": true, "confirmed": false}})"},
    {"create_direct_transfer_request",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", )"
     R"("workspace_id": "ws_golden", "provider": "s3", "bucket": "builds", )"
     R"("key": "cache/app.tar", "operation": "get_object", "confirmed": true}})"},
    {"create_zorvelfs_windows_cloud_placeholders", R"({"input": {"sync_root": "C:/L"}})"},
    {"decide_direct_transfer_request",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "transfer_id": "dt_1", )"
     R"("decision": "approve", "confirmed": true}})"},
    {"decide_remote_command",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "command_id": "cmd_1", )"
     R"("decision": "approve", "confirmed": true}})"},
    {"disconnect_zorvelfs_macos_file_provider_serve", R"({"serveId": 1, "confirmed": true})"},
    {"disconnect_zorvelfs_windows_cloud_connection", R"({"connectionId": 4, "confirmed": true})"},
    {"dry_run_zorvelfs_linux_fuse_mount", R"({"input": {"path": "."}})"},
    {"execute_remote_command",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "command_id": "cmd_1", )"
     R"("confirmed": true}})"},
    {"export_desktop_telemetry",
     "",
     "set_desktop_telemetry_settings",
     R"({"input": {"enabled": true, "endpoint": "http://127.0.0.1:9/v1/traces", )"
     R"("service_name": null}})"},
    {"get_auth_login_config", R"({"input": {"endpoint": "@hosted"}})"},
    {"get_current_cloud_session",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "access_token": "@token", )"
     R"("access_profile_id": null}})"},
    {"get_desktop_notification_status",
     R"({"input": {"request_permission": false, "file_contents_returned": false, )"
     R"("secret_values_returned": false}})"},
    {"get_device_enrollment_request_status",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "access_token": "@token", )"
     R"("access_profile_id": null, "request_id": "enr_fake_1", "device_id": "dev-golden"}})"},
    {"get_direct_transfer_provider_run_job", R"({"jobId": 21})"},
    {"get_project_hydrate_ready_job", R"({"jobId": 41})"},
    {"get_provider_hydration_job", R"({"jobId": 7})"},
    {"get_remote_command_execution_job", R"({"jobId": 11})"},
    {"get_setup_bootstrap_command_job", R"({"jobId": 31})"},
    {"hydrate_desktop_project", R"({"input": {"path": "web"}})"},
    {"inspect_zorvelfs_windows_cloud_sync_root", R"({"input": {"sync_root": "C:/L"}})"},
    {"list_cloud_events", R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha"}})"},
    {"list_cloud_workspaces",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "access_token": "@token", )"
     R"("access_profile_id": null, "query": null, "limit": 10}})"},
    {"list_current_account_orgs",
     R"({"input": {"endpoint": "@hosted", "access_token": "@token", )"
     R"("access_profile_id": null, "include_inactive": false, "limit": 10, )"
     R"("after_org_id": null}})"},
    {"list_direct_transfer_inbox", R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha"}})"},
    {"list_remote_command_inbox", R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha"}})"},
    {"list_remote_command_results", R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha"}})"},
    {"list_zorvelfs_native_operations", R"({"input": {"adapter": "linux_fuse3"}})"},
    {"logout_current_cloud_session",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "access_token": "@token", )"
     R"("access_profile_id": null, "forget_saved_profile": false}})"},
    {"pin_package_manager", R"({"input": {"package_manager": "npm@10.8.2", "project": "app"}})"},
    {"plan_zorvelfs_macos_file_provider_domain", R"({"input": {"path": ".", "limit": 5000}})"},
    {"poll_daemon_events", R"({"input": {}})"},
    {"queue_direct_transfer_provider_request",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "transfer_id": "dt_1", )"
     R"("confirmed": true}})"},
    {"queue_project_hydrate_ready_job", R"({"input": {"confirmed": true}})"},
    {"queue_remote_command_execution",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "command_id": "cmd_1", )"
     R"("confirmed": true}})"},
    {"queue_setup_bootstrap_command_job",
     R"({"input": {"project": "app", "tool": "node", "option_code": "activate_node_mise", )"
     R"("command": "mise use -g node@20.11.1", "confirmed": true}})",
     {},
     {},
     {"app/.nvmrc", "20.11.1\n"}},
    {"queue_zorvelfs_linux_fuse_read_hydration",
     R"({"input": {"path": "docs/file-0.txt", "mount": "LarkspanMount", "inode": 3, )"
     R"("provider": "s3", "bucket": "team-bucket", "dry_run": true}})"},
    {"queue_zorvelfs_linux_fuse_ready_read_hydration",
     R"({"input": {"mount": "LarkspanMount", "scope": "docs", "provider": "s3", )"
     R"("bucket": "team-bucket", "limit": 25}})"},
    {"record_desktop_crash", R"({"component": "frontend_error"})"},
    {"recover_zorvelfs_native_operations", R"({"input": {"confirmed": true}})"},
    {"register_desktop_project",
     R"({"input": {"path": "web", "remote": "https://example.test/web.git", )"
     R"("confirmed": true}})"},
    {"register_zorvelfs_macos_file_provider_domain", R"({"input": {"confirmed": true}})"},
    {"register_zorvelfs_windows_cloud_sync_root",
     R"({"input": {"sync_root": "C:/L", "provider_name": "Larkspan", "confirmed": true, )"
     R"("create_sync_root_dir": true, "update_existing": false}})"},
    {"renew_current_cloud_session",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "access_token": "@token", )"
     R"("access_profile_id": null, "requested_ttl_seconds": null}})"},
    {"repair_desktop_project_remote",
     R"({"input": {"path": "web", "remote": "https://example.test/web.git", )"
     R"("confirmed": true}})"},
    {"repair_zorvelfs_windows_cloud_queue", R"({"input": {"sync_root": "C:/L"}})"},
    {"replay_direct_transfer_provider_run_jobs", R"({"apply": true, "confirmed": true})"},
    {"replay_provider_hydration_jobs", R"({"apply": true, "confirmed": true})"},
    {"request_device_enrollment",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "access_token": "@token", )"
     R"("access_profile_id": null, "device_id": "dev-golden", "display_name": null, )"
     R"("kind": null}})"},
    {"retry_direct_transfer_provider_run_job", R"({"jobId": 21, "confirmed": true})"},
    {"retry_provider_hydration_job", R"({"jobId": 7, "confirmed": true})"},
    {"review_vault_recipient_approval",
     R"({"input": {"endpoint": "@hosted", "access_token": "@token", )"
     R"("workspace_id": "ws_golden", "device_id": "dev-golden", "project": "app", )"
     R"("key": "API_KEY", "approve": false, "reason": null}})"},
    {"run_direct_transfer_provider_request",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", "transfer_id": "dt_1", )"
     R"("confirmed": true}})"},
    // Runs where the test's PATH holds only `git`: the reviewed tool is not found.
    {"run_setup_bootstrap_command",
     R"({"input": {"project": "app", "tool": "node", "option_code": "activate_node_mise", )"
     R"("command": "mise use -g node@20.11.1", "confirmed": true}})",
     {},
     {},
     {"app/.nvmrc", "20.11.1\n"}},
    {"run_zorvelfs_native_worker", R"({"input": {"adapter": "linux_fuse3", "confirmed": true}})"},
    {"save_cloud_access_profile",
     R"({"input": {"endpoint": "@hosted", "access_token": "@token", "label": "team"}})"},
    {"save_sync_provider_config", R"({"input": {"bucket": "team", "region": null}})"},
    {"send_desktop_notification",
     R"({"input": {"kind": "job_failed", "count": 1, "request_permission": false, )"
     R"("file_contents_returned": false, "secret_values_returned": false}})"},
    {"set_desktop_telemetry_settings",
     R"({"input": {"enabled": true, "endpoint": "http://127.0.0.1:9/v1/traces", )"
     R"("service_name": null}})"},
    {"set_setup_bootstrap_step_completed",
     R"({"input": {"project": "app", "tool": "node", "option_code": "activate_node_mise", )"
     R"("completed": true}})",
     {},
     {},
     {"app/.nvmrc", "20.11.1\n"}},
    {"stage_zorvelfs_native_operations", R"({"input": {"adapter": "linux_fuse3"}})"},
    {"start_auth_login", R"({"input": {"endpoint": "@hosted"}})"},
    {"start_zorvelfs_linux_fuse_mount",
     R"({"input": {"path": ".", "mount": "LarkspanMount", "limit": 5, "confirmed": true}})"},
    {"stop_zorvelfs_linux_fuse_mount", R"({"input": {"mount_id": 7, "confirmed": true}})"},
    {"submit_agent_approval", R"({"eventId": @request, "decision": "approve"})"},
    {"submit_agent_fulfillment", R"({"eventId": @request})"},
    {"submit_device_enrollment",
     R"({"input": {"endpoint": "@hosted", )"
     R"("invite_token": "lq_join_vvvvvvvvvvvvvvvvvvvvvvvv", "org_id": null, )"
     R"("device_id": "dev-golden", "display_name": null, "kind": null}})"},
    {"switch_current_account_org",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_beta", "access_token": null, )"
     R"("access_profile_id": "@profile"}})",
     "save_cloud_access_profile",
     R"({"input": {"endpoint": "@hosted", "access_token": "@token", "label": "team"}})"},
    {"unregister_zorvelfs_macos_file_provider_domain",
     R"({"input": {"domain_identifier": "com.example.workspace"}})"},
    {"unregister_zorvelfs_windows_cloud_sync_root", R"({"input": {"sync_root": "C:/L"}})"},
    {"update_desktop_tray_status",
     R"({"input": {"daemon_endpoint_configured": true, "cloud_sync_configured": false, )"
     R"("readiness_available": true, "readiness_attention_count": 1, )"
     R"("indexed_project_count": 2, "pending_approval_count": 1, "active_job_count": 1, )"
     R"("failed_job_count": 0, "active_local_lease_count": 0, )"
     R"("expiring_local_lease_count": 0, "file_contents_returned": false, )"
     R"("secret_values_returned": false}})"},
};

// Commands that answer with a refusal here, and why.
const std::map<std::string_view, std::string_view> k_no_record = {
    // Run as root it would link into /usr/local/bin; cli_tool_test.cpp runs it in a home and
    // a bin folder of its own.
    {"install_cli_tool", "it links the bundled tools into this machine's own bin folder"},
};

// One golden per kind of refusal: command, arguments, and whether the daemon is there.
struct Refusal {
    std::string_view name;
    std::string_view command;
    std::string_view args;
    bool daemon_up = true;
};

const std::vector<Refusal> k_refusals = {
    {"missing_field", "get_current_cloud_session", R"({"input": {}})"},
    {"unknown_record", "get_provider_hydration_job", R"({"jobId": 999})"},
    {"record_of_another_kind", "get_provider_hydration_job", R"({"jobId": 11})"},
    {"not_confirmed", "retry_provider_hydration_job", R"({"jobId": 7, "confirmed": false})"},
    {"daemon_down", "list_provider_hydration_jobs", "", false},
    {"endpoint_not_saved",
     "list_cloud_events",
     R"({"input": {"endpoint": "https://cloud.elsewhere.example", "org_id": "org_alpha"}})"},
    {"hosted_down", "get_auth_login_config", R"({"input": {"endpoint": "http://127.0.0.1:9"}})"},
    {"hosted_refuses_the_token",
     "get_current_cloud_session",
     R"({"input": {"endpoint": "@hosted", "org_id": "org_alpha", )"
     R"("access_token": "lq_sess_0123456789abcdef0123456789abcdef", "access_profile_id": null}})"},
};

Json defaults_of(const CommandSpec& command, const fs::path& root) {
    Json args = Json::object();
    for (const ArgSpec& arg : command.args) {
        if (arg.key == "root") {
            args["root"] = root.string();
            continue;
        }
        if (arg.presence == Presence::Optional)
            continue;
        switch (arg.type) {
        case ArgType::Text:
            args[std::string(arg.key)] = "x";
            break;
        case ArgType::Bool:
            args[std::string(arg.key)] = false;
            break;
        case ArgType::U64:
        case ArgType::I64:
        case ArgType::Usize:
            args[std::string(arg.key)] = 1;
            break;
        case ArgType::Input:
            args[std::string(arg.key)] = Json::object();
            break;
        case ArgType::App:
        case ArgType::Managed:
            break;
        }
    }
    return args;
}

std::string with_place(std::string text, std::string_view place, const std::string& value) {
    for (auto at = text.find(place); at != std::string::npos;
         at = text.find(place, at + value.size()))
        text.replace(at, place.size(), value);
    return text;
}

std::string
with_places(std::string_view text, const fs::path& root, const test::GoldenPeers& peers) {
    std::string out(text);
    out = with_place(std::move(out), "@root", root.string());
    out = with_place(std::move(out), "@daemon", peers.daemon.endpoint());
    out = with_place(std::move(out), "@hosted", peers.hosted.endpoint());
    out = with_place(std::move(out), "@token", zorvel::test::HostedSignInFlow{}.session_token);
    return with_place(std::move(out), "@request", std::to_string(peers.agent_request));
}

// The arguments of `command`: its row's defaults, with `extra` laid over them.
Json arguments_of(const CommandSpec& command,
                  std::string_view extra,
                  const fs::path& root,
                  const test::GoldenPeers& peers) {
    Json args = defaults_of(command, root);
    if (!extra.empty()) {
        auto more = zorvel::json::parse(with_places(extra, root, peers));
        if (!more)
            ADD_FAILURE() << command.name << ": the table's arguments are not JSON";
        else
            args.update(*more);
    }
    // As the page sends them: JSON text, parsed.
    return *zorvel::json::parse(args.dump());
}

const CommandSpec& command_named(std::string_view name) {
    const auto index = find_command(name);
    if (!index)
        throw std::logic_error("no command " + std::string(name));
    return command_table()[*index];
}

test::Answers run(const CommandSpec& command, Json args) {
    // A daemon-event subscription's thread may hand its host an event after the answer: each
    // host lives as long as the process, as the window's does, and its subscription is stopped.
    static std::deque<test::FakeHost> hosts;
    test::FakeHost& host = hosts.emplace_back();
    test::Answers answers;
    handle_invocation(Invocation{std::string(command.name), std::move(args), answers.responder()},
                      host);
    // The folder dialog answers when the person closes it: here, without a choice.
    if (answers.all.empty() && host.pending_pick)
        host.pending_pick(std::nullopt);
    daemon_events::cancel_existing_daemon_event_subscription(host.subscription_state);
    return answers;
}

struct Call {
    std::string_view command;
    std::string_view args;
    std::string_view before_command = {};
    std::string_view before_args = {};
    std::pair<std::string_view, std::string_view> file = {};
    bool daemon_up = true;
};

// The one answer of `call` in a fresh copy of the template, normalised.
OrderedJson answer_in_copy(const golden::TemplateWorkspace& from,
                           const fs::path& home,
                           const Call& call,
                           bool& ok) {
    const golden::WorkspaceCopy copy(from);
    const test::GoldenPeers peers(copy.root(), call.daemon_up);
    if (!call.file.first.empty()) {
        std::ofstream out(copy.root() / call.file.first, std::ios::binary);
        out << call.file.second;
    }
    cloud::clear_pending_auth_logins();
    cloud::MemoryKeychain keychain;
    const cloud::ScopedKeychain keychain_scope(keychain);
    std::string args(call.args);
    if (!call.before_command.empty()) {
        const auto& before = command_named(call.before_command);
        const auto answers =
            run(before, arguments_of(before, call.before_args, copy.root(), peers));
        if (answers.all.empty() || !answers.all.front().ok)
            ADD_FAILURE() << call.command << ": " << call.before_command << " did not answer";
        // The access profile it saved, by the id it was given.
        else if (const auto saved = zorvel::json::parse(answers.all.front().text);
                 saved && saved->is_object() && saved->contains("profile"))
            args = with_place(args, "@profile", (*saved)["profile"].value("profile_id", ""));
    }
    const auto& command = command_named(call.command);
    // The release feed is the hosted fake's for the one command that only reads it; every other
    // keeps the closed port, so nothing is ever downloaded.
    const char* feed_variable = "LARKSPAN_UPDATER_ENDPOINT";
    const char* set = std::getenv(feed_variable);
    const std::string closed_feed = set != nullptr ? set : "";
    if (call.command == "check_desktop_update")
        ::setenv(feed_variable, (peers.hosted.endpoint() + "/downloads/latest.json").c_str(), 1);
    const auto answers = run(command, arguments_of(command, args, copy.root(), peers));
    if (closed_feed.empty())
        ::unsetenv(feed_variable);
    else
        ::setenv(feed_variable, closed_feed.c_str(), 1);
    OrderedJson out = OrderedJson::object();
    out["answers"] = answers.all.size();
    ok = false;
    if (!answers.all.empty()) {
        const auto& answer = answers.all.front();
        ok = answer.ok;
        out["ok"] = answer.ok;
        const auto reason = failure_reason_wire_name(answer.reason);
        out["reason"] = reason ? OrderedJson(std::string(*reason)) : OrderedJson(nullptr);
        out["text"] = answer.text;
    }
    auto normaliser = copy.normaliser();
    // Times stamped from the clock and ids made at random by the calls themselves.
    for (const char* key : {"enrolled_at",
                            "first_seen_at",
                            "last_export_at",
                            "latest_event_at",
                            "previous_expires_at",
                            "profile_id",
                            "subscription_id"})
        normaliser.keys.emplace(key, "<volatile>");
    // The machine's own architecture, as a device record and a package platform name it.
    normaliser.keys.emplace("arch", "<arch>");
    for (auto& mask : peers.masks())
        normaliser.texts.push_back(std::move(mask));
    if (utsname machine{}; ::uname(&machine) == 0)
        normaliser.texts.emplace_back("linux-" + std::string(machine.machine), "linux-<arch>");
    normaliser.texts.emplace_back(home.string(), "<home>");
    return golden::normalised(out, normaliser);
}

TEST(GoldenReplies, every_command_answers_with_its_record) {
    // The process's one launch is counted before the golden HOME exists, so the telemetry reply
    // reads the same whether this test runs alone or after others.
    (void)test::startup_telemetry_root();
    // The machine first: the template's state is vouched by the key of the HOME the calls see.
    const zorvel::test::TempDir home;
    const golden::OwnMachine machine(home.path());
    const golden::TemplateWorkspace workspace;
    std::map<std::string_view, const Arguments*> extra;
    for (const Arguments& row : k_arguments) {
        EXPECT_TRUE(find_command(row.command)) << row.command << " is not a command";
        extra.emplace(row.command, &row);
    }
    std::set<std::string> names;
    for (const CommandSpec& command : command_table()) {
        const std::string name(command.name);
        names.insert(name);
        Call call{.command = command.name, .args = {}};
        if (const auto it = extra.find(command.name); it != extra.end())
            call = Call{.command = command.name,
                        .args = it->second->args,
                        .before_command = it->second->before_command,
                        .before_args = it->second->before_args,
                        .file = it->second->file};
        bool ok = false;
        const auto problem = golden::compare(k_golden / (name + ".json"),
                                             answer_in_copy(workspace, home.path(), call, ok));
        if (!problem.empty())
            ADD_FAILURE() << name << ": " << problem;
        const bool refuses = k_no_record.contains(command.name);
        EXPECT_EQ(ok, !refuses) << name
                                << (refuses ? " answers with a record: take it off "
                                              "the list of refusals"
                                            : " answers with a refusal, not its record");
    }
    // A golden whose command is gone is stale: remove it with the command.
    for (const auto& stored : golden::stored_names(k_golden))
        EXPECT_TRUE(names.contains(stored)) << k_golden / (stored + ".json") << " has no command";
    for (const auto& [name, why] : k_no_record)
        EXPECT_TRUE(find_command(name)) << name << " is not a command";
}

TEST(GoldenReplies, each_kind_of_refusal_answers_as_recorded) {
    (void)test::startup_telemetry_root();
    const zorvel::test::TempDir home;
    const golden::OwnMachine machine(home.path());
    const golden::TemplateWorkspace workspace;
    const auto dir = k_golden / "refusals";
    std::set<std::string> names;
    for (const Refusal& refusal : k_refusals) {
        names.emplace(refusal.name);
        bool ok = false;
        const auto problem = golden::compare(dir / (std::string(refusal.name) + ".json"),
                                             answer_in_copy(workspace,
                                                            home.path(),
                                                            Call{.command = refusal.command,
                                                                 .args = refusal.args,
                                                                 .daemon_up = refusal.daemon_up},
                                                            ok));
        if (!problem.empty())
            ADD_FAILURE() << refusal.name << ": " << problem;
        EXPECT_FALSE(ok) << refusal.name << " was not refused";
    }
    for (const auto& stored : golden::stored_names(dir))
        EXPECT_TRUE(names.contains(stored)) << dir / (stored + ".json") << " has no refusal";
}

} // namespace

const std::filesystem::path& test::desktop_golden_dir() {
    static const auto dir = std::filesystem::path(LARKSPAN_TEST_DATA_DIR) / "golden" / "desktop";
    return dir;
}

} // namespace larkspan::desktop

