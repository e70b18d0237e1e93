// Credentials go where a person said: through every tool that takes a credential variable
// name or an endpoint, only the allowed ones reach a loopback listener (the fake daemon, a
// fake object store); the others are refused before any request.
#include "mcp_session.hpp"

#include <zorvel/support/digest.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/fake_s3.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// The variables a canary value sits in for every case: a real run would send what they hold.
const std::vector<std::pair<const char*, const char*>> k_variables{
    {"CI_ACCESS_KEY_ID", "ci-access"},
    {"CI_SECRET_ACCESS_KEY", "ci-secret"},
    {"ZORVEL_VAULT_PASSPHRASE", "canary-passphrase"},
    {"GITHUB_TOKEN", "canary-github"},
    {"TEAM_KEY", "team-key"},
    {"TEAM_SECRET", "team-secret"},
    {"CI_DAEMON_TOKEN", "ci-daemon"}};

// One tool call and whether its credential names and endpoint may be used. `filled` replaces the
// placeholders in `arguments` when the test runs.
struct CredentialCase {
    std::string name;
    std::string tool;
    Json arguments;
    // True means at least one request must arrive at a fake listener; false means an error result
    // and no request at all.
    bool allowed;
};

// GoogleTest prints the parameter when a case fails, and the name says more than a dump of the
// arguments.
std::ostream& operator<<(std::ostream& out, const CredentialCase& c) {
    return out << c.name;
}

// Gives each case its own workspace, daemon and object store, so the request counts start from
// nothing and belong to that case alone. The server is started in the test body, after `SetUp`,
// and so finds the variables, settings and manifest in place.
class CredentialArguments : public testing::TestWithParam<CredentialCase> {
protected:
    void SetUp() override {
        for (const auto& [name, value] : k_variables)
            ::setenv(name, value, 1);
        // Tells the server where the daemon is, so calls that go through it arrive at the fake one
        // and can be counted.
        zorvel::test::write_daemon_endpoint_file(ws_.root(), {.endpoint = daemon_.endpoint()});
        // What a person saved: the hosted endpoint of a sign-in.
        ws_.write_settings(
            "desktop-cloud-access.json",
            R"({"schema_version":1,"profiles":[{"profile_id":"cap_1","label":"team",)"
            R"("endpoint":"https://cloud.saved.example","org_id":null,"token_prefix":"lq_",)"
            R"("token_kind":"capability","created_at":1,"updated_at":1}]})");
        // And the sync provider's names, saved with the endpoint they are for.
        ws_.write_settings("sync-provider.yaml",
                           "schema_version: 1\nprovider: custom\nbucket: bkt\nregion: us-east-1\n"
                           "endpoint: https://objects.saved.example\naccess_key_env: TEAM_KEY\n"
                           "secret_key_env: TEAM_SECRET\nsecret_values_stored: false\n");
        // One object to hydrate from the fake store.
        s3_.put("/bkt/a", "a");
        // The manifest has to agree with the object stored above: bucket `bkt` and key `a` give
        // the path `/bkt/a`, and the digest and the size of 1 are those of the body `a`. A change
        // to one of them needs the same change in the others.
        ws_.write(".zorvel/cloud-objects.yaml",
                  "schema_version: 1\nworkspace_id: w\nmanifest_count: 1\n"
                  "file_contents_materialized: false\nsecret_values_materialized: false\n"
                  "manifests:\n  - {path: tree/a, provider: custom, bucket: bkt, object_key: a, "
                  "sha256: "
                      + zorvel::sha256_hex("a")
                      + ", size: 1, updated_by_device: d, updated_at: 1}\n");
    }

    // The environment belongs to the whole test process, so names left set would be seen by the
    // servers of later cases.
    void TearDown() override {
        for (const auto& [name, value] : k_variables)
            ::unsetenv(name);
    }

