#include "fake_host.hpp"

#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_hosted.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/cloud_access/vault_recipients.hpp>

namespace larkspan::desktop::cloud {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeHosted;
using zorvel::test::FakeResponse;

constexpr const char* k_path = "/v1/hosted-vault/keys/list";
const std::string k_token = "lq_sess_" + std::string(56, 'k');
const std::string k_fp_a = std::string(64, 'a');
const std::string k_fp_b = "b" + std::string(63, '0');
const std::string k_fp_c = "c" + std::string(63, '1');

Json key(const std::string& fingerprint, bool revoked = false) {
    return {{"recipient_fingerprint", fingerprint}, {"device_revoked", revoked}};
}

Json key_list(const Json& keys) {
    return zorvel::test::hosted_replies::hosted_vault_key_list("ws_1", "desk-1", keys);
}

class VaultRecipients : public testing::Test {
protected:
    DesktopVaultRecipientApprovalInput
    input(bool approve = false, std::optional<std::string> reason = std::nullopt) const {
        return {.endpoint = hosted.endpoint(),
                .access_token = k_token,
                .workspace_id = " ws_1 ",
                .device_id = std::string("desk-1"),
                .project = "apps/web",
                .key = "API_KEY",
                .approve = approve,
                .reason = std::move(reason)};
    }

    zorvel::Result<DesktopVaultRecipientApprovalResult>
    run(const Json& keys, bool approve = false, std::optional<std::string> reason = {}) {
        hosted.reply_json("POST", k_path, key_list(keys));
        return review_vault_recipient_approval_for_root(*desktop::test::context_for(ws.root()),
                                                        input(approve, reason));
    }

    std::vector<zorvel::state::StateEvent> approval_events() {
        auto local = zorvel::state::LocalState::open(ws.root());
        return *local->events_of_kind("hosted_vault_recipient_set_approved", 10);
    }

    bool approvals_file_exists() const {
        return std::filesystem::exists(
            zorvel::hosted_vault_recipients::hosted_vault_recipient_approvals_path(ws.root()));
    }

    FakeHosted hosted;
    zorvel::test::TempWorkspace ws;
};

TEST_F(VaultRecipients, review_of_a_set_never_approved_reports_counts_and_writes_no_approval) {
    // The service's key count is not held against the list.
    auto reply = key_list(Json::array({key(k_fp_b), key(k_fp_a), key(k_fp_c, true)}));
    reply["key_count"] = 7;
    hosted.reply_json("POST", k_path, reply);
    const auto reviewed =
        review_vault_recipient_approval_for_root(*desktop::test::context_for(ws.root()), input());
    ASSERT_TRUE(reviewed) << reviewed.error().text();
    const auto json = to_json(*reviewed);
    EXPECT_EQ(zorvel::json::dump_compact(json),
              R"({"endpoint":")" + hosted.endpoint()
                  + R"(","workspace_id":"ws_1","device_id":"desk-1","project":"apps/web",)"
                    R"("key":"API_KEY","recipient_count":2,)"
                    R"("recipient_fingerprint_prefixes":["aaaaaaaaaaaa","b00000000000"],)"
                    R"("recipient_fingerprint_prefixes_returned":true,)"
                    R"("raw_recipient_fingerprints_returned":false,)"
                    R"("approval":{"approval_exists":false,"approved":false,)"
                    R"("recipient_set_matches_approval":false,"approved_at":null,)"
                    R"("approved_by":null,"reason":null,"unapproved_recipient_count":2,)"
                    R"("stale_approved_recipient_count":0,"recipient_fingerprints_returned":false,)"
                    R"("file_contents_returned":false,"secret_values_returned":false},)"
                    R"("approved_now":null,"token_value_returned":false,)"
                    R"("token_hash_returned":false,"token_path_returned":false,)"
                    R"("private_identity_returned":false,"ciphertext_returned":false,)"
                    R"("ciphertext_hex_returned":false,"plaintext_values_returned":false,)"
                    R"("file_contents_returned":false,"secret_values_returned":false})");

    const auto sent = hosted.requests_to(k_path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer " + k_token);
    EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(sent[0].body, R"({"workspace_id":"ws_1","device_id":"desk-1"})");
    EXPECT_TRUE(approval_events().empty());
    EXPECT_FALSE(approvals_file_exists());
    // The asking device was registered and made current on the way.
    auto local = zorvel::state::LocalState::open(ws.root());
    EXPECT_EQ(*local->current_device_id(), "desk-1");
}

