/*
 * Runs the desktop's Windows Cloud Files commands against a test daemon and checks both sides of
 * the exchange. A test sets a canned reply for a method and path, calls a command, then compares
 * the query the daemon received and the answer the desktop gave. The reply builders supply
 * complete bodies, and the refusal cases alter one member of such a body, or spell out a row, to
 * provoke a particular message. Other tests cover input that is refused, the order of input checks
 * and endpoint lookup, and how withheld daemon text is reduced to flags and counts.
 */
#include "zorvelfs_fixture.hpp"

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop::test {
namespace {

// Builds a registration reply in which dry_run and confirm are opposites, so a case can break that
// pairing by changing one of them. The hresult is padded with spaces and error holds text, to show
// that the first is trimmed and the second withheld. The plan's counts agree: 1 directory and 2
// files make 3 placeholders.
Json register_reply(bool dry_run) {
    return Json{{"sync_root_path", "C:/Users/dev/Larkspan"},
                {"path", "."},
                {"sync_root_id", "Larkspan!S-1!dev"},
                {"provider_name", "Larkspan"},
                {"display_name", "Larkspan"},
                {"provider_version", "0.1.7"},
                {"hydration_policy", "full"},
                {"population_policy", "always_full"},
                {"in_sync_policy", "default"},
                {"hardlink_policy", "none"},
                {"plan",
                 {{"placeholder_count", 3},
                  {"directory_placeholder_count", 1},
                  {"file_placeholder_count", 2},
                  {"preflight", Json::object()},
                  {"placeholder_plan",
                   {{"operations",
                     Json::array({{{"file_contents_returned", false},
                                   {"secret_values_returned", false}}})}}},
                  {"mutates_filesystem", false},
                  {"native_api_called", false},
                  {"file_contents_returned", false},
                  {"secret_values_returned", false}}},
                {"dry_run", dry_run},
                {"confirm", !dry_run},
                {"sync_root_exists", false},
                {"sync_root_is_dir", false},
                {"would_create_sync_root_dir", true},
                {"registration_available", false},
                {"ready_to_register", false},
                {"registration_attempted", false},
                {"registered", false},
                {"hresult", "  0x80070032 "},
                {"error", "not supported on linux"},
                {"mutates_filesystem", false},
                {"native_api_called", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// The two operations differ on purpose: the first carries just an hresult, the second an
// entry_hresult and a final_operation, so the separate counts can be told apart. The blank
// worker_id tests that whitespace counts as no worker. The counts asserted later depend on this
// list, so an added operation changes them.
Json placeholders_reply(bool dry_run) {
    return Json{{"sync_root_path", "C:/L"},
                {"worker_id", "  "},
                {"requested_limit", 100},
                {"effective_limit", 100},
                {"lease_seconds", 300},
                {"dry_run", dry_run},
                {"confirm", !dry_run},
                {"mark_in_sync", true},
                {"disable_on_demand_population", false},
                {"stop_on_error", true},
                {"sync_root_exists", true},
                {"sync_root_is_dir", true},
                {"creation_available", false},
                {"ready_to_create", false},
                {"pending_count", 2},
                {"selected_count", 2},
                {"skipped_count", 0},
                {"directory_count", 1},
                {"file_count", 1},
                {"claimed_count", 0},
                {"created_count", 0},
                {"completed_count", 0},
                {"failed_count", 0},
                {"entries_processed", 0},
                {"operations",
                 Json::array({Json{{"hresult", "0x0"}},
                              Json{{"entry_hresult", "-2147024891"},
                                   {"final_operation", Json::object()}}})},
                {"mutates_filesystem", false},
                {"mutates_sqlite_state", false},
                {"native_api_called", false},
                {"file_identity_returned", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// Shared by registration and placeholder cases, because a malformed code gives the same message
// whether it sits at the top of the reply or inside an operation.
const std::string k_hresult_refusal =
    "daemon Windows Cloud Files response included an unsafe HRESULT "
    "value; refusing to display it in desktop";

TEST_F(ZorvelFsCommands, windows_register_relays_the_plan_and_keeps_the_error_text_out) {
    // Asking for apply without confirmed is refused as bad input. No reply has been set up at this
    // point, and the check below shows that no request went out.
    EXPECT_EQ(call_error("register_zorvelfs_windows_cloud_sync_root",
                         Json{{"sync_root", "C:/L"}, {"apply", true}}),
              k_invalid
                  + "confirmed approval is required before registering a Windows Cloud Files "
                    "sync root");
    EXPECT_TRUE(daemon.requests().empty());
    reply("POST", "/fs/windows-cloud-register", register_reply(true));
    // Mixes values that should reach the daemon with ones that should not: a padded sync_root, a
    // blank display_name, and a false update_existing. Here confirmed is true but apply is absent,
    // so the call remains a dry run.
    const auto r = call_ok("register_zorvelfs_windows_cloud_sync_root",
                           Json{{"sync_root", " C:/L "},
                                {"display_name", "  "},
                                {"provider_name", "Larkspan"},
                                {"confirmed", true},
                                {"create_sync_root_dir", true},
                                {"update_existing", false}});
    // The whole query is compared, so omissions count too. The root arrives trimmed as C:/L, while
    // display_name and update_existing are left out. Path and limit are filled in as "." and 1000.
    // Confirm is false in spite of the confirmed input, since apply was not requested.
    EXPECT_EQ(last_query(),
              (Pairs{{"path", "."},
                     {"sync_root", "C:/L"},
                     {"apply", "false"},
                     {"confirm", "false"},
                     {"limit", "1000"},
                     {"provider_name", "Larkspan"},
                     {"create_sync_root_dir", "true"}}));
    expect_golden("windows_register_dry_run", r);
    // Trimmed from the padded value in the reply, with the digits unchanged.
    EXPECT_EQ(r["hresult"], "0x80070032");
    EXPECT_EQ(r["hresult_returned"], true);
    // The flag tells the user interface that the daemon sent an error, while its wording is held
    // back.
    EXPECT_EQ(r["error_returned"], true);
    // Lifted out of the nested plan to the top level of the answer.
    EXPECT_EQ(r["placeholder_count"], 3);
    // Searches the serialized answer as a whole, so the error text would be caught under any key
    // and at any depth.
    EXPECT_EQ(r.dump().find("not supported"), std::string::npos);
}

// One refused reply: the command is called with input, the daemon answers on path with body, and
// error is the complete message expected.
struct WindowsCase {
    std::string name;
    std::string command;
    std::string path;
    Json input;
    Json body;
    std::string error;
};

// The command fixture already brings the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second copy of that base.
class WindowsReplies : public ZorvelFsCommands,
                       public ::testing::WithParamInterface<WindowsCase> {};

TEST_P(WindowsReplies, are_refused_with_their_message) {
    const auto& c = GetParam();
    // The method must match what the command sends. Inspecting and listing connections read with
    // GET, and the other paths used in the table take POST, so a new case for another GET path has
    // to be added to this condition.
    reply(c.path == "/fs/windows-cloud-inspect" || c.path == "/fs/windows-cloud-connections"
              ? "GET"
              : "POST",
          c.path,
          c.body);
    // These messages lack the k_invalid prefix that the input errors carry, because here the
    // daemon's reply is refused and not the caller's input.
    EXPECT_EQ(call_error(c.command, c.input), c.error);
}

// Works on its own copy and returns it, so a case can wrap a builder call directly. The JSON
// pointer can also add a member that is absent: mutates_sqlite_state does not exist in the first
// placeholder operation until a case sets it this way.
Json with_member(Json value, const std::string& at, Json v) {
    value[Json::json_pointer(at)] = std::move(v);
    return value;
}

// Baseline for the inspect cases. It has native_api_called set to true, unlike the other builders,
// and the three cases about display text still end in their own messages and not in the
// unsafe-fields one.
Json inspect_reply() {
    return Json{{"sync_root_path", "C:/L"},
                {"sync_root_exists", true},
                {"sync_root_is_dir", true},
                {"inspect_available", false},
                {"inspect_attempted", false},
                {"inspected", false},
                {"sync_root_file_id", nullptr},
                {"provider_status", Json::array({"not-registered"})},
                {"provider_name", "Larkspan"},
                {"provider_version", "0.1.7"},
                {"hresult", nullptr},
                {"error", nullptr},
                {"mutates_filesystem", false},
                {"native_api_called", true},
                {"sync_root_identity_returned", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// The smallest input these cases need. Without apply, the registration and placeholder commands
// ask for a dry run.
const Json k_root{{"sync_root", "C:/L"}};
// Refusals of the reply's own members use this text. The case with a bad planned operation expects
// a slightly different one, with "ZorvelFS" after "daemon", so the wording shows which level was
// refused.
const std::string k_register_refusal = "daemon Windows Cloud Files registration response included "
                                       "unsafe fields; refusing to display it in desktop";

// Each case differs from an acceptable shape in one respect, so its message can be traced to that
// change. For codes, "+1" is refused although "-2147024891" passes elsewhere, and "0x8 0" is
// refused for its inner space although outer padding is trimmed. That last case alters the second
// operation, which proves that checking goes beyond the first. Setting confirm to false on a real
// run breaks the dry_run and confirm pairing. The connections command takes no input and gets a
// bare array, where one row's flag is enough to refuse the reply.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    WindowsReplies,
    ::testing::Values(
        WindowsCase{"hresult_of_33_digits",
                    "register_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-register",
                    k_root,
                    with_member(register_reply(true), "/hresult", std::string(33, 'A')),
                    k_hresult_refusal},
        WindowsCase{"hresult_with_a_plus",
                    "register_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-register",
                    k_root,
                    with_member(register_reply(true), "/hresult", "+1"),
                    k_hresult_refusal},
        WindowsCase{"dry_run_that_registered",
                    "register_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-register",
                    k_root,
                    with_member(register_reply(true), "/registered", true),
                    k_register_refusal},
        WindowsCase{"real_run_unconfirmed",
                    "register_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-register",
                    k_root,
                    with_member(register_reply(false), "/confirm", false),
                    k_register_refusal},
        WindowsCase{"planned_operation_with_secrets",
                    "register_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-register",
                    k_root,
                    with_member(register_reply(true),
                         "/plan/placeholder_plan/operations/0/secret_values_returned",
                         true),
                    "daemon ZorvelFS Windows Cloud Files registration response included unsafe "
                    "fields; refusing to display it in desktop"},
        WindowsCase{"inspect_changed_files",
                    "inspect_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-inspect",
                    k_root,
                    with_member(inspect_reply(), "/mutates_filesystem", true),
                    "daemon Windows Cloud Files inspect response included unsafe fields; refusing "
                    "to display it in desktop"},
        WindowsCase{"provider_name_with_a_tab",
                    "inspect_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-inspect",
                    k_root,
                    with_member(inspect_reply(), "/provider_name", "Lark\tspan"),
                    "Windows Cloud Files provider name was not safe to display in desktop"},
        WindowsCase{"file_id_of_97_bytes",
                    "inspect_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-inspect",
                    k_root,
                    with_member(inspect_reply(), "/sync_root_file_id", std::string(97, 'f')),
                    "Windows Cloud Files sync-root file id was not safe to display in desktop"},
        WindowsCase{"status_with_an_inner_space",
                    "inspect_zorvelfs_windows_cloud_sync_root",
                    "/fs/windows-cloud-inspect",
                    k_root,
                    with_member(inspect_reply(), "/provider_status/0", "not registered"),
                    "Windows Cloud Files provider status was not safe to display in desktop"},
        WindowsCase{"malformed_entry_hresult_first",
                    "create_zorvelfs_windows_cloud_placeholders",
                    "/fs/windows-cloud-placeholders",
                    k_root,
                    with_member(placeholders_reply(true), "/operations/1/entry_hresult", "0x8 0"),
                    k_hresult_refusal},
        WindowsCase{"dry_run_operation_changed_state",
                    "create_zorvelfs_windows_cloud_placeholders",
                    "/fs/windows-cloud-placeholders",
                    k_root,
                    with_member(placeholders_reply(true), "/operations/0/mutates_sqlite_state", true),
                    "daemon Windows Cloud Files placeholder response included unsafe fields; "
                    "refusing to display it in desktop"},
        WindowsCase{"connection_row_with_secrets",
                    "list_zorvelfs_windows_cloud_connections",
                    "/fs/windows-cloud-connections",
                    Json(),
                    Json::array({Json{{"connection_id", 1},
                                      {"sync_root_path", "C:/L"},
                                      {"source_root", "."},
                                      {"connected", true},
                                      {"fetch_callbacks", 0},
                                      {"bytes_served", 0},
                                      {"fetch_failures", 0},
                                      {"population_callbacks", 0},
                                      {"placeholders_served", 0},
                                      {"file_contents_returned", false},
                                      {"secret_values_returned", true}}}),
                    "daemon ZorvelFS Windows Cloud Files serve connections response included "
                    "unsafe fields; refusing to display it in desktop"}),
    [](const auto& p) { return p.param.name; });

TEST_F(ZorvelFsCommands, windows_workers_send_their_defaults_and_count_what_they_may_not_show) {
    reply("POST", "/fs/windows-cloud-placeholders", placeholders_reply(false));
    // A worker made of spaces should be treated as not given, so the query below has no worker
    // parameter.
    const auto r = call_ok("create_zorvelfs_windows_cloud_placeholders",
                           Json{{"sync_root", "C:/L"}, {"worker", "  "}});
    // Nothing but sync_root came from the caller; the other values are defaults. Changing a
    // default, such as the limit of 100 or the lease of 300 seconds, has to be matched here.
    EXPECT_EQ(last_query(),
              (Pairs{{"sync_root", "C:/L"},
                     {"apply", "false"},
                     {"confirm", "false"},
                     {"limit", "100"},
                     {"lease_seconds", "300"},
                     {"mark_in_sync", "true"},
                     {"disable_on_demand_population", "false"},
                     {"stop_on_error", "true"}}));
    expect_golden("windows_placeholders_preview", r);
    // The reply's worker_id is two spaces, which reads as absent.
    EXPECT_EQ(r["worker_id_present"], false);
    EXPECT_EQ(r["operation_count"], 2);
    // Of the two operations, the first has an hresult and the second an entry_hresult, so both
    // counts are 1 while operation_count is 2.
    EXPECT_EQ(r["operation_hresult_count"], 1);
    EXPECT_EQ(r["operation_entry_hresult_count"], 1);
    EXPECT_EQ(r["final_operation_returned"], true);
    // The list itself must stay out of the answer, which is why the counts and the final_operation
    // flag above exist.
    EXPECT_FALSE(r.contains("operations"));

    // A negative number is refused with a message about the range; it is not replaced by the
    // default. The repair call below does the same for a limit of exactly zero.
    EXPECT_EQ(call_error("apply_zorvelfs_windows_cloud_availability",
                         Json{{"sync_root", "C:/L"}, {"lease_seconds", -5}}),
              k_invalid
                  + "Windows Cloud Files availability lease seconds must be greater than zero");
    EXPECT_EQ(call_error("repair_zorvelfs_windows_cloud_queue",
                         Json{{"sync_root", "C:/L"}, {"limit", 0}}),
              k_invalid + "Windows Cloud Files repair limit must be greater than zero");
    // The limit is left out here, so the call gets past the range check and fails on the missing
    // approval.
    EXPECT_EQ(
        call_error("repair_zorvelfs_windows_cloud_queue",
                   Json{{"sync_root", "C:/L"}, {"apply", true}}),
        k_invalid
            + "confirmed approval is required before repairing Windows Cloud Files queue state");
}

TEST_F(ZorvelFsCommands, windows_connections_check_their_input_before_the_daemon) {
    // With the endpoint file gone, a command that gets as far as looking up the daemon fails with
    // the metadata message. Which error comes back therefore shows which check ran first.
    std::filesystem::remove(workspace.root() / ".zorvel" / "state" / "daemon-endpoint.json");
    // The blank source_root is reported even though there is no endpoint, so connecting checks
    // this input before the lookup.
    EXPECT_EQ(call_error("connect_zorvelfs_windows_cloud_sync_root",
                         Json{{"sync_root", "C:/L"}, {"source_root", " "}}),
              k_invalid + "Windows Cloud Files serve source directory is required");
    // Here the order is the other way round: sync_root is blank too, yet the missing endpoint is
    // what gets reported.
    EXPECT_EQ(call_error("create_zorvelfs_windows_cloud_placeholders", Json{{"sync_root", " "}}),
              "zorveld endpoint metadata was not found; start the local daemon before "
              "create ZorvelFS Windows Cloud Files placeholders");
    // Points the workspace back at the fixture's daemon, which the confirmed disconnect below
    // needs.
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});

    Answers refused;
    // Goes through handle_invocation directly, with the root and a camel-case connectionId at the
    // top level of the arguments. The arguments are built as Json, then dumped and parsed again
    // because the invocation takes the zorvel JSON type.
    handle_invocation(Invocation{"disconnect_zorvelfs_windows_cloud_connection",
                                 *zorvel::json::parse(Json{
                                     {"root", workspace.root().string()},
                                     {"connectionId", 4},
                                     {"confirmed", false}}.dump()),
                                 refused.responder()},
                      host);
    // Using at(0) makes the test fail with an exception if no answer was recorded.
    EXPECT_EQ(refused.all.at(0).text,
              k_invalid
                  + "confirmed approval is required before "
                    "disconnecting a Windows Cloud Files serve connection");
    // The connection id is part of the path, so the reply is registered for connection 4 alone.
    // Its hresult is a single space, to test a code that is present but blank.
    reply("POST",
          "/fs/windows-cloud-connections/4/disconnect",
          Json{{"connection_id", 4},
               {"sync_root_path", "C:/L"},
               {"disconnected", true},
               {"fetch_callbacks", 2},
               {"bytes_served", 20},
               {"fetch_failures", 0},
               {"hresult", " "},
               {"file_contents_returned", false},
               {"secret_values_returned", false}});
    Answers answers;
    handle_invocation(Invocation{"disconnect_zorvelfs_windows_cloud_connection",
                                 *zorvel::json::parse(Json{
                                     {"root", workspace.root().string()},
                                     {"connectionId", 4},
                                     {"confirmed", true}}.dump()),
                                 answers.responder()},
                      host);
    // Must stop here on failure, because the text is parsed and dereferenced next; the message
    // prints the error that came back.
    ASSERT_TRUE(answers.all.at(0).ok) << answers.all[0].text;
    const auto r = *zorvel::json::parse(answers.all[0].text);
    // The workspace root and daemon endpoint belong to the running fixture, so both are swapped
    // for fixed markers before the comparison with the golden text.
    test::expect_golden("zorvelfs/windows_disconnect_connection",
                        answers.all[0].text,
                        {{workspace.root().string(), "<root>"}, {daemon.endpoint(), "<daemon>"}});
    // The blank code becomes null, but hresult_returned remains true because the daemon did send a
    // string. The two members therefore answer different questions and cannot be derived from each
    // other.
    EXPECT_TRUE(r["hresult"].is_null());
    EXPECT_EQ(r["hresult_returned"], true);
    // Confirms that connectionId 4 was placed in the path of the last request.
    EXPECT_EQ(daemon.requests().back().target, "/fs/windows-cloud-connections/4/disconnect");
}

} // namespace
} // namespace larkspan::desktop::test