    // These live until the case ends, so the listeners are still there when the requests are
    // counted after the call.
    zorvel::test::TempWorkspace ws_;
    zorvel::test::FakeDaemon daemon_;
    zorvel::test::FakeS3 s3_;
};

// Fills the listeners' endpoints into a case's arguments.
Json filled(Json arguments, const std::string& daemon, const std::string& s3) {
    // The cases are built when the tests are registered, before a listener has a port, so they
    // carry placeholders that are replaced here. The arguments come in by value, and the shared
    // parameter stays as it was.
    for (auto& [key, value] : arguments.items()) {
        // Booleans such as `force_path_style` and numbers such as `job_id` hold no placeholder.
        if (!value.is_string())
            continue;
        if (value == "@S3@")
            value = s3;
        else if (value == "@S3_AS_IPV6@") // the same listener, its address written as IPv6
            value = "http://[::ffff:127.0.0.1]" + s3.substr(s3.rfind(':'));
        else if (value == "@DAEMON@")
            value = daemon;
    }
    return arguments;
}

TEST_P(CredentialArguments, reach_a_listener_only_when_allowed) {
    const CredentialCase& c = GetParam();
    // Started with no flags, so no mode option can be the reason for a refusal.
    test::McpSession session(ws_.root(), {});
    const auto result =
        session.call_tool(c.tool, filled(c.arguments, daemon_.endpoint(), s3_.endpoint()));
    ASSERT_TRUE(result);
    // Some tools go through the daemon and others straight to the store, so the two counts are
    // added and the table need not say which.
    const std::size_t reached = daemon_.requests().size() + s3_.requests().size();
    // Getting past the credential rule is all that is asked here. The call may still end in an
    // error, for instance because the fake has no useful answer, and the result text is shown only
    // if nothing arrived.
    if (c.allowed) {
        EXPECT_GE(reached, 1u) << test::result_text(*result);
        return;
    }
    EXPECT_EQ((*result)["isError"], true) << result->dump();
    // The error alone would not be enough: a tool could connect first and fail afterwards.
    EXPECT_EQ(reached, 0u);
    // Refused by the credential rule itself, not by some other argument.
    const std::string text = test::result_text(*result);
    // One of these phrases is enough, since the wording depends on the field and on the rule that
    // refused it. A new or reworded refusal has to be added here, or its cases fail although
    // nothing was sent.
    EXPECT_TRUE(text.find("must name a variable") != std::string::npos
                || text.find("must be an endpoint saved") != std::string::npos
                || text.find("goes only to an endpoint saved") != std::string::npos
                || text.find("saved for another endpoint") != std::string::npos
                || text.find("a credential goes only to an endpoint saved for its own use")
                       != std::string::npos
                || text.find("must be an https URL") != std::string::npos
                || text.find("Larkspan's own variables") != std::string::npos
                || text.find("is not a daemon token variable") != std::string::npos)
        << text;
    // Of the values in `k_variables`, the vault passphrase and the GitHub token contain this word,
    // so the check is about those two being repeated in the message.
    EXPECT_EQ(text.find("canary"), std::string::npos);
}

Json cloud(Json extra) {
    Json arguments = {{"endpoint", "https://cloud.saved.example"}, {"org_id", "org-1"}};
    if (extra.is_object())
        arguments.update(extra);
    return arguments;
}

// Adds the confirmation and the transfer id on top of `cloud`, then merges `extra`, so a case
// names only what it is about. The destination is the saved hosted endpoint unless the case gives
// another.
Json run_transfer(Json extra) {
    Json arguments = cloud({{"confirmed", true}, {"transfer_id", "t1"}});
    if (extra.is_object())
        arguments.update(extra);
    return arguments;
}

