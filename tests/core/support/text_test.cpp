#include <zorvel/support/text.hpp>

#include <gtest/gtest.h>

namespace zorvel::text {
namespace {

TEST(Utf8, validates_and_replaces_ill_formed_sequences) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));         // truncated
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"
                         "x"),
              "\xEF\xBF\xBD"
              "x");
}

TEST(Trim, removes_unicode_white_space_only) {
    EXPECT_EQ(trim(" \t\n value \r"), "value");
    EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80v a\xE2\x80\xA8"), "v a"); // NBSP, ideographic, LS
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "x"),
              "\xE2\x80\x8B"
              "x"); // zero-width space stays
    EXPECT_TRUE(is_blank(" \xE2\x80\x83 "));
    EXPECT_FALSE(is_blank(" x "));
}

} // namespace
} // namespace zorvel::text