TEST_F(VaultRecipients, approving_records_the_set_and_one_event_then_replaces_it) {
    const Json keys = Json::array({key(k_fp_a), key(k_fp_b)});
    const auto first = run(keys, true, std::string(" rotated after the laptop swap "));
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->approved_now);
    EXPECT_TRUE(first->approved_now->written);
    EXPECT_FALSE(first->approved_now->replaced_existing);
    EXPECT_EQ(first->approved_now->approved_by, "desktop");
    EXPECT_TRUE(first->approved_now->reason_provided);
    EXPECT_GT(first->approved_now->approved_at, 0);
    // The status comes from the check made after the write.
    EXPECT_TRUE(first->approval.approval_exists);
    EXPECT_TRUE(first->approval.approved);
    EXPECT_TRUE(first->approval.recipient_set_matches_approval);
    EXPECT_EQ(first->approval.approved_by, "desktop");
    EXPECT_EQ(first->approval.reason, "rotated after the laptop swap");
    EXPECT_EQ(first->approval.approved_at, first->approved_now->approved_at);
    EXPECT_EQ(first->approval.unapproved_recipient_count, 0u);
    EXPECT_EQ(first->approval.stale_approved_recipient_count, 0u);
    EXPECT_TRUE(approvals_file_exists());
    const std::string answer = zorvel::json::dump_compact(to_json(*first));
    EXPECT_FALSE(answer.contains(k_fp_a) || answer.contains(k_fp_b)) << answer;

    auto events = approval_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subject, "apps/web");
    EXPECT_EQ(
        events[0].detail_json,
        R"({"file_contents_returned":false,"key":"API_KEY","private_identity_returned":false,)"
        R"("project":"apps/web","recipient_count":2,"recipient_fingerprints_recorded":false,)"
        R"("recipient_set_approved":true,"replaced_existing":false,)"
        R"("secret_values_returned":false,"workspace_id":"ws_1"})");

    const auto again = run(keys, true, std::string("   "));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(again->approved_now->replaced_existing);
    EXPECT_FALSE(again->approved_now->reason_provided);
    EXPECT_EQ(again->approval.reason, std::nullopt);
    events = approval_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].detail_json.contains(R"("replaced_existing":true)"));

    // A new key and a revoked one show up as one unapproved and one stale recipient.
    const auto drifted = run(Json::array({key(k_fp_a), key(k_fp_b, true), key(k_fp_c)}));
    ASSERT_TRUE(drifted) << drifted.error().text();
    EXPECT_TRUE(drifted->approval.approval_exists);
    EXPECT_FALSE(drifted->approval.approved);
    EXPECT_EQ(drifted->approval.unapproved_recipient_count, 1u);
    EXPECT_EQ(drifted->approval.stale_approved_recipient_count, 1u);
    EXPECT_EQ(drifted->approved_now, std::nullopt);
    EXPECT_EQ(approval_events().size(), 2u);
}

TEST_F(VaultRecipients,
       fingerprints_count_once_and_keep_their_sent_form_while_matching_normalised) {
    const auto approved =
        run(Json::array({key(k_fp_b), key(k_fp_a), key(k_fp_b), key(k_fp_b, true)}), true);
    ASSERT_TRUE(approved) << approved.error().text();
    EXPECT_EQ(approved->recipient_count, 2u);
    EXPECT_EQ(approved->recipient_fingerprint_prefixes,
              (std::vector<std::string>{"aaaaaaaaaaaa", "b00000000000"}));

    // Sent with blanks and in upper case, the set still matches; the prefixes keep the
    // blanks and the case, though never a control character.
    std::string shouted = k_fp_b;
    shouted[0] = 'B';
    const auto reviewed =
        run(Json::array({key("  " + shouted + " "), key("\t" + std::string(64, 'A'))}));
    ASSERT_TRUE(reviewed) << reviewed.error().text();
    EXPECT_TRUE(reviewed->approval.approved);
    EXPECT_EQ(reviewed->recipient_count, 2u);
    EXPECT_EQ(reviewed->recipient_fingerprint_prefixes,
              (std::vector<std::string>{std::string(11, 'A'), "  B000000000"}));
}

TEST_F(VaultRecipients, the_endpoint_keeps_its_path_and_query_around_the_segments) {
    auto request = input();
    request.endpoint = hosted.endpoint() + "/tenant/a/?region=eu";
    hosted.reply_json(
        "POST", std::string("/tenant/a") + k_path, key_list(Json::array({key(k_fp_a)})));
    const auto reviewed =
        review_vault_recipient_approval_for_root(*desktop::test::context_for(ws.root()), request);
    ASSERT_TRUE(reviewed) << reviewed.error().text();
    EXPECT_EQ(reviewed->endpoint, request.endpoint);
    const auto sent = hosted.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/tenant/a/v1/hosted-vault/keys/list?region=eu");
}