// The provider endpoint here is fixed text and not a placeholder, so `filled` leaves it alone. An
// allowed case therefore shows as a request to the fake daemon, not to the fake store.
Json fuse_read(Json extra) {
    Json arguments = {{"path", "src/a"},
                      {"mount", "/mnt/w"},
                      {"provider", "s3"},
                      {"bucket", "bkt"},
                      {"provider_endpoint", "http://127.0.0.1:9000"},
                      {"access_key_env", "CI_ACCESS_KEY_ID"},
                      {"secret_key_env", "CI_SECRET_ACCESS_KEY"}};
    if (extra.is_object())
        arguments.update(extra);
    return arguments;
}

// A complete call that is allowed as it stands, so each refused case differs from it by just the
// fields it overrides. `force_path_style` keeps the bucket in the path, which matches the object
// stored as `/bkt/a`.
Json hydrate(Json extra) {
    Json arguments = {{"path", "tree"},
                      {"provider", "custom"},
                      {"endpoint", "@S3@"},
                      {"region", "us-east-1"},
                      {"force_path_style", true},
                      {"access_key_env", "CI_ACCESS_KEY_ID"},
                      {"secret_key_env", "CI_SECRET_ACCESS_KEY"},
                      {"device_id", "dev-1"}};
    if (extra.is_object())
        arguments.update(extra);
    return arguments;
}

