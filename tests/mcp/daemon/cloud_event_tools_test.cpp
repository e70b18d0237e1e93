// list_cloud_events against the fake daemon: the query it sends, the page it rebuilds and
// every refusal of a reply that carries secret material.
#include "daemon/daemon_fixture.hpp"

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeResponse;

// The one route these tests stub, so a call that asked for another path would not get the reply
// set up here.
const std::string k_path = "/cloud/events/list";

// The number runs through the id and both times: event(5) is e5, accepted at 105 and occurred at
// 95. Project, subject and metadata are left out, so a test can see what the tool puts in their
// place.
Json event(int n) {
    return {{"workspace_id", "ws-1"},
            {"device_id", "dev-1"},
            {"event_id", "e" + std::to_string(n)},
            {"kind", "sync.done"},
            {"accepted_at", 100 + n},
            {"occurred_at", 90 + n}};
}

// The smallest page the tool accepts. It has no limit, count or cursor, so whatever the report
// says about those is worked out by the tool unless a test adds them.
Json page_with(Json events) {
    return {{"org_id", "org-1"}, {"events", std::move(events)}};
}

class CloudEvents : public DaemonToolTest {
protected:
    Json arguments() const {
        return {{"cloud_endpoint", " https://cloud.example/ "},
                {"org_id", " org-1 "},
                {"daemon_endpoint", daemon_.endpoint()}};
    }

    // Call this before the tool runs, since the fake has to hold the answer when the request
    // arrives.
    void reply(const Json& body) {
        daemon_.route("GET", k_path, FakeResponse{.body = body.dump()});
    }
};

TEST_F(CloudEvents, sends_the_query_in_order_and_rebuilds_a_capped_page) {
    // Seven events against a limit of five, so two are cut and the counts before and after the cut
    // differ.
    Json events = Json::array();
    for (int n = 1; n <= 7; ++n)
        events.push_back(event(n));
    // Metadata that is not an object is still accepted and comes back as the same number.
    events[0]["metadata"] = 42;
    events[0]["extra"] = "dropped";
    events[1]["project"] = "api";
    events[1]["metadata"] = {{"count", 3}, {"note", "ok"}};
    Json body = page_with(events);
    body["raw"] = "dropped";
    body["secret_values_returned"] = "true"; // only the boolean true refuses
    // The cursor names event(5), the last row that fits the limit, so a next call would go on from
    // e6.
    body["next_after_accepted_at"] = 105;
    body["next_after_event_id"] = "e5";
    reply(body);
    announce(); // the named endpoint is the workspace's daemon, so the token may go
    ::setenv(k_test_token_variable, "tok-1", 1);
    auto args = arguments();
    args["limit"] = 5;
    // The blank inside the value is kept and reaches the daemon as a plus sign.
    args["kind"] = "sync done";
    args["workspace_id"] = "ws-1";
    args["token_env"] = "API_CLOUD_TOKEN";
    args["after_accepted_at"] = 10;
    // The outer blanks are trimmed and the inner slash is sent as %2F.
    args["after_event_id"] = " e/9 ";
    args["daemon_token_env"] = k_test_token_variable;
    const auto page = report_of("list_cloud_events", args);

    const auto requests = daemon_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole string is compared, so the order of parameters counts too: workspace_id comes
    // before kind although it was set later. The daemon's own endpoint and token variable stay out
    // of the query.
    EXPECT_EQ(requests[0].query,
              "endpoint=https%3A%2F%2Fcloud.example&org_id=org-1&limit=5&workspace_id=ws-1&"
              "kind=sync+done&token_env=API_CLOUD_TOKEN&after_accepted_at=10&after_event_id=e%2F9");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-1");

    EXPECT_EQ(page["daemon_auth_used"], true);
    EXPECT_EQ(page["limit"], 5);
    // The reply has no count, so 7 is the number of events it held, while the next line counts the
    // 5 left after the cut.
    EXPECT_EQ(page["event_count"], 7);
    EXPECT_EQ(page["returned_event_count"], 5);
    EXPECT_EQ(page["has_more"], true);
    EXPECT_EQ(page["next_after_accepted_at"], 105);
    EXPECT_EQ(page["next_after_event_id"], "e5");
    // The call sent 10, but the reply did not repeat it. The page reports the daemon's cursor, not
    // the argument, hence null.
    EXPECT_TRUE(page["after_accepted_at"].is_null());
    EXPECT_FALSE(page.contains("raw"));
    EXPECT_EQ(page["secret_values_returned"], false);
    ASSERT_EQ(page["events"].size(), 5u);
    const auto& first = page["events"][0];
    // Unknown members of an event are dropped, and a known one that is missing, such as project,
    // is reported as null rather than left out.
    EXPECT_EQ(first["metadata"], 42);
    EXPECT_FALSE(first.contains("extra"));
    EXPECT_TRUE(first["project"].is_null());
    EXPECT_EQ(page["events"][1]["project"], "api");
    // This event came without metadata, which is filled in as an empty object and not as null.
    EXPECT_EQ(page["events"][2]["metadata"], Json::object());
    EXPECT_EQ(page["events"][4]["event_id"], "e5");
}

