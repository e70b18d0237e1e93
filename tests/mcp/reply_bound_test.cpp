// Every reply fits one bound: lists that grow with the workspace are cut (counts kept
// whole) and the tools that grow with the workspace page them on request.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/reply_bound.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

Json entries(std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(Json{
            {"path", "src/dir-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".txt"},
            {"sha256", std::string(64, 'a')},
            {"size", i}});
    return list;
}

Json tool_result(const Json& report) {
    auto outcome = response::structured(report);
    EXPECT_TRUE(outcome);
    return outcome ? *outcome : Json();
}

std::size_t wire_size(const Json& result) {
    return zorvel::json::dump_compact(response::success_response(1, result)).size();
}

// The text a client reads says the same as the structured copy.
void expect_text_matches(const Json& result) {
    const auto parsed = zorvel::json::parse(test::result_text(result));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, result["structuredContent"]);
}

struct BigCase {
    std::string name;
    std::string tool;
    Json report;         // holds a list far over the bound
    std::string pointer; // where that list is
};

std::ostream& operator<<(std::ostream& out, const BigCase& c) {
    return out << c.name;
}

class OversizedReply : public testing::TestWithParam<BigCase> {};

TEST_P(OversizedReply, is_cut_to_the_bound_with_its_counts_whole) {
    const auto& c = GetParam();
    Json result = tool_result(c.report);
    const std::size_t total = c.report[Json::json_pointer(c.pointer)].size();
    ASSERT_GT(wire_size(result), reply_bound::k_max_reply_bytes);
    // A page asked for from the start, so the bound alone cuts it (a tool that pages by
    // default would answer its smaller first page).
    reply_bound::bound_tool_result(result, c.tool, Json{{"offset", 0}});
    EXPECT_LE(wire_size(result), reply_bound::k_max_reply_bytes);
    const Json& report = result["structuredContent"];
    const Json::json_pointer list(c.pointer);
    const Json& holder = report[list.parent_pointer()];
    EXPECT_EQ(holder["entries_truncated"], true);
    EXPECT_EQ(holder["entries_total"], total);
    EXPECT_EQ(holder["entries_returned"], report[list].size());
    EXPECT_GT(report[list].size(), 1000u);
    EXPECT_EQ(report["file_count"], total); // a count is never cut
    expect_text_matches(result);
}

Json with_count(Json report, std::size_t total) {
    report["file_count"] = total;
    return report;
}

INSTANTIATE_TEST_SUITE_P(
    Reports,
    OversizedReply,
    testing::Values(BigCase{"snapshot_entries",
                            "create_snapshot",
                            with_count(Json{{"entries", entries(60000)}}, 60000),
                            "/entries"},
                    BigCase{"list_report",
                            "find_project",
                            with_count(Json{{"items", entries(50000)}}, 50000),
                            "/items"},
                    // A tool with no paging: its largest list, however deep, is the one cut.
                    BigCase{
                        "nested_list_of_an_unpaged_tool",
                        "get_device_doctor",
                        with_count(Json{{"rules", {{"findings", entries(45000)}, {"ok", false}}},
                                        {"small", Json::array({1, 2})}},
                                   45000),
                        "/rules/findings"}),
    [](const auto& c) { return c.param.name; });

TEST(OversizedReply, a_long_message_is_cut_too) {
    Json result = response::tool_error(std::string(6 * 1024 * 1024, 'e'));
    reply_bound::bound_tool_result(result, "get_activity", Json::object());
    EXPECT_LE(wire_size(result), reply_bound::k_max_reply_bytes);
    EXPECT_EQ(result["isError"], true);
}

TEST(OversizedReply, small_replies_keep_their_text) {
    const Json report{{"entries", entries(3)}, {"file_count", 3}};
    Json result = tool_result(report);
    const Json before = result;
    reply_bound::bound_tool_result(result, "create_snapshot", Json::object());
    EXPECT_EQ(result, before);
}

struct PageCase {
    std::string name;
    Json arguments;
    std::vector<std::uint64_t> sizes; // the `size` of each entry returned
    Json next_offset;                 // null when nothing follows
};

std::ostream& operator<<(std::ostream& out, const PageCase& c) {
    return out << c.name;
}

