#include <zorvel/error.hpp>

#include <gtest/gtest.h>

namespace zorvel {
namespace {

struct MessageCase {
    std::string name;
    ZorvelError error;
    std::string message;
    bool has_cause;
};

class ErrorMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessage, has_fixed_form_and_cause_only_when_wrapped) {
    const auto& c = GetParam();
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.cause().has_value(), c.has_cause);
    if (c.has_cause) {
        // The cause's message is the text after the kind's prefix.
        const auto colon = c.message.find(": ");
        EXPECT_EQ(*c.error.cause(), c.message.substr(colon + 2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds,
    ErrorMessage,
    ::testing::Values(
        MessageCase{"io", ZorvelError::io("disk full"), "I/O error: disk full", true},
        MessageCase{"yaml", ZorvelError::yaml("bad"), "YAML error: bad", true},
        MessageCase{
            "json", ZorvelError::json("missing field `a`"), "JSON error: missing field `a`", true},
        MessageCase{"sqlite", ZorvelError::sqlite("locked"), "SQLite error: locked", true},
        MessageCase{"glob", ZorvelError::glob("x"), "glob pattern error: x", true},
        MessageCase{
            "walk", ZorvelError::directory_walk("loop"), "directory walk error: loop", true},
        MessageCase{"outside",
                    ZorvelError::path_outside_root("../other", "/home/u/ws"),
                    "path ../other is outside workspace root /home/u/ws",
                    false},
        // Where the path leads elsewhere on this machine, or holds a token, it is not quoted.
        MessageCase{"outside_absolute",
                    ZorvelError::path_outside_root("/tmp/other", "/home/u/ws"),
                    "path [local path] is outside workspace root /home/u/ws",
                    false},
        MessageCase{"outside_token",
                    ZorvelError::path_outside_root("ghp_abc123/x", "/home/u/ws"),
                    "path [redacted] is outside workspace root /home/u/ws",
                    false},
        MessageCase{"not_found",
                    ZorvelError::workspace_not_found("/home/u"),
                    "no Larkspan workspace found from /home/u",
                    false},
        MessageCase{"git", ZorvelError::git("exit 128"), "git command failed: exit 128", false},
        MessageCase{"invalid_empty", ZorvelError::invalid_command(""), "invalid command: ", false},
        MessageCase{"vault", ZorvelError::vault("no key"), "vault error: no key", false},
        MessageCase{"invalid_utf8_path",
                    ZorvelError::path_outside_root(std::string("../a\xff"), "/r"),
                    "path ../a\xEF\xBF\xBD is outside workspace root /r",
                    false}),
    [](const auto& c) { return c.param.name; });

TEST(ErrorDebug, quotes_and_escapes_payloads) {
    EXPECT_EQ(ZorvelError::path_outside_root("/a\"b", "/r").debug(),
              "PathOutsideRoot { path: \"/a\\\"b\", root: \"/r\" }");
    EXPECT_EQ(ZorvelError::invalid_command("x\ny").debug(), "InvalidCommand(\"x\\ny\")");
}

Result<int> half(int v) {
    if (v % 2 != 0)
        return fail(ZorvelError::invalid_command("odd"));
    return v / 2;
}

Result<int> quarter(int v) {
    ZORVEL_TRY_ASSIGN(const int h, half(v));
    ZORVEL_TRY(half(h));
    return h / 2;
}

TEST(ErrorMacros, return_the_first_failure) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().message(), "invalid command: odd");
    EXPECT_EQ(quarter(3).error().message(), "invalid command: odd");
}

} // namespace
} // namespace zorvel