// A null daemon_limit means the reply carries no limit. The sent value is text because it is
// compared with the raw query parameter.
struct LimitCase {
    std::string name;
    Json requested;
    Json daemon_limit;
    std::string sent;
    std::size_t returned;
};

class CloudEventLimit : public CloudEvents, public testing::WithParamInterface<LimitCase> {};

// The number returned is the smallest of the three events, the requested limit and the daemon's
// limit. With 50 asked and 2 from the daemon it is 2; with 2 asked and 1000 from the daemon it is
// still 2, so a daemon can lower the limit but not raise it.
TEST_P(CloudEventLimit, clamps_what_it_asks_and_what_it_returns) {
    const auto& c = GetParam();
    Json events = Json::array();
    for (int n = 0; n < 3; ++n)
        events.push_back(event(n));
    Json body = page_with(events);
    // Leaves the member out instead of sending a JSON null, which would be a different reply.
    if (!c.daemon_limit.is_null())
        body["limit"] = c.daemon_limit;
    reply(body);
    auto args = arguments();
    args["limit"] = c.requested;
    const auto page = report_of("list_cloud_events", args);
    // The query carries what the caller asked for; the daemon's limit only affects the page built
    // afterwards.
    EXPECT_EQ(daemon_.requests().at(0).query_value("limit"), c.sent);
    EXPECT_EQ(page["events"].size(), c.returned);
}

INSTANTIATE_TEST_SUITE_P(CloudEvents,
                         CloudEventLimit,
                         testing::Values(LimitCase{"least", 1, nullptr, "1", 1},
                                         LimitCase{"most", 500, nullptr, "500", 3},
                                         LimitCase{"daemon_smaller", 50, 2, "50", 2},
                                         LimitCase{"daemon_larger", 2, 1000, "2", 2}),
                         [](const auto& c) { return c.param.name; });

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct RefusalCase {
    std::string name;
    Json body;
    std::string message;
};

// The value goes into the last event and replaces a field of the same name. The count must be at
// least 1, because back() needs an element; with 2 the value lands beyond a page of one.
Json with_event_field(const std::string& key, Json value, int count = 1) {
    Json events = Json::array();
    for (int n = 0; n < count; ++n)
        events.push_back(event(n));
    events.back()[key] = std::move(value);
    return page_with(events);
}

Json with_top(const std::string& key, Json value) {
    Json body = page_with(Json::array({event(1)}));
    body[key] = std::move(value);
    return body;
}

// Ends the messages about secret material. Replies that are merely malformed get a message without
// it.
const std::string k_refusing = "; refusing to return it through MCP";

class CloudEventRefusal : public CloudEvents, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CloudEventRefusal, refuses_the_whole_page) {
    reply(GetParam().body);
    auto args = arguments();
    // A page of one, so a second event in the reply would be cut if the page were built at all.
    args["limit"] = 1;
    const std::string text = error_of("list_cloud_events", args);
    EXPECT_EQ(text, GetParam().message);
    // One request shows that the refusal came after the reply was read and that the tool did not
    // ask again.
    EXPECT_EQ(daemon_.requests().size(), 1u);
}