class Paging : public testing::TestWithParam<PageCase> {};

TEST_P(Paging, returns_the_page_asked_for) {
    const auto& c = GetParam();
    Json result = tool_result(Json{{"entries", entries(5)}, {"file_count", 5}});
    reply_bound::bound_tool_result(result, "get_snapshot", c.arguments);
    const Json& report = result["structuredContent"];
    std::vector<std::uint64_t> sizes;
    for (const auto& entry : report["entries"])
        sizes.push_back(entry["size"]);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(report["entries_total"], 5);
    EXPECT_EQ(report["file_count"], 5);
    // Truncated while more follows: the last page is whole.
    EXPECT_EQ(report["entries_truncated"], !c.next_offset.is_null());
    EXPECT_EQ(report.value("next_offset", Json()), c.next_offset);
    expect_text_matches(result);
}

INSTANTIATE_TEST_SUITE_P(
    Pages,
    Paging,
    testing::Values(PageCase{"first_page", Json{{"limit", 2}}, {0, 1}, 2},
                    PageCase{"middle_page", Json{{"offset", 1}, {"limit", 3}}, {1, 2, 3}, 4},
                    PageCase{"last_page", Json{{"offset", 3}, {"limit", 10}}, {3, 4}, nullptr},
                    PageCase{"offset_only", Json{{"offset", 4}}, {4}, nullptr},
                    PageCase{"past_the_end", Json{{"offset", 9}}, {}, nullptr}),
    [](const auto& c) { return c.param.name; });

// Through the server: a real snapshot pages its entries while its counts stay whole.
TEST(Paging, a_snapshot_pages_its_entries_and_keeps_its_counts) {
    zorvel::test::TempWorkspace workspace;
    for (int i = 0; i < 5; ++i)
        workspace.write("f" + std::to_string(i) + ".txt", "x");
    const McpServer server(workspace.root(), McpAccessMode::full);
    const auto outcome =
        server.call_tool(Json{{"name", "create_snapshot"},
                              {"arguments", {{"persist", false}, {"offset", 1}, {"limit", 2}}}});
    ASSERT_TRUE(outcome) << outcome.error();
    const Json& report = (*outcome)["structuredContent"];
    ASSERT_EQ(report["entries"].size(), 2u) << report.dump();
    EXPECT_EQ(report["entries"][0]["path"], "f1.txt");
    EXPECT_EQ(report["snapshot"]["file_count"], report["entries_total"]);
    EXPECT_EQ(report["next_offset"], 3);
    EXPECT_EQ(report["entries_truncated"], true);
}

struct ListPageCase {
    std::string name;
    std::string tool;
    std::string list; // where the paged list is
    std::function<void(const zorvel::test::TempWorkspace&)> make;
    Json arguments = Json::object(); // besides offset and limit
};

std::ostream& operator<<(std::ostream& out, const ListPageCase& c) {
    return out << c.name;
}

class CutList : public testing::TestWithParam<ListPageCase> {};