TEST_F(VaultRecipients, input_and_access_refusals_come_before_the_database_and_the_service) {
    const auto refused =
        [&](const std::function<void(DesktopVaultRecipientApprovalInput&)>& change) {
            auto request = input();
            change(request);
            const auto result = review_vault_recipient_approval_for_root(
                *desktop::test::context_for(ws.root()), request);
            return result ? std::string("accepted") : result.error().message();
        };
    EXPECT_EQ(refused([](auto& r) { r.endpoint = " / "; }),
              "invalid command: cloud endpoint is required");
    EXPECT_EQ(refused([](auto& r) { r.workspace_id = " \t"; }),
              "invalid command: workspace id is required");
    EXPECT_EQ(refused([](auto& r) { r.access_token = " "; }),
              "invalid command: cloud access or saved access profile is required to review hosted "
              "vault recipients");
    // The approval's own texts too: none registers a device in a new state database.
    for (const auto& change : std::vector<std::function<void(DesktopVaultRecipientApprovalInput&)>>{
             [](auto& r) { r.project = "../outside"; },
             [](auto& r) { r.key = "not a key"; },
             [](auto& r) { r.reason = "rotated ghp_abcdefghijklmnopqrstuvwxyz0123456789"; },
             [](auto& r) { r.device_id = "ghp_abcdefghijklmnopqrstuvwxyz0123456789"; }}) {
        EXPECT_NE(refused(change), "accepted");
        EXPECT_FALSE(std::filesystem::exists(ws.state_db()));
    }
    EXPECT_FALSE(std::filesystem::exists(ws.state_db()));
    EXPECT_TRUE(hosted.requests().empty());

    // The transport is checked after the device step, still before anything is sent.
    EXPECT_EQ(refused([](auto& r) { r.endpoint = "http://cloud.example.invalid"; }),
              "invalid command: cloud endpoint must use https unless it is a loopback address");
    EXPECT_TRUE(hosted.requests().empty());
}

TEST_F(VaultRecipients, a_service_that_cannot_be_reached_is_a_request_failure) {
    std::string gone;
    {
        FakeHosted closed;
        gone = closed.endpoint();
    }
    auto request = input();
    request.endpoint = gone;
    const auto result =
        review_vault_recipient_approval_for_root(*desktop::test::context_for(ws.root()), request);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("hosted vault recipient request failed: "))
        << result.error().message();
}

struct BadReply {
    std::string name;
    std::function<void(Json&)> change; // applied to a good reply of two active keys
    std::string error;                 // the failure's text, after any lead
    std::optional<FakeResponse> raw{}; // sent instead of the changed reply
};

class VaultRecipientReply : public VaultRecipients, public testing::WithParamInterface<BadReply> {};

// Each refused reply fails the call before anything about approvals is written.
TEST_P(VaultRecipientReply, is_refused_with_its_reason) {
    auto reply = key_list(Json::array({key(k_fp_a), key(k_fp_b)}));
    if (GetParam().change)
        GetParam().change(reply);
    if (GetParam().raw)
        hosted.route("POST", k_path, *GetParam().raw);
    else
        hosted.reply_json("POST", k_path, reply);
    const auto result = review_vault_recipient_approval_for_root(
        *desktop::test::context_for(ws.root()), input(true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), GetParam().error);
    EXPECT_FALSE(approvals_file_exists());
    EXPECT_TRUE(approval_events().empty());
}

const std::string k_unreadable = "hosted vault recipient response was not valid metadata JSON: ";
const std::string k_mismatch =
    "hosted vault recipient response did not match the requested workspace/device";
const std::string k_sensitive =
    "hosted vault recipient response included sensitive material; refusing to render";

