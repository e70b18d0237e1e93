// The README's account of the unanswered tools, held to the handler table: when a tool gains
// a handler, the README's count and list must change with it.
#include "tool_kinds.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/tool_table.hpp>

namespace larkspan::mcp {
namespace {

// The bullet of "What it does not do yet" about larkspan-mcp, with its nested lines.
std::string mcp_bullet() {
    // If the file cannot be opened the loop never runs and the result is empty, which the calling
    // test reports as a missing bullet.
    std::ifstream in(LARKSPAN_README_PATH);
    std::string line;
    bool in_section = false;
    bool in_bullet = false;
    std::string bullet;
    while (std::getline(in, line)) {
        // A deeper heading such as "### " does not match this prefix, so it does not end the
        // section.
        if (line.starts_with("## ")) {
            in_section = line == "## What it does not do yet";
            in_bullet = false;
            continue;
        }
        if (!in_section)
            continue;
        // Only a dash in the first column starts a new bullet. Indented lines leave the flag alone
        // and so stay with their parent; a blank line ends the bullet.
        if (line.starts_with("- "))
            in_bullet = line.starts_with("- `larkspan-mcp` answers ");
        else if (line.empty())
            in_bullet = false;
        if (in_bullet)
            bullet += line + "\n";
    }
    return bullet;
}

TEST(Readme, names_exactly_the_tools_without_a_handler) {
    const std::string bullet = mcp_bullet();
    ASSERT_FALSE(bullet.empty()) << "README.md has no \"`larkspan-mcp` answers N of its M tools\" "
                                    "bullet under \"What it does not do yet\"";

    ToolTable table;
    register_all_tools(table);
    std::set<std::string> unanswered;
    std::size_t answered = 0;
    // Splits the catalog by whether a handler is registered, so the expected numbers come from the
    // code and not from constants here.
    for (const auto& name : catalog::tool_names()) {
        if (table.contains(name))
            ++answered;
        else
            unanswered.insert(name);
    }

    // The pattern has literal spaces, so the phrase must sit on one line of the README. "answers
    // 12 of its 30 tools" would capture 12 and 30.
    std::smatch counts;
    ASSERT_TRUE(
        std::regex_search(bullet, counts, std::regex(R"(answers (\d+) of its (\d+) tools)")));
    EXPECT_EQ(std::stoul(counts[1].str()), answered) << "README.md's count of answered tools";
    EXPECT_EQ(std::stoul(counts[2].str()), catalog::k_tool_count);
    std::smatch others;
    // This sentence is optional; its number is checked only when it is present.
    if (std::regex_search(bullet, others, std::regex(R"(The other (\d+))"))) {
        EXPECT_EQ(std::stoul(others[1].str()), unanswered.size());
    }

    std::set<std::string> listed;
    // Backquoted words that are not catalog tools are dropped below, so the bullet may quote other
    // identifiers.
    const std::regex quoted("`([a-z0-9_]+)`");
    for (auto it = std::sregex_iterator(bullet.begin(), bullet.end(), quoted);
         it != std::sregex_iterator();
         ++it)
        if (catalog::is_tool_name((*it)[1].str()))
            listed.insert((*it)[1].str());

    // The two loops together demand equal sets, and name the tool at fault in either direction.
    for (const auto& name : unanswered)
        EXPECT_TRUE(listed.contains(name))
            << "`" << name << "` has no handler; list it in README.md";
    for (const auto& name : listed)
        EXPECT_TRUE(unanswered.contains(name))
            << "`" << name << "` has a handler now; take it out of README.md's list";
}

// The count of daemon tools the README gives is the tool kinds table's.
TEST(Readme, counts_the_tools_that_call_the_daemon) {
    std::ifstream in(LARKSPAN_README_PATH);
    // Kept in a named string because the match results point into it.
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::smatch count;
    ASSERT_TRUE(std::regex_search(
        text, count, std::regex(R"(The (\d+) tools of `larkspan-mcp` that call the daemon)")));
    // Counted by reach in the table, so a tool moved to or from the daemon changes the number the
    // README must give.
    std::size_t daemon_tools = 0;
    for (const auto& kind : tool_kinds::kinds())
        if (kind.reach == tool_kinds::Reach::daemon)
            ++daemon_tools;
    EXPECT_EQ(std::stoul(count[1].str()), daemon_tools);
}

} // namespace
} // namespace larkspan::mcp
