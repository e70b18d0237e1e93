#include <gtest/gtest.h>

#include <set>
#include <string>

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop {
namespace {

TEST(CommandTable, holds_121_unique_names_each_with_its_handler) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 121u);
    std::set<std::string_view> names;
    for (const CommandSpec& command : table) {
        names.insert(command.name);
        EXPECT_GE(command.name.size(), 14u) << command.name;
        EXPECT_LE(command.name.size(), 47u) << command.name;
        EXPECT_NE(command.handler, nullptr) << command.name;
    }
    EXPECT_EQ(names.size(), 121u);
}

TEST(CommandTable, finds_every_name_exactly_and_case_sensitively) {
    const auto table = command_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string name(table[i].name);
        EXPECT_EQ(find_command(name), i) << name;
        std::string upper = name;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_FALSE(find_command(upper)) << upper;
        EXPECT_FALSE(find_command(name + " ")) << name;
        EXPECT_FALSE(find_command(" " + name)) << name;
        EXPECT_FALSE(find_command(name.substr(0, name.size() - 1))) << name;
    }
    EXPECT_FALSE(find_command(""));
    EXPECT_FALSE(find_command("plugin:deep-link|get_current"));
}

} // namespace
} // namespace larkspan::desktop