INSTANTIATE_TEST_SUITE_P(
    Hosted,
    VaultRecipientReply,
    testing::Values(
        // The identity check comes before the disclosure flags.
        BadReply{"workspace_in_another_case",
                 [](Json& r) {
                     r["workspace_id"] = "WS_1";
                     r["secret_values_returned"] = true;
                 },
                 k_mismatch},
        BadReply{"another_device", [](Json& r) { r["device_id"] = "desk-2"; }, k_mismatch},
        BadReply{"private_identity",
                 [](Json& r) { r["private_identity_returned"] = true; },
                 k_sensitive},
        BadReply{"file_contents", [](Json& r) { r["file_contents_returned"] = true; }, k_sensitive},
        BadReply{"secret_values", [](Json& r) { r["secret_values_returned"] = true; }, k_sensitive},
        BadReply{"all_revoked",
                 [](Json& r) {
                     for (auto& k : r["keys"])
                         k["device_revoked"] = true;
                 },
                 "no active hosted vault recipients are enrolled for this workspace"},
        BadReply{"no_keys",
                 [](Json& r) { r["keys"] = Json::array(); },
                 "no active hosted vault recipients are enrolled for this workspace"},
        BadReply{"not_a_digest",
                 [](Json& r) { r["keys"][0]["recipient_fingerprint"] = "abc123"; },
                 "hosted vault recipient fingerprints must be 64-character SHA-256 hex digests"},
        BadReply{"without_key_count",
                 [](Json& r) { r.erase("key_count"); },
                 k_unreadable + "missing field `key_count`"},
        BadReply{"without_a_flag",
                 [](Json& r) { r.erase("private_identity_returned"); },
                 k_unreadable + "missing field `private_identity_returned`"},
        BadReply{"negative_key_count",
                 [](Json& r) { r["key_count"] = -1; },
                 k_unreadable + "invalid value: integer `-1`, expected u64"},
        BadReply{"keys_null",
                 [](Json& r) { r["keys"] = nullptr; },
                 k_unreadable + "invalid type: null, expected a sequence"},
        BadReply{"entry_without_revocation",
                 [](Json& r) { r["keys"][1].erase("device_revoked"); },
                 k_unreadable + "missing field `device_revoked`"},
        BadReply{"entry_not_a_record",
                 [](Json& r) { r["keys"][1] = "k"; },
                 k_unreadable
                     + "invalid type: string \"k\", expected struct "
                       "DesktopHostedVaultDeviceKeyMetadata"},
        BadReply{"duplicate_key",
                 nullptr,
                 k_unreadable + "duplicate field `device_id`",
                 FakeResponse{.body = R"({"workspace_id":"ws_1","device_id":"desk-1",)"
                                      R"("device_id":"desk-1","keys":[],"key_count":0,)"
                                      R"("private_identity_returned":false,)"
                                      R"("file_contents_returned":false,)"
                                      R"("secret_values_returned":false})"}},
        BadReply{"status_503",
                 nullptr,
                 "hosted vault recipient request failed with status 503 Service Unavailable",
                 FakeResponse{.status = 503, .reason = "Service Unavailable", .body = "{}"}},
        BadReply{"status_without_a_reason_phrase",
                 nullptr,
                 "hosted vault recipient request failed with status 599 <unknown status code>",
                 FakeResponse{.status = 599, .reason = "Odd", .body = "{}"}}),
    [](const auto& c) { return c.param.name; });

// A reply followed by more text is unreadable whatever follows it.
TEST_F(VaultRecipients, a_reply_followed_by_more_text_is_unreadable) {
    const std::string good = zorvel::json::dump_compact(key_list(Json::array({key(k_fp_a)})));
    for (const char* tail : {" {}", "x"}) {
        hosted.route("POST", k_path, FakeResponse{.body = good + tail});
        const auto result = review_vault_recipient_approval_for_root(
            *desktop::test::context_for(ws.root()), input());
        ASSERT_FALSE(result) << tail;
        EXPECT_TRUE(result.error().message().starts_with(k_unreadable))
            << result.error().message();
    }
    hosted.route("POST", k_path, FakeResponse{.body = good + " \n"});
    EXPECT_TRUE(
        review_vault_recipient_approval_for_root(*desktop::test::context_for(ws.root()), input()));
}

