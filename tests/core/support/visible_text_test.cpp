#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/visible_text.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::text {
namespace {

struct ShownCase {
    std::string name;
    std::string text;
    std::string shown;
};

// The table the page's `visibleText` keeps as well.
std::vector<ShownCase> shared_shown_cases() {
    const auto text =
        files::read_file(std::filesystem::path(LARKSPAN_TEST_DATA_DIR) / "visible_text.json");
    auto parsed = json::parse(text ? *text : std::string());
    std::vector<ShownCase> out;
    if (text && parsed)
        for (const auto& item : parsed->at("cases")) {
            std::string name = item.at("name").get<std::string>();
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    c = '_';
            out.push_back({std::move(name),
                           item.at("text").get<std::string>(),
                           item.at("shown").get<std::string>()});
        }
    return out;
}

class SharedVisibleText : public testing::TestWithParam<ShownCase> {};

TEST_P(SharedVisibleText, matches_the_shared_table) {
    EXPECT_EQ(visible_text(GetParam().text), GetParam().shown);
    // What is left once every hidden character is taken out is what shows as itself.
    EXPECT_EQ(visible_text(printable_only(GetParam().text)), printable_only(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Shared,
                         SharedVisibleText,
                         testing::ValuesIn(shared_shown_cases()),
                         [](const auto& c) { return c.param.name; });

TEST(SharedVisibleText, table_is_read) {
    EXPECT_GE(shared_shown_cases().size(), 5U);
}

// Bytes no JSON text can carry, and the cut, which never splits a character or a marker.
TEST(VisibleText, reads_ill_formed_bytes_as_one_replacement_and_cuts_whole_pieces) {
    EXPECT_EQ(visible_text("a\xFF\xC3(b"), "a\xEF\xBF\xBD\xEF\xBF\xBD(b");
    EXPECT_EQ(printable_only("a\xFF\xE2\x80\xAE"
                             "b"),
              "a\xEF\xBF\xBD"
              "b");
    const std::string marked = "ab\u27E8U+202E\u27E9";
    EXPECT_EQ(visible_text("ab\u202Ecd", marked.size() - 1), "ab");
    EXPECT_EQ(visible_text("ab\u202Ecd", marked.size()), marked);
    EXPECT_EQ(visible_text("\u65E5\u672C", 4), "\u65E5");
    EXPECT_EQ(visible_text("\U0010FFFD"), "\u27E8U+10FFFD\u27E9");
}

} // namespace
} // namespace zorvel::text
