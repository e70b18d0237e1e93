// The content screen on real source trees installed on this machine, none of which holds a
// live secret: every file it would hold back there is an honest file refused.
#include <zorvel/test/source_corpus.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zorvel::rules {
namespace {

class SourceCorpus : public testing::TestWithParam<test::SourceTree> {};

TEST_P(SourceCorpus, holds_back_no_ordinary_file) {
    const test::SourceTree& tree = GetParam();
    std::error_code ec;
    if (!std::filesystem::is_directory(tree.root, ec))
        GTEST_SKIP() << tree.root << " is absent (scripts/setup.sh installs it)";
    const auto result = test::screen_tree(tree.root);
    EXPECT_GT(result.files, 0U);
    std::string found;
    for (const auto& finding : result.findings)
        found += "\n  " + finding.path.string() + ": "
                 + std::string(secrets::content_secret_reason(finding.found));
    EXPECT_TRUE(result.findings.empty()) << result.findings.size() << " of " << result.files
                                         << " files held back:" << found;
}

INSTANTIATE_TEST_SUITE_P(Trees,
                         SourceCorpus,
                         testing::ValuesIn(test::source_trees(LARKSPAN_UI_DIR)),
                         [](const auto& c) {
                             std::string name = c.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
} // namespace zorvel::rules