// Most rows change one or two fields of an otherwise good call, which ties a refusal to those
// fields. Allowed rows stand beside refused ones for the same tool, so a rule that refused
// everything would fail as well. A tool that appears first in this table must also be entered in
// the `covered` set of `are_all_covered`.
INSTANTIATE_TEST_SUITE_P(
    Tools,
    CredentialArguments,
    testing::Values(
        CredentialCase{"hydrate_shaped_names", "hydrate_tree_from_provider", hydrate({}), true},
        CredentialCase{"hydrate_vault_passphrase_as_key",
                       "hydrate_tree_from_provider",
                       hydrate({{"access_key_env", "ZORVEL_VAULT_PASSPHRASE"}}),
                       false},
        CredentialCase{"hydrate_other_token_as_session",
                       "hydrate_tree_from_provider",
                       hydrate({{"session_token_env", "GITHUB_TOKEN"}}),
                       false},
        // Names by shape go to the default, a saved endpoint or loopback; saved names only to
        // the endpoint saved with them (or loopback).
        CredentialCase{"hydrate_shaped_names_to_an_unsaved_host",
                       "hydrate_tree_from_provider",
                       hydrate({{"endpoint", "https://objects.elsewhere.example"}}),
                       false},
        CredentialCase{
            "hydrate_default_names_to_an_unsaved_host",
            "hydrate_tree_from_provider",
            [] {
                // Without the two names the call uses its own fallback names. The endpoint must be
                // refused for those just as for names the caller wrote out.
                auto arguments = hydrate({{"endpoint", "https://objects.elsewhere.example"}});
                arguments.erase("access_key_env");
                arguments.erase("secret_key_env");
                return arguments;
            }(),
            false},
        CredentialCase{"hydrate_shaped_names_to_loopback_written_as_ipv6",
                       "hydrate_tree_from_provider",
                       hydrate({{"endpoint", "@S3_AS_IPV6@"}}),
                       true},
        CredentialCase{"hydrate_saved_names_to_another_saved_endpoint",
                       "hydrate_tree_from_provider",
                       hydrate({{"access_key_env", "TEAM_KEY"},
                                {"secret_key_env", "TEAM_SECRET"},
                                {"endpoint", "https://cloud.saved.example"}}),
                       false},
        CredentialCase{"hydrate_saved_names_to_the_default",
                       "hydrate_tree_from_provider",
                       [] {
                           auto arguments = hydrate(
                               {{"access_key_env", "TEAM_KEY"}, {"secret_key_env", "TEAM_SECRET"}});
                           arguments.erase("endpoint");
                           return arguments;
                       }(),
                       false},
        CredentialCase{"hydrate_saved_names_to_loopback",
                       "hydrate_tree_from_provider",
                       hydrate({{"access_key_env", "TEAM_KEY"}, {"secret_key_env", "TEAM_SECRET"}}),
                       true},
        CredentialCase{"fuse_read_saved_name_to_another_endpoint",
                       "queue_linux_fuse_read_hydration",
                       fuse_read({{"provider_endpoint", "https://cloud.saved.example"},
                                  {"access_key_env", "TEAM_KEY"}}),
                       false},
        // An endpoint saved for the hosted service is no destination for storage credentials.
        CredentialCase{"hydrate_shaped_names_to_the_hosted_endpoint",
                       "hydrate_tree_from_provider",
                       hydrate({{"endpoint", "https://cloud.saved.example"}}),
                       false},
        CredentialCase{"fuse_read_shaped_names_to_the_hosted_endpoint",
                       "queue_linux_fuse_read_hydration",
                       fuse_read({{"provider_endpoint", "https://cloud.saved.example"}}),
                       false},
        CredentialCase{"fuse_read_shaped_names_to_the_storage_endpoint",
                       "queue_linux_fuse_read_hydration",
                       fuse_read({{"provider_endpoint", "https://objects.saved.example"}}),
                       true},
        CredentialCase{"fuse_read_saved_names_to_their_endpoint",
                       "queue_linux_fuse_read_hydration",
                       fuse_read({{"provider_endpoint", "https://objects.saved.example"},
                                  {"access_key_env", "TEAM_KEY"},
                                  {"secret_key_env", "TEAM_SECRET"}}),
                       true},
        CredentialCase{"hydrate_plain_http_elsewhere",
                       "hydrate_tree_from_provider",
                       hydrate({{"endpoint", "http://10.0.0.5:9000"}}),
                       false},
        CredentialCase{"transfer_run_shaped_tokens",
                       "run_direct_transfer_provider_request",
                       run_transfer({{"capability_token_env", "CI_CAPABILITY_TOKEN"},
                                     {"report_token_env", "CI_REPORT_TOKEN"}}),
                       true},
        CredentialCase{"transfer_run_daemon_token_as_capability",
                       "run_direct_transfer_provider_request",
                       run_transfer({{"capability_token_env", "ZORVEL_DAEMON_TOKEN"}}),
                       false},
        CredentialCase{"transfer_run_secret_as_report",
                       "run_direct_transfer_provider_request",
                       run_transfer({{"report_token_env", "CI_SECRET_ACCESS_KEY"}}),
                       false},
        CredentialCase{"transfer_run_to_an_unsaved_endpoint",
                       "run_direct_transfer_provider_request",
                       run_transfer({{"endpoint", "https://evil.example"}}),
                       false},
        CredentialCase{"transfer_run_to_loopback",
                       "run_direct_transfer_provider_request",
                       run_transfer({{"endpoint", "http://127.0.0.1:48767"}}),
                       true},
        CredentialCase{
            "fuse_read_shaped_names", "queue_linux_fuse_read_hydration", fuse_read({}), true},
        CredentialCase{"fuse_read_vault_passphrase",
                       "queue_linux_fuse_read_hydration",
                       fuse_read({{"access_key_env", "ZORVEL_VAULT_PASSPHRASE"}}),
                       false},
        CredentialCase{"fuse_ready_read_unsaved_provider",
                       "queue_linux_fuse_ready_read_hydration",
                       Json{{"mount", "/mnt/w"},
                            {"provider_endpoint", "https://evil.example"},
                            {"access_key_env", "CI_ACCESS_KEY_ID"}},
                       false},
        CredentialCase{"cloud_events_saved",
                       "list_cloud_events",
                       cloud({{"token_env", "TEAM_CLOUD_TOKEN"}}),
                       true},
        CredentialCase{"cloud_events_other_token",
                       "list_cloud_events",
                       cloud({{"token_env", "GITHUB_TOKEN"}}),
                       false},
        CredentialCase{"transfer_request_unsaved_endpoint",
                       "request_direct_transfer",
                       cloud({{"endpoint", "https://evil.example"},
                              {"workspace_id", "ws"},
                              {"provider", "s3"},
                              {"bucket", "b"},
                              {"key", "k"},
                              {"operation", "download"}}),
                       false},
        CredentialCase{"jobs_vault_passphrase_as_daemon_token",
                       "list_provider_hydration_jobs",
                       Json{{"daemon_token_env", "ZORVEL_VAULT_PASSPHRASE"}},
                       false}),
    [](const auto& c) { return c.param.name; });

