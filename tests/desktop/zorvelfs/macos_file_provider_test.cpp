#include "zorvelfs_fixture.hpp"

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop::test {
namespace {

Json plan_reply() {
    return Json{{"path", "."},
                {"domain_identifier", " com.example.workspace "},
                {"display_name", "Workspace"},
                {"extension_bundle_identifier", "dev.larkspan.FileProvider"},
                {"document_storage_path", "Library\\Larkspan"},
                {"preflight",
                 {{"blockers", Json::array({"macos_file_provider adapter targets macos"})},
                  {"warnings", Json::array()}}},
                {"placeholder_plan",
                 {{"operations", Json::array({{{"path", "a"}}})},
                  {"file_contents_returned", false},
                  {"secret_values_returned", false}}},
                {"placeholder_count", 3},
                {"directory_placeholder_count", 1},
                {"file_placeholder_count", 2},
                {"replicated_extension_required", true},
                {"domain_registration_available", false},
                {"ready_to_register", false},
                {"materialization_supported", true},
                {"enumeration_supported", true},
                {"mutates_filesystem", false},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false},
                {"root", "/ignored"}};
}

const std::string k_plan_path = "/fs/macos-file-provider-plan";

TEST_F(ZorvelFsCommands, macos_plan_sends_only_given_texts_and_shows_sanitised_ones) {
    reply("GET", k_plan_path, plan_reply());
    const auto r = call_ok("plan_zorvelfs_macos_file_provider_domain",
                           Json{{"path", " src "}, {"display_name", "   "}, {"limit", 5000}});
    EXPECT_EQ(last_query(), (Pairs{{"path", "src"}, {"limit", "5000"}}));
    expect_golden("macos_plan", r);
    EXPECT_EQ(r["domain_identifier"], "com.example.workspace");
    EXPECT_EQ(r["document_storage_path"], "Library/Larkspan");
    EXPECT_EQ(r["blocker_count"], 1);

    const auto registered =
        call_ok("register_zorvelfs_macos_file_provider_domain", Json{{"confirmed", true}});
    expect_golden("macos_register_dry_run", registered);
    EXPECT_EQ(registered["dry_run"], true);
    EXPECT_EQ(registered["confirm"], false);
    EXPECT_EQ(registered["registration_available"], false);
    EXPECT_EQ(registered["plan_blocker_count"], 1);
}

struct PlanCase {
    std::string name;
    std::string pointer;
    Json value;
    std::string error;
};

class MacosPlanReplies : public ZorvelFsCommands, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(MacosPlanReplies, are_refused_with_their_message) {
    auto body = plan_reply();
    body[Json::json_pointer(GetParam().pointer)] = GetParam().value;
    reply("GET", k_plan_path, body);
    EXPECT_EQ(call_error("plan_zorvelfs_macos_file_provider_domain", Json::object()),
              GetParam().error);
}

const std::string k_unsafe_plan = "daemon ZorvelFS macOS File Provider plan response included "
                                  "unsafe fields; refusing to display it in desktop";
const std::string k_storage_segments =
    "macOS File Provider document storage contained unsafe path segments";
const std::string k_bundle =
    "macOS File Provider extension bundle was not safe to display in desktop";

INSTANTIATE_TEST_SUITE_P(
    Replies,
    MacosPlanReplies,
    ::testing::Values(
        PlanCase{"placeholder_operation_with_contents",
                 "/placeholder_plan/operations/0/file_contents_returned",
                 true,
                 k_unsafe_plan},
        PlanCase{"filesystem_changed", "/mutates_filesystem", true, k_unsafe_plan},
        PlanCase{
            "doubled_slash", "/document_storage_path", "Library//Larkspan", k_storage_segments},
        PlanCase{"trailing_slash", "/document_storage_path", "Library/", k_storage_segments},
        PlanCase{"dot_segment", "/document_storage_path", "./Library", k_storage_segments},
        PlanCase{"drive_letter",
                 "/document_storage_path",
                 "C:\\Library",
                 "macOS File Provider document storage was not safe to display in desktop"},
        PlanCase{"bundle_without_dot", "/extension_bundle_identifier", "FileProvider", k_bundle},
        PlanCase{
            "bundle_with_double_dot", "/extension_bundle_identifier", "dev..larkspan", k_bundle},
        PlanCase{
            "bundle_with_underscore", "/extension_bundle_identifier", "dev.lark_span", k_bundle},
        PlanCase{"display_name_of_129_bytes",
                 "/display_name",
                 std::string(129, 'a'),
                 "macOS File Provider display name was not safe to display in desktop"},
        PlanCase{"multibyte_display_name_over_128_bytes",
                 "/display_name",
                 [] {
                     std::string s;
                     for (int i = 0; i < 43; ++i)
                         s += "\xe2\x82\xac";
                     return s;
                 }(),
                 "macOS File Provider display name was not safe to display in desktop"},
        PlanCase{"domain_with_colon",
                 "/domain_identifier",
                 "com.example:x",
                 "macOS File Provider domain identifier was not safe to display in desktop"},
        PlanCase{"path_leaving_the_workspace",
                 "/path",
                 "../x",
                 "macOS File Provider plan path `../x` must stay inside the workspace"},
        PlanCase{"missing_native_flag",
                 "/native_api_called",
                 nullptr,
                 "daemon ZorvelFS macOS File Provider plan reply could not be read: zorveld did "
                 "not send the JSON this app expects"}),
    [](const auto& p) { return p.param.name; });

TEST_F(ZorvelFsCommands, macos_applies_are_refused_with_what_they_would_need) {
    EXPECT_EQ(
        call_error("register_zorvelfs_macos_file_provider_domain", Json{{"apply", true}}),
        k_invalid
            + "confirmed approval is required before registering a macOS File Provider domain");
    EXPECT_TRUE(daemon.requests().empty());
    reply("GET", k_plan_path, plan_reply());
    EXPECT_EQ(call_error("register_zorvelfs_macos_file_provider_domain",
                         Json{{"apply", true}, {"confirmed", true}}),
              k_invalid
                  + "macOS File Provider domain registration requires macOS and an app bundle "
                    "that embeds the Larkspan File Provider extension");
    EXPECT_EQ(daemon.requests().size(), 1u);

    EXPECT_EQ(call_error("unregister_zorvelfs_macos_file_provider_domain",
                         Json{{"domain_identifier", "bad id"}, {"apply", true}}),
              k_invalid
                  + "confirmed approval is required before removing a macOS File Provider domain");
    EXPECT_EQ(call_error("unregister_zorvelfs_macos_file_provider_domain",
                         Json{{"domain_identifier", "bad id"}}),
              k_invalid
                  + "macOS File Provider domain identifier may only use letters, digits, dots, "
                    "dashes, and underscores");
    EXPECT_EQ(call_error("unregister_zorvelfs_macos_file_provider_domain",
                         Json{{"domain_identifier", "  "}}),
              k_invalid + "macOS File Provider domain identifier must be 1-128 characters");
    EXPECT_EQ(call_error(
                  "unregister_zorvelfs_macos_file_provider_domain",
                  Json{{"domain_identifier", "com.example"}, {"apply", true}, {"confirmed", true}}),
              k_invalid
                  + "macOS File Provider domain removal requires macOS and an app bundle that "
                    "embeds the Larkspan File Provider extension");
    const auto removed = call_ok("unregister_zorvelfs_macos_file_provider_domain",
                                 Json{{"domain_identifier", " com.example "}});
    EXPECT_EQ(removed["domain_identifier"], "com.example");
    expect_golden("macos_unregister_dry_run", removed);
    EXPECT_EQ(daemon.requests().size(), 1u);
}

TEST_F(ZorvelFsCommands,
       macos_availability_counts_pending_intents_and_refuses_apply_after_reading) {
    auto op = [](std::int64_t id, const std::string& status, const std::string& action) {
        auto o = operation_json(id, status);
        o["adapter"] = "macos_file_provider";
        o["action"] = action;
        return o;
    };
    reply("GET",
          "/fs/native-ops",
          Json{{"adapter", "macos_file_provider"},
               {"include_inactive", false},
               {"operation_count", 5},
               {"operations",
                Json::array({op(1, "pending", "mark_pinned"),
                             op(2, "claimed", "mark_pinned"),
                             op(3, "pending", "create_file_placeholder"),
                             op(4, "pending", "mark_evictable"),
                             op(5, "pending", "mark_pinned")})},
               {"file_contents_returned", false},
               {"secret_values_returned", false}});
    const auto r = call_ok("apply_zorvelfs_macos_file_provider_availability",
                           Json{{"limit", 2}, {"domain_identifier", "  "}});
    EXPECT_EQ(last_query(), (Pairs{{"all", "false"}, {"adapter", "macos_file_provider"}}));
    expect_golden("macos_apply_availability", r);
    EXPECT_TRUE(r["domain_identifier"].is_null());
    EXPECT_EQ(r["selected_count"], 2);
    EXPECT_EQ(r["pin_count"], 1);
    EXPECT_EQ(r["evict_count"], 1);

    EXPECT_EQ(call_error("apply_zorvelfs_macos_file_provider_availability", Json{{"limit", 0}}),
              k_invalid + "macOS File Provider availability limit must be greater than zero");
    const auto before = daemon.requests().size();
    EXPECT_EQ(call_error("apply_zorvelfs_macos_file_provider_availability",
                         Json{{"apply", true}, {"confirmed", true}}),
              k_invalid
                  + "macOS File Provider availability apply requires macOS, an app bundle "
                    "embedding the extension, and a registered domain identifier");
    EXPECT_EQ(daemon.requests().size(), before + 1);
}

TEST_F(ZorvelFsCommands, macos_serves_are_relayed_and_screened) {
    EXPECT_EQ(call_error("connect_zorvelfs_macos_file_provider_serve", Json{{"apply", true}}),
              k_invalid
                  + "confirmed approval is required before creating a macOS File Provider serve");
    EXPECT_EQ(
        call_error("connect_zorvelfs_macos_file_provider_serve", Json{{"domain_identifier", "  "}}),
        k_invalid + "macOS File Provider serve requires a domain identifier");
    Json created{{"domain_identifier", "com.example"},
                 {"scope", "."},
                 {"dry_run", true},
                 {"confirm", false},
                 {"provider_backed", true},
                 {"source_label", "s3"},
                 {"manifest_entry_count", 4},
                 {"scope_entry_count", 4},
                 {"ready_to_serve", true},
                 {"connected", false},
                 {"serve_id", nullptr}};
    reply("POST", "/fs/macos-file-provider-serves", created);
    const auto r = call_ok("connect_zorvelfs_macos_file_provider_serve",
                           Json{{"domain_identifier", " com.example "},
                                {"provider", " "},
                                {"region", "auto"},
                                {"force_path_style", false},
                                {"confirmed", true}});
    EXPECT_EQ(last_query(),
              (Pairs{{"domain_identifier", "com.example"},
                     {"path", "."},
                     {"apply", "false"},
                     {"confirm", "false"},
                     {"region", "auto"}}));
    expect_golden("macos_connect_serve", r);
    EXPECT_TRUE(r["serve_id"].is_null());

    created["serve_id"] = 7;
    reply("POST", "/fs/macos-file-provider-serves", created);
    EXPECT_EQ(
        call_error("connect_zorvelfs_macos_file_provider_serve", Json{{"domain_identifier", "d"}}),
        "daemon macOS File Provider serve response included unsafe fields; refusing "
        "to display it in desktop");

    auto row = [](std::uint64_t id) {
        return Json{{"id", id},
                    {"domain_identifier", "com.example"},
                    {"scope", "."},
                    {"source_label", "s3"},
                    {"provider_backed", true},
                    {"fetch_count", 1},
                    {"bytes_served", 10},
                    {"failure_count", 0}};
    };
    reply("GET", "/fs/macos-file-provider-serves", Json::array({row(1), row(2)}));
    const auto listed = call_ok("list_zorvelfs_macos_file_provider_serves");
    EXPECT_EQ(listed["serve_count"], 2);
    expect_golden("macos_serve_list", listed);
    auto leaking = row(3);
    leaking["secret_values_returned"] = true;
    reply("GET", "/fs/macos-file-provider-serves", Json::array({row(1), row(2), leaking}));
    EXPECT_EQ(call_error("list_zorvelfs_macos_file_provider_serves"),
              "daemon ZorvelFS macOS File Provider serves response included unsafe fields; "
              "refusing to display it in desktop");

    reply("POST",
          "/fs/macos-file-provider-serves/0/disconnect",
          Json{{"id", 9},
               {"domain_identifier", "com.example"},
               {"disconnected", false},
               {"fetch_count", 1},
               {"bytes_served", 10},
               {"failure_count", 0}});
    Answers answers;
    handle_invocation(Invocation{"disconnect_zorvelfs_macos_file_provider_serve",
                                 *zorvel::json::parse(Json{
                                     {"root", workspace.root().string()},
                                     {"serveId", 0},
                                     {"confirmed", true}}.dump()),
                                 answers.responder()},
                      host);
    ASSERT_TRUE(answers.all.at(0).ok) << answers.all[0].text;
    const auto disconnected = *zorvel::json::parse(answers.all[0].text);
    EXPECT_EQ(disconnected["serve_id"], 9);
    EXPECT_EQ(disconnected["disconnected"], false);
    test::expect_golden("zorvelfs/macos_disconnect_serve",
                        answers.all[0].text,
                        {{workspace.root().string(), "<root>"}, {daemon.endpoint(), "<daemon>"}});
}

} // namespace
} // namespace larkspan::desktop::test