// Each body strays from an accepted page in one respect. For a sensitive field the name is enough:
// endpoint is refused with the value x, and Token with the number 1. Metadata is checked with
// messages of its own, and also when it is an array.
INSTANTIATE_TEST_SUITE_P(
    CloudEvents,
    CloudEventRefusal,
    testing::Values(
        RefusalCase{"disclosure_flag",
                    with_top("secret_values_returned", true),
                    "daemon cloud event list reported sensitive disclosure" + k_refusing},
        RefusalCase{"sensitive_top_level_field",
                    with_top("endpoint", "x"),
                    "daemon cloud event list included sensitive fields" + k_refusing},
        RefusalCase{"sensitive_field_in_any_case",
                    with_event_field("Token", 1),
                    "daemon cloud event list included sensitive fields" + k_refusing},
        RefusalCase{"nested_disclosure",
                    with_event_field("detail", {{"token_values_returned", true}}),
                    "daemon cloud event list reported sensitive disclosure" + k_refusing},
        RefusalCase{"secret_looking_key",
                    with_event_field("detail", {{"ghp_abc", 1}}),
                    "daemon cloud event list included a secret-looking key" + k_refusing},
        // The page holds one event; the secret sits in the second, which is dropped.
        RefusalCase{"secret_in_a_dropped_event",
                    with_event_field("subject", "np_omdo_x", 2),
                    "daemon cloud event list included a secret-looking value" + k_refusing},
        RefusalCase{"aws_key_in_capitals",
                    with_event_field("subject", "id AKIAABCDEFGH"),
                    "daemon cloud event list included a secret-looking value" + k_refusing},
        RefusalCase{"leading_bearer",
                    with_event_field("subject", "BeArEr abc"),
                    "daemon cloud event list included a secret-looking value" + k_refusing},
        RefusalCase{"url_signature",
                    with_event_field("subject", "https://b/o?X-Amz-Signature=1"),
                    "daemon cloud event list included a secret-looking value" + k_refusing},
        RefusalCase{"metadata_sensitive_key",
                    with_event_field("metadata", {{"TokenCount", 2}}),
                    "daemon cloud event metadata included a sensitive key" + k_refusing},
        RefusalCase{"metadata_bearer_text",
                    with_event_field("metadata", {{"n", "bearer x"}}),
                    "daemon cloud event metadata included a secret-looking value" + k_refusing},
        RefusalCase{"metadata_pem_certificate",
                    with_event_field("metadata", Json::array({"-----BEGIN CERTIFICATE-----"})),
                    "daemon cloud event metadata included a secret-looking value" + k_refusing},
        RefusalCase{"missing_occurred_at",
                    [] {
                        // The event helper fills in the required fields, so this one has to be
                        // taken out again.
                        Json body = page_with(Json::array({event(1)}));
                        body["events"][0].erase("occurred_at");
                        return body;
                    }(),
                    "daemon cloud event entry did not include integer `occurred_at`"},
        RefusalCase{"event_not_an_object",
                    page_with(Json::array({5})),
                    "daemon cloud event entry was not an object"},
        RefusalCase{"non_string_subject",
                    with_event_field("subject", 7),
                    "daemon cloud event entry included non-string `subject`"},
        RefusalCase{"control_character_in_kind",
                    with_event_field("kind", "a\x01"),
                    "cloud event kind contains control characters"},
        RefusalCase{"no_events",
                    Json{{"org_id", "org-1"}, {"event_count", 2}},
                    "daemon cloud event list did not include events"},
        RefusalCase{"no_org",
                    Json{{"events", Json::array()}},
                    "daemon cloud event list did not include string `org_id`"},
        RefusalCase{"invalid_cursor",
                    [] {
                        // Both halves of the cursor are present, so the message is about the value
                        // 0 and not about a missing half.
                        Json body = with_top("after_accepted_at", 0);
                        body["after_event_id"] = "e";
                        return body;
                    }(),
                    "daemon cloud event list returned an invalid accepted-at cursor"},
        RefusalCase{"incomplete_next_cursor",
                    with_top("next_after_accepted_at", 9),
                    "daemon cloud event list returned an incomplete next cursor"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp::test