// The hosted-service tools that take a cloud token name and the endpoint it goes to, with the
// arguments each needs to reach the daemon.
const std::vector<std::pair<std::string, Json>>& cloud_token_tools() {
    // A local static is built on the first call, so the list is ready whenever the generator asks
    // for it, and the coverage test reads the very same one. A tool added here gets all the cloud
    // token cases of `pair_cases` and counts as covered.
    static const std::vector<std::pair<std::string, Json>> tools{
        {"queue_remote_command_execution",
         {{"confirmed", true}, {"command_id", "cmd-1"}, {"target_device_id", "dev-2"}}},
        {"list_direct_transfer_requests", Json::object()},
        {"analyze_direct_transfer_provider_runs", Json::object()},
        {"approve_direct_transfer", {{"confirmed", true}, {"transfer_id", "t1"}}},
        {"deny_direct_transfer", {{"confirmed", true}, {"transfer_id", "t1"}}},
        {"cancel_direct_transfer", {{"confirmed", true}, {"transfer_id", "t1"}}}};
    return tools;
}

// The daemon job tools, which take only the daemon's own token variable.
const std::vector<std::pair<std::string, Json>>& daemon_token_tools() {
    // No job 7 is created by these tests. An allowed case asks only that the request arrives at
    // the daemon, so the answer does not matter.
    static const std::vector<std::pair<std::string, Json>> tools{
        {"get_provider_hydration_job", {{"job_id", 7}}},
        {"retry_provider_hydration_job", {{"job_id", 7}, {"confirmed", true}}},
        {"list_remote_command_execution_jobs", Json::object()},
        {"get_remote_command_execution_job", {{"job_id", 7}}},
        {"cancel_remote_command_execution_job", {{"job_id", 7}, {"confirmed", true}}}};
    return tools;
}