// A list that grows with the workspace pages to its end: every element once, a way on
// (`next_offset`) from every page but the last, which is not truncated.
TEST_P(CutList, pages_to_its_end) {
    const auto& c = GetParam();
    zorvel::test::TempWorkspace ws;
    c.make(ws);
    test::McpSession session(ws.root(), {"--read-only"});
    const auto page_of = [&](std::uint64_t offset) {
        Json arguments = c.arguments;
        arguments["offset"] = offset;
        arguments["limit"] = 7;
        auto result = session.call_tool(c.tool, arguments);
        EXPECT_TRUE(result && (*result)["isError"] == false)
            << (result ? test::result_text(*result) : "no reply");
        return result ? (*result)["structuredContent"] : Json::object();
    };
    const Json::json_pointer list(c.list);
    std::vector<std::string> seen;
    std::uint64_t offset = 0;
    Json holder;
    for (int pages = 0; pages < 100; ++pages) {
        const Json page = page_of(offset);
        ASSERT_TRUE(page.contains(list)) << page.dump();
        holder = page[list.parent_pointer()];
        for (const auto& item : page[list])
            seen.push_back(item.dump());
        EXPECT_EQ(holder["entries_returned"], page[list].size());
        if (!holder.contains("next_offset"))
            break;
        EXPECT_EQ(holder["entries_truncated"], true);
        offset = holder["next_offset"];
        EXPECT_EQ(offset, seen.size());
    }
    EXPECT_EQ(holder["entries_truncated"], false);
    EXPECT_EQ(holder["entries_total"], seen.size());
    EXPECT_GT(seen.size(), 14U);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// Files whose names the rules doctor reports: local env files no rule keeps local.
void local_env_files(const zorvel::test::TempWorkspace& ws) {
    for (int i = 0; i < 30; ++i)
        ws.write("app" + std::to_string(i) + "/.env.local", "K=v\n");
}

// Thirty indexed projects, gone from disk: rows the index doctor reports.
void indexed_rows(const zorvel::test::TempWorkspace& ws) {
    auto state = zorvel::state::LocalState::open(ws.root());
    ASSERT_TRUE(state);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(state->db().exec("INSERT INTO projects(path, dirty, indexed_at) VALUES('gone-"
                                     + std::to_string(i) + "', 0, 1)"));
}

// A sync plan of 20 uploads, the first plan of a new state database.
void upload_plan(const zorvel::test::TempWorkspace& ws) {
    std::vector<zorvel::test::SeedOperation> uploads;
    for (int i = 0; i < 20; ++i)
        uploads.push_back(zorvel::test::upload_file(ws.root(), "f" + std::to_string(i), "x"));
    auto state = zorvel::state::LocalState::open(ws.root());
    ASSERT_TRUE(state);
    auto plan = zorvel::test::seed_sync_plan(*state, uploads);
    ASSERT_TRUE(plan && plan->plan_id == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lists,
    CutList,
    testing::Values(
        ListPageCase{"list_path",
                     "list_path",
                     "/entries",
                     [](const zorvel::test::TempWorkspace& ws) {
                         for (int i = 0; i < 40; ++i)
                             ws.write("f" + std::to_string(i) + ".txt", "x");
                     }},
        ListPageCase{"rules_doctor", "get_rules_doctor", "/doctor/issues", local_env_files},
        ListPageCase{"workspace_doctor", "get_workspace_doctor", "/rules/issues", local_env_files},
        ListPageCase{"state_doctor", "get_state_doctor", "/projects", indexed_rows},
        ListPageCase{"sync_readiness",
                     "get_sync_readiness",
                     "/report/operations",
                     upload_plan,
                     Json{{"plan_id", 1}}},
        ListPageCase{"sync_preview",
                     "localfs_preview_plan",
                     "/report/entries",
                     upload_plan,
                     Json{{"plan_id", 1}, {"bucket", "b"}}}),
    [](const auto& c) { return c.param.name; });

// The tools that page take `offset` and `limit` in their schemas, and every tool whose
// schema takes both pages.
TEST(Paging, the_paged_tools_are_those_whose_schemas_take_offset_and_limit) {
    for (const auto& row : catalog::tools()) {
        const std::string name = row["name"];
        const auto& schema = row["inputSchema"];
        const bool takes = schema.contains("properties") && schema["properties"].contains("offset")
                           && schema["properties"].contains("limit");
        EXPECT_EQ(reply_bound::paged_list(name).has_value(), takes) << name;
    }
}

// A workspace of `count` small repositories, indexed, each with a local env file the rules
// doctor reports: one committed repository, copied (a copy costs no git process).
void many_repositories(const zorvel::test::TempWorkspace& ws, int count) {
    const zorvel::test::GitRepo seed("seed");
    seed.write(".env.local", "K=v\n");
    seed.write("README.md", "r\n");
    seed.commit_all();
    for (int i = 0; i < count; ++i)
        std::filesystem::copy(seed.path(),
                              ws.root() / ("repo-" + std::to_string(i)),
                              std::filesystem::copy_options::recursive);
    auto state = zorvel::state::LocalState::open(ws.root());
    ASSERT_TRUE(state);
    ASSERT_TRUE(zorvel::workspace::index_workspace(*state, ws.root()));
}

// Every list in `value` holds at most `limit` rows, and a cut one's holder says so.
void expect_lists_within(const Json& value, std::size_t limit, const std::string& where) {
    if (value.is_array()) {
        EXPECT_LE(value.size(), limit) << where;
        for (std::size_t i = 0; i < value.size(); ++i)
            expect_lists_within(value[i], limit, where + "/" + std::to_string(i));
        return;
    }
    if (!value.is_object())
        return;
    for (const auto& [key, member] : value.items()) {
        expect_lists_within(member, limit, where + "/" + key);
        if (member.is_array() && value.value(key + "_truncated", false)) {
            EXPECT_GT(value[key + "_total"], member.size()) << where << "/" << key;
        }
    }
}

// No string in a row names a folder of this machine.
void expect_rows_without_local_paths(const Json& value, const std::string& root, bool in_row) {
    if (value.is_string() && in_row) {
        EXPECT_EQ(value.get<std::string>().find(root), std::string::npos) << value;
    } else if (value.is_object()) {
        for (const auto& member : value)
            expect_rows_without_local_paths(member, root, in_row);
    } else if (value.is_array()) {
        for (const auto& row : value)
            expect_rows_without_local_paths(row, root, true);
    }
}

// Every list of the workspace doctor's reply holds at most `limit` rows, its holder saying
// the cut with the count whole, and no row names a path on this machine.
TEST(DoctorLimit, holds_for_every_list_of_the_workspace_doctor) {
    zorvel::test::TempWorkspace ws;
    many_repositories(ws, 60);
    test::McpSession session(ws.root(), {"--read-only"});
    const auto result = session.call_tool("get_workspace_doctor", Json{{"limit", 5}});
    ASSERT_TRUE(result);
    ASSERT_EQ((*result)["isError"], false) << test::result_text(*result);
    const Json& report = (*result)["structuredContent"];
    expect_lists_within(report, 5, "");
    EXPECT_EQ(report["state"]["projects_truncated"], true);
    EXPECT_EQ(report["state"]["projects_total"], 60);
    EXPECT_EQ(report["state"]["project_count"], 60);
    EXPECT_EQ(report["readiness"]["projects_truncated"], true);
    EXPECT_EQ(report["readiness"]["project_count"], 60);
    EXPECT_EQ(report["next_actions_truncated"], true);
    EXPECT_EQ(report["rules"]["entries_truncated"], true);
    EXPECT_GE(report["rules"]["entries_total"], 60);
    expect_rows_without_local_paths(report, ws.root().string(), false);
    // The text a client reads says the same.
    expect_text_matches(*result);

    // The index doctor's report shows its rows alike when it is asked for alone.
    for (const auto& [tool, arguments] :
         {std::pair{"get_state_doctor", Json::object()},
          std::pair{"repair_state_index", Json{{"prune_missing", true}, {"dry_run", true}}}}) {
        const auto alone = session.call_tool(tool, arguments);
        ASSERT_TRUE(alone) << tool;
        ASSERT_EQ((*alone)["isError"], false) << test::result_text(*alone);
        expect_rows_without_local_paths((*alone)["structuredContent"], ws.root().string(), false);
    }
}

// A limit holds for every list of the reply of any tool whose schema takes one, paged or
// not; a tool that takes no limit keeps its lists as they are.
TEST(DoctorLimit, holds_for_every_list_of_each_tool_that_takes_one) {
    const Json report{{"items", entries(3)},
                      {"group", {{"rows", entries(9)}, {"row_count", 9}}},
                      {"next_actions", Json::array({"a", "b", "c", "d"})}};
    for (const auto& row : catalog::tools()) {
        const std::string name = row["name"];
        Json result = tool_result(report);
        reply_bound::bound_tool_result(result, name, Json{{"limit", 2}});
        const Json& cut = result["structuredContent"];
        if (!reply_bound::takes_limit(name)) {
            EXPECT_EQ(cut, report) << name;
            continue;
        }
        expect_lists_within(cut, 2, name);
        EXPECT_EQ(cut["group"]["rows_total"], 9) << name;
        EXPECT_EQ(cut["group"]["row_count"], 9) << name;
        EXPECT_EQ(cut["next_actions_truncated"], true) << name;
        expect_text_matches(result);
    }
    EXPECT_TRUE(reply_bound::takes_limit("get_agent_inbox"));
    EXPECT_FALSE(reply_bound::takes_limit("get_device_doctor"));
}

TEST(ResourceBound, cuts_the_largest_list_of_a_resource_report) {
    const Json report{{"projects", entries(60000)}, {"project_count", 60000}};
    const Json bounded = reply_bound::bound_report(report, 1024 * 1024);
    EXPECT_LE(zorvel::json::dump_compact(Json(reply_bound::report_text(bounded))).size(),
              1024u * 1024u);
    EXPECT_EQ(bounded["project_count"], 60000);
    EXPECT_EQ(bounded["entries_total"], 60000);
    EXPECT_EQ(bounded["truncated_list"], "projects");
    EXPECT_EQ(bounded["entries_truncated"], true);
}

struct DefaultPageCase {
    std::string name;
    std::string tool;
    Json arguments;
    bool first_page; // the text is cut to the default page
};

std::ostream& operator<<(std::ostream& out, const DefaultPageCase& c) {
    return out << c.name;
}

class DefaultPage : public testing::TestWithParam<DefaultPageCase> {};

// A large overview asked for no page answers its first one, within what an agent can read,
// saying how many there are and where the next page starts; a page asked for, or a tool that
// is no overview, is left as the bound alone makes it.
TEST_P(DefaultPage, holds_a_large_overview_to_its_first_page) {
    const auto& c = GetParam();
    Json projects = Json::array();
    for (int i = 0; i < 400; ++i)
        projects.push_back(
            Json{{"project", "repo-" + std::to_string(i)}, {"detail", std::string(300, 'x')}});
    Json result = tool_result(Json{{"projects", projects}, {"project_count", 400}});
    reply_bound::bound_tool_result(result, c.tool, c.arguments);
    const Json& report = result["structuredContent"];
    const std::string text = result["content"][0]["text"];
    EXPECT_EQ(zorvel::json::parse(text).value_or(Json()), report);
    EXPECT_EQ(report["project_count"], 400);
    if (!c.first_page) {
        EXPECT_GT(text.size(), reply_bound::k_default_page_text_bytes);
        return;
    }
    EXPECT_LE(text.size(), reply_bound::k_default_page_text_bytes);
    EXPECT_EQ(report["entries_truncated"], true);
    EXPECT_EQ(report["entries_total"], 400);
    EXPECT_EQ(report["truncated_list"], "projects");
    EXPECT_EQ(report["next_offset"], report["entries_returned"]);
    EXPECT_EQ(report["projects"].size(), report["entries_returned"].get<std::size_t>());
    EXPECT_GT(report["projects"].size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    DefaultPage,
    testing::Values(
        DefaultPageCase{"readiness_overview", "get_readiness_overview", Json::object(), true},
        DefaultPageCase{"setup_overview", "get_setup_overview", Json::object(), true},
        DefaultPageCase{"explain_workspace", "explain_workspace", Json::object(), true},
        DefaultPageCase{"an_asked_limit", "get_readiness_overview", Json{{"limit", 300}}, false},
        DefaultPageCase{"an_asked_offset", "get_readiness_overview", Json{{"offset", 0}}, false},
        DefaultPageCase{"no_overview", "get_repo_status", Json::object(), false}),
    [](const auto& c) { return c.param.name; });

// A resource read takes no paging arguments: it answers the first page of the tool that
// answers the same report, and names that tool.
TEST(DefaultPage, holds_a_large_resource_to_its_tools_first_page) {
    Json projects = Json::array();
    for (int i = 0; i < 400; ++i)
        projects.push_back(
            Json{{"project", "repo-" + std::to_string(i)}, {"detail", std::string(300, 'x')}});
    const Json report =
        reply_bound::first_page_report(Json{{"projects", projects}}, "get_readiness_overview");
    EXPECT_LE(reply_bound::report_text(report).size(), reply_bound::k_default_page_text_bytes);
    EXPECT_EQ(report["next_page_tool"], "get_readiness_overview");
    EXPECT_EQ(report["entries_total"], 400);
    EXPECT_EQ(report["next_offset"], report["projects"].size());
    // A small report stays as it is.
    const Json small{{"projects", Json::array({Json{{"project", "web"}}})}};
    EXPECT_EQ(reply_bound::first_page_report(small, "get_readiness_overview"), small);
}

} // namespace
} // namespace larkspan::mcp
