// `get_activity` with a category filter over 100,000 events, asked of a running
// larkspan-mcp (tools/call and its reply) beside the same query through the `sqlite3`
// CLI, in the same run (goal: at most 1.5x). The core report alone is timed too.
#include "compare.hpp"
#include "mcp_session.hpp"

#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/activity/feed.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <cstdio>
#include <string>

namespace {

using larkspan::bench::best_seconds;
using larkspan::bench::report;
using larkspan::mcp::test::McpSession;

constexpr int k_events = 100000;
constexpr int k_limit = 100;

std::string sql_text(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

bool sqlite(const std::string& db, const std::string& sql) {
    const auto ran = zorvel::process::run({.argv = {"sqlite3", db, sql}});
    if (!ran || ran->exit_code != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", ran ? ran->stderr_data.c_str() : "");
        return false;
    }
    return true;
}

} // namespace

int main() {
    try {
        const zorvel::test::TempWorkspace ws;
        const auto db_path = zorvel::state::maintenance::default_state_path(ws.root());
        {
            auto state = zorvel::state::LocalState::open_at(db_path);
            if (!state) {
                std::fprintf(stderr, "%s\n", state.error().message().c_str());
                return 1;
            }
        }
        // Every catalog kind in turn, so each category holds its share of the events.
        std::string kinds_values;
        const auto kinds = zorvel::activity::event_kinds();
        for (std::size_t i = 0; i < kinds.size(); ++i)
            kinds_values += (i ? ",(" : "(") + std::to_string(i) + "," + sql_text(kinds[i]) + ")";
        const std::string db = db_path.string();
        if (!sqlite(
                db,
                "CREATE TEMP TABLE k(n INTEGER PRIMARY KEY, kind TEXT);"
                "INSERT INTO k VALUES "
                    + kinds_values
                    + ";"
                      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < "
                    + std::to_string(k_events)
                    + ") INSERT INTO events(kind, subject, detail_json, created_at) "
                      "SELECT (SELECT kind FROM k WHERE n = i % "
                    + std::to_string(kinds.size())
                    + "), 'project-' || (i % 50), '{\"n\":' || i || '}', 1700000000 + i FROM s;"))
            return 1;

        const auto filters = zorvel::activity::expand_event_filters({}, {"git"}).value();
        std::string in_list;
        for (const auto& kind : filters.kinds)
            in_list += (in_list.empty() ? std::string() : std::string(",")) + sql_text(kind);
        const std::string query = "SELECT id, kind, subject, created_at FROM events WHERE kind IN ("
                                  + in_list + ") ORDER BY id DESC LIMIT " + std::to_string(k_limit)
                                  + ";";

        McpSession session(ws.root(), {"--read-only"});
        if (!session.request("initialize", {{"protocolVersion", "2025-11-25"}})) {
            std::fprintf(stderr, "larkspan-mcp did not start\n");
            return 1;
        }
        const zorvel::json::Json arguments = {{"category", "git"}, {"limit", k_limit}};
        const double ours = best_seconds(20, [&] {
            const auto result = session.call_tool("get_activity", arguments);
            return result && (*result)["structuredContent"]["event_count"] == k_limit;
        });
        session.finish();

        // The same from a fresh process: start-up, initialize, the call.
        const double fresh = best_seconds(10, [&] {
            McpSession once(ws.root(), {"--read-only"});
            if (!once.request("initialize", {{"protocolVersion", "2025-11-25"}}))
                return false;
            const auto result = once.call_tool("get_activity", arguments);
            const bool ok = result && (*result)["structuredContent"]["event_count"] == k_limit;
            once.finish();
            return ok;
        });

        const double core = best_seconds(20, [&] {
            const auto made = zorvel::activity::local_activity_report_with_categories(
                ws.root(), std::nullopt, filters.kinds, filters.categories, k_limit);
            return made && made->event_count == k_limit;
        });

        const double peer = best_seconds(20, [&] {
            const auto ran = zorvel::process::run({.argv = {"sqlite3", "-readonly", db, query}});
            return ran && ran->exit_code == 0 && !ran->stdout_data.empty();
        });
        report("get_activity category=git limit=100, tools/call on a running larkspan-mcp",
               ours,
               "sqlite3 CLI, the same SELECT (a fresh process)",
               peer,
               "time ratio <= 1.5");
        report("get_activity from a fresh larkspan-mcp (start, initialize, call; finish not timed)",
               fresh,
               "sqlite3 CLI, the same SELECT (a fresh process)",
               peer,
               "for information");
        std::printf("core report alone (no protocol): %.2f ms\n", core * 1e3);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "activity_bench: %s\n", e.what());
        return 1;
    }
}