// Each of those tools with each kind of pair: a cloud token name to the endpoint a person
// saved for the hosted service or to loopback connects; to a host nobody saved, to the one
// saved as the storage endpoint, or a name of another kind, never.
std::vector<CredentialCase> pair_cases() {
    // Builds 6 cases for each of the 6 cloud token tools and 2 for each of the 5 daemon token
    // tools, 46 in all. Each name is the tool followed by its own ending, which keeps the names
    // unique as GoogleTest requires.
    std::vector<CredentialCase> out;
    for (const auto& [tool, extra] : cloud_token_tools()) {
        // The pair is merged after the tool's own arguments, so its endpoint replaces the saved
        // one that `cloud` puts in. A pair without an endpoint keeps the saved one.
        const auto with = [&](Json pair) {
            Json arguments = cloud(extra);
            arguments.update(pair);
            return arguments;
        };
        // The fixture sets no variable called `TEAM_CLOUD_TOKEN`. What is judged is the name and
        // where it would go, and the call must reach the daemon without a value behind it.
        out.push_back({tool + "_token_to_the_saved_endpoint",
                       tool,
                       with({{"token_env", "TEAM_CLOUD_TOKEN"}}),
                       true});
        // The port is fixed text and not that of a fake, so the request that counts is the one the
        // fake daemon receives.
        out.push_back(
            {tool + "_token_to_loopback",
             tool,
             with({{"token_env", "TEAM_CLOUD_TOKEN"}, {"endpoint", "http://127.0.0.1:48767"}}),
             true});
        // The same token name as in the two allowed cases, so only the endpoint can be the cause
        // of the refusal.
        out.push_back(
            {tool + "_token_to_an_unsaved_host",
             tool,
             with({{"token_env", "TEAM_CLOUD_TOKEN"}, {"endpoint", "https://evil.example"}}),
             false});
        // The sync provider's storage endpoint is no destination for a hosted token, nor for
        // the daemon's own default one.
        out.push_back({tool + "_token_to_the_storage_endpoint",
                       tool,
                       with({{"token_env", "TEAM_CLOUD_TOKEN"},
                             {"endpoint", "https://objects.saved.example"}}),
                       false});
        // No token name is given at all, so the refusal has to come from the endpoint alone.
        out.push_back({tool + "_default_token_to_the_storage_endpoint",
                       tool,
                       with({{"endpoint", "https://objects.saved.example"}}),
                       false});
        // The endpoint stays the saved one, so here only the name can be the cause.
        out.push_back({tool + "_other_token_as_cloud_token",
                       tool,
                       with({{"token_env", "GITHUB_TOKEN"}}),
                       false});
    }
    for (const auto& [tool, extra] : daemon_token_tools()) {
        // Works on a copy of the tool's arguments, so the shared list is not changed from one case
        // to the next.
        const auto with = [&](const char* name) {
            Json arguments = extra;
            arguments["daemon_token_env"] = name;
            return arguments;
        };
        // The two cases differ only in the variable name. Both variables are set by the fixture,
        // so a missing value cannot explain the refusal of the second.
        out.push_back({tool + "_daemon_token", tool, with("CI_DAEMON_TOKEN"), true});
        out.push_back({tool + "_vault_passphrase_as_daemon_token",
                       tool,
                       with("ZORVEL_VAULT_PASSPHRASE"),
                       false});
    }
    return out;
}

// The prefix `Pairs` keeps these apart from the `Tools` instantiation. Both run the same test body
// and fixture.
INSTANTIATE_TEST_SUITE_P(Pairs,
                         CredentialArguments,
                         testing::ValuesIn(pair_cases()),
                         [](const auto& c) { return c.param.name; });

// Every tool taking a credential name or an endpoint is in the table above, so none is
// left unchecked.
TEST(CredentialArgumentTools, are_all_covered) {
    // The argument names that count as a credential name or a destination. A new argument of this
    // kind has to be added here, or the tools that take it go unnoticed.
    const std::set<std::string> keys{"access_key_env",
                                     "secret_key_env",
                                     "session_token_env",
                                     "capability_token_env",
                                     "report_token_env",
                                     "token_env",
                                     "daemon_token_env",
                                     "endpoint",
                                     "cloud_endpoint",
                                     "provider_endpoint"};
    // The tools of the handwritten table, repeated by hand. Keep the two in step: a name entered
    // here without a case in the table would pass this test with nothing behind it.
    std::set<std::string> covered{"hydrate_tree_from_provider",
                                  "run_direct_transfer_provider_request",
                                  "queue_linux_fuse_read_hydration",
                                  "queue_linux_fuse_ready_read_hydration",
                                  "list_cloud_events",
                                  "request_direct_transfer",
                                  "list_provider_hydration_jobs"};
    // The tools of the generated pairs come from the same lists that `pair_cases` reads, so these
    // need no second entry.
    for (const auto& tools : {cloud_token_tools(), daemon_token_tools()})
        for (const auto& [tool, arguments] : tools)
            covered.insert(tool);
    for (const auto& tool : catalog::tools()) {
        // A tool without arguments has no `properties` at all.
        const auto& schema = tool.at("inputSchema");
        // `find` is used because looking up a missing key with `at` would throw and end the test
        // at the first tool without arguments.
        const auto properties = schema.find("properties");
        if (properties == schema.end())
            continue;
        // Only the top level of the schema is looked at, which is where the calls above put their
        // credential names and endpoints.
        for (const auto& [key, value] : properties->items()) {
            if (keys.contains(key)) {
                // An expectation and not an assertion, so one run names all the uncovered tools.
                EXPECT_TRUE(covered.contains(tool["name"].get<std::string>()))
                    << tool["name"] << " takes `" << key << "`";
            }
        }
    }
}