TEST(VaultRecipientRows, carry_counts_and_whether_a_reason_was_given_never_fingerprints) {
    zorvel::hosted_vault_recipients::HostedVaultRecipientApprovalCheck check;
    check.recipient_fingerprints = {k_fp_a, k_fp_b};
    check.recipient_count = 2;
    check.unapproved_recipient_fingerprints = {k_fp_b};
    check.stale_approved_recipient_fingerprints = {k_fp_c};
    check.approval_exists = true;
    check.approved_at = 1700000000;
    check.approved_by = "desktop";
    check.reason = "quarterly review";
    EXPECT_EQ(zorvel::json::dump_compact(agent_inbox::to_json(
                  agent_inbox::desktop_vault_recipient_approval_status(check))),
              R"({"approval_exists":true,"approved":false,"recipient_set_matches_approval":false,)"
              R"("approved_at":1700000000,"approved_by":"desktop","reason":"quarterly review",)"
              R"("unapproved_recipient_count":1,"stale_approved_recipient_count":1,)"
              R"("recipient_fingerprints_returned":false,"file_contents_returned":false,)"
              R"("secret_values_returned":false})");

    zorvel::hosted_vault_recipients::HostedVaultRecipientApprovalReport report;
    report.recipient_fingerprints = {k_fp_a};
    report.approved_at = 1700000001;
    report.approved_by = "desktop";
    report.replaced_existing = true;
    for (const auto& [reason, provided] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, false}, {std::string(" \t "), false}, {std::string("why"), true}}) {
        report.reason = reason;
        const auto row = agent_inbox::desktop_vault_recipient_approval_write_result(report);
        EXPECT_EQ(row.reason_provided, provided) << reason.value_or("(none)");
        EXPECT_EQ(
            zorvel::json::dump_compact(agent_inbox::to_json(row)),
            std::string(R"({"written":true,"replaced_existing":true,"approved_at":1700000001,)"
                        R"("approved_by":"desktop","reason_provided":)")
                + (provided ? "true" : "false")
                + R"(,"recipient_fingerprints_returned":false,"file_contents_returned":false,)"
                  R"("secret_values_returned":false})");
    }
}

TEST(VaultRecipientInput, reads_defaults_and_refuses_missing_or_mistyped_fields) {
    const Json full = {{"endpoint", "https://cloud.example.test"},
                       {"workspace_id", "ws_1"},
                       {"project", "apps/web"},
                       {"key", "API_KEY"},
                       {"extra", 1}};
    const auto read = decode_desktop_vault_recipient_approval_input(full);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_FALSE(read->approve);
    EXPECT_EQ(read->device_id, std::nullopt);
    EXPECT_EQ(read->reason, std::nullopt);

    const auto as_array = decode_desktop_vault_recipient_approval_input(Json::array(
        {"https://cloud.example.test", nullptr, nullptr, "org", "ws_1", nullptr, "p", "K", true}));
    ASSERT_TRUE(as_array) << as_array.error().text();
    EXPECT_TRUE(as_array->approve);
    EXPECT_EQ(as_array->org_id, "org");

    const auto error = [&](const std::function<void(Json&)>& change) {
        Json value = full;
        change(value);
        const auto decoded = decode_desktop_vault_recipient_approval_input(value);
        return decoded ? std::string("accepted") : decoded.error().text();
    };
    EXPECT_EQ(error([](Json& v) { v.erase("project"); }), "missing field `project`");
    EXPECT_EQ(error([](Json& v) { v.erase("key"); }), "missing field `key`");
    EXPECT_EQ(error([](Json& v) { v["approve"] = nullptr; }),
              "invalid type: null, expected a boolean");
    EXPECT_EQ(error([](Json& v) { v["reason"] = nullptr; }), "accepted");
}

TEST(VaultRecipientCommand, answers_from_the_command_surface) {
    FakeHosted hosted;
    zorvel::test::TempWorkspace ws;
    test::FakeHost host;
    hosted.reply_json("POST", k_path, key_list(Json::array({key(k_fp_a)})));
    const auto call = [&](const Json& input) {
        test::Answers answers;
        handle_invocation(Invocation{"review_vault_recipient_approval",
                                     Json{{"root", ws.root().string()}, {"input", input}},
                                     answers.responder()},
                          host);
        EXPECT_EQ(answers.all.size(), 1u);
        return answers.all.at(0);
    };
    Json input = {{"endpoint", hosted.endpoint()},
                  {"access_token", k_token},
                  {"workspace_id", "ws_1"},
                  {"device_id", "desk-1"},
                  {"project", "apps/web"},
                  {"key", "API_KEY"}};
    const auto reviewed = call(input);
    ASSERT_TRUE(reviewed.ok) << reviewed.text;
    EXPECT_EQ((*zorvel::json::parse(reviewed.text))["recipient_fingerprint_prefixes"],
              Json::array({"aaaaaaaaaaaa"}));
    EXPECT_FALSE(reviewed.text.contains(k_token));

    input.erase("key");
    const auto missing = call(input);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text,
              "invalid args `input` for command `review_vault_recipient_approval`: missing field "
              "`key`");
}

} // namespace
} // namespace larkspan::desktop::cloud
