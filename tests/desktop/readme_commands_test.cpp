// The README's count of answering desktop commands, held to the program: a command that
// still answers "not available yet" is not counted.
#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop {
namespace {

TEST(Readme, counts_the_desktop_commands_that_answer) {
    std::ifstream in(LARKSPAN_README_PATH);
    std::stringstream text;
    text << in.rdbuf();
    std::smatch counts;
    const std::string readme = text.str();
    ASSERT_TRUE(std::regex_search(readme, counts, std::regex(R"(answers\s+(?:only\s+)?(\d+)\s+of\s+its\s+(\d+)\s+commands)")))
        << "README.md does not say how many of the desktop's commands answer";

    // A root that does not exist: every built command refuses it without touching anything.
    zorvel::test::TempDir dir;
    const std::string root = (dir.path() / "no-such-workspace").string();
    test::FakeHost host;
    std::size_t answering = 0;
    std::string missing;
    for (const CommandSpec& command : command_table()) {
        // Every argument of its type, so a built command gets past the bridge's decoding and
        // then refuses the empty input, the missing root or the missing confirmation.
        zorvel::json::Json payload = zorvel::json::Json::object();
        for (const ArgSpec& arg : command.args) {
            switch (arg.type) {
            case ArgType::Text:
                payload[std::string(arg.key)] = arg.key == "root" ? root : "x";
                break;
            case ArgType::Bool:
                payload[std::string(arg.key)] = false;
                break;
            case ArgType::U64:
            case ArgType::Usize:
                payload[std::string(arg.key)] = std::uint64_t{1};
                break;
            case ArgType::I64:
                payload[std::string(arg.key)] = std::int64_t{1};
                break;
            case ArgType::Input:
                payload[std::string(arg.key)] = zorvel::json::Json::object();
                break;
            default:
                break;
            }
        }
        test::Answers answers;
        handle_invocation(Invocation{std::string(command.name), payload, answers.responder()},
                          host);
        host.pending_pick = nullptr;
        const bool unbuilt = !answers.all.empty()
                             && answers.all.front().text == not_available_text(command.name);
        if (unbuilt) {
            missing += std::string(command.name) + " ";
        } else {
            ++answering;
        }
    }
    EXPECT_EQ(std::to_string(command_table().size()), counts[2].str());
    EXPECT_EQ(std::to_string(answering), counts[1].str()) << "not built: " << missing;
}

} // namespace
} // namespace larkspan::desktop