// With nothing saved, a storage credential goes only to loopback, judged by the address the
// connection is made to: every spelling of 127.0.0.1 libcurl connects to reaches the loopback
// store; every other form is refused before any connection. Each is tried with the names
// the call falls back to, names of the field's shape and the usual AWS ones.
struct EndpointForm {
    std::string name;
    std::string endpoint; // `@PORT@` is the store's port; empty: the provider's default
    // False also demands an error result with a refusal that speaks of the endpoint, not merely
    // that the store saw nothing.
    bool reaches_loopback;
    // Sent as `force_path_style`. When false, S3 addressing puts the bucket in front of the host
    // name instead of in the path, so the host connected to is no longer the one written in the
    // endpoint.
    bool path_style = true;
};

// The credential arguments to merge into a call. An empty object leaves them out, and the tool
// then uses its fallback names.
struct CredentialNames {
    std::string name;
    Json arguments;
};

std::ostream& operator<<(std::ostream& out, const EndpointForm& c) {
    return out << c.name;
}

std::ostream& operator<<(std::ostream& out, const CredentialNames& c) {
    return out << c.name;
}

// Each of these values contains the word canary, so a single search of the result text covers all
// five.
const std::vector<std::pair<const char*, const char*>> k_storage_variables{
    {"AWS_ACCESS_KEY_ID", "canary-aws-access"},
    {"AWS_SECRET_ACCESS_KEY", "canary-aws-secret"},
    {"AWS_SESSION_TOKEN", "canary-aws-session"},
    {"CI_ACCESS_KEY_ID", "canary-ci-access"},
    {"CI_SECRET_ACCESS_KEY", "canary-ci-secret"}};

// Unlike `CredentialArguments`, this fixture writes no settings and no daemon endpoint, so no
// endpoint counts as saved and loopback is the only destination left. The parameter is a pair from
// `Combine`: an endpoint form and a set of names.
class UnsavedEndpoint
    : public testing::TestWithParam<std::tuple<EndpointForm, CredentialNames>> {
protected:
    void SetUp() override {
        for (const auto& [name, value] : k_storage_variables)
            ::setenv(name, value, 1);
        // The object and the manifest below must match in bucket, key, digest and size. Without a
        // manifest entry under `tree` the allowed cases would have nothing to fetch.
        s3_.put("/bkt/a", "a");
        ws_.write(".zorvel/cloud-objects.yaml",
                  "schema_version: 1\nworkspace_id: w\nmanifest_count: 1\n"
                  "file_contents_materialized: false\nsecret_values_materialized: false\n"
                  "manifests:\n  - {path: tree/a, provider: custom, bucket: bkt, object_key: a, "
                  "sha256: "
                      + zorvel::sha256_hex("a")
                      + ", size: 1, updated_by_device: d, updated_at: 1}\n");
    }

    // Removes the names again, so that no later test in this process starts a server that inherits
    // them.
    void TearDown() override {
        for (const auto& [name, value] : k_storage_variables)
            ::unsetenv(name);
    }

    zorvel::test::TempWorkspace ws_;
    zorvel::test::FakeS3 s3_;
};

TEST_P(UnsavedEndpoint, reaches_only_loopback_by_the_address_connected_to) {
    const auto& [form, names] = GetParam();
    // Neither an endpoint nor a credential name is in the base, so what the call says about them
    // comes from the two parameters alone.
    Json arguments = {{"path", "tree"},
                      {"provider", "custom"},
                      {"region", "us-east-1"},
                      {"force_path_style", form.path_style},
                      {"device_id", "dev-1"}};
    arguments.update(names.arguments);
    // An empty form leaves the key out altogether, which is what selects the provider's default;
    // an empty string would be a different argument.
    if (!form.endpoint.empty()) {
        const auto s3 = s3_.endpoint();
        std::string endpoint = form.endpoint;
        endpoint.replace(endpoint.find("@PORT@"), 6, s3.substr(s3.rfind(':') + 1));
        arguments["endpoint"] = endpoint;
    }
    test::McpSession session(ws_.root(), {});
    const auto result = session.call_tool("hydrate_tree_from_provider", arguments);
    ASSERT_TRUE(result);
    const std::string text = test::result_text(*result);
    // Checked before the two outcomes part, so a value must not show up in the text of a
    // successful call either.
    EXPECT_EQ(text.find("canary"), std::string::npos);
    if (form.reaches_loopback) {
        EXPECT_GE(s3_.requests().size(), 1u) << text;
        return;
    }
    // The forms carry the store's real port, so a connection that ended up on this machine's
    // loopback address would be seen here.
    EXPECT_TRUE(s3_.requests().empty());
    EXPECT_EQ((*result)["isError"], true) << text;
    // Either refusal will do: which one comes depends on whether the form is plain http or an
    // endpoint nobody saved.
    EXPECT_TRUE(text.find("goes only to an endpoint saved") != std::string::npos
                || text.find("must be an https URL") != std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(
    CredentialArguments,
    UnsavedEndpoint,
    testing::Combine(
        testing::Values(
            EndpointForm{"ipv4", "http://127.0.0.1:@PORT@", true},
            EndpointForm{"localhost", "http://localhost:@PORT@", true},
            EndpointForm{"localhost_virtual_host", "http://localhost:@PORT@", true, false},
            EndpointForm{"ipv4_mapped", "http://[::ffff:127.0.0.1]:@PORT@", true},
            EndpointForm{"ipv4_mapped_in_hex", "http://[::ffff:7f00:1]:@PORT@", true},
            EndpointForm{"hex_and_short", "http://0x7f.1:@PORT@", true},
            EndpointForm{"one_number", "http://2130706433:@PORT@", true},
            EndpointForm{"octal", "http://017700000001:@PORT@", true},
            EndpointForm{"short", "http://127.1:@PORT@", true},
            EndpointForm{"ipv4_virtual_host", "http://127.0.0.1:@PORT@", true, false},
            EndpointForm{"any_address", "http://0.0.0.0:@PORT@", false},
            EndpointForm{"any_ipv6_address", "http://[::]:@PORT@", false},
            EndpointForm{"ipv4_mapped_private", "http://[::ffff:10.0.0.1]:@PORT@", false},
            EndpointForm{"trailing_dot", "http://127.0.0.1.:@PORT@", false},
            EndpointForm{"a_name_holding_the_address", "http://127.0.0.1.nip.io:@PORT@", false},
            EndpointForm{"userinfo_before_another_host",
                         "http://127.0.0.1:@PORT@@objects.example",
                         false},
            EndpointForm{"https_elsewhere", "https://objects.example:@PORT@", false},
            EndpointForm{"private_network", "http://10.0.0.5:@PORT@", false},
            EndpointForm{"the_providers_default", "", false}),
        testing::Values(
            CredentialNames{"fallback_names", Json::object()},
            CredentialNames{"shaped_names",
                            {{"access_key_env", "CI_ACCESS_KEY_ID"},
                             {"secret_key_env", "CI_SECRET_ACCESS_KEY"}}},
            CredentialNames{"aws_names_with_a_session",
                            {{"access_key_env", "AWS_ACCESS_KEY_ID"},
                             {"secret_key_env", "AWS_SECRET_ACCESS_KEY"},
                             {"session_token_env", "AWS_SESSION_TOKEN"}}})),
    [](const auto& c) { return std::get<0>(c.param).name + "_" + std::get<1>(c.param).name; });

} // namespace
} // namespace larkspan::mcp
