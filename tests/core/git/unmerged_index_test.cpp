// The unmerged paths of a conflict, read from the index file git wrote, in each index
// version git writes; a file that is no index this reader knows gives no count.
#include "git/unmerged_detail.hpp"

#include <zorvel/test/git_repo.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zorvel::git::detail {
namespace {

std::string index_bytes(const test::GitRepo& repo) {
    std::ifstream in(repo.path() / ".git" / "index", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A merge of `topic` into `main` that conflicts on each of `files` (by default three of
// four files, one in a folder).
void conflict(const test::GitRepo& repo,
              const std::vector<std::string>& files = {"a.txt", "dir/b.txt", "dir/c.txt"}) {
    repo.write("same.txt", "base\n");
    for (const auto& file : files)
        repo.write(file, "base\n");
    repo.commit_all("base");
    repo.create_branch("topic", true);
    for (const auto& file : files)
        repo.write(file, "topic\n");
    repo.commit_all("topic");
    repo.checkout("main");
    for (const auto& file : files)
        repo.write(file, "main\n");
    repo.commit_all("main");
    (void)repo.git_result({"merge", "topic"});
}

class IndexVersion : public testing::TestWithParam<int> {};

TEST_P(IndexVersion, names_each_conflicted_path_once) {
    test::GitRepo repo("repo");
    conflict(repo);
    repo.git({"update-index", "--index-version", std::to_string(GetParam())});
    const auto found = unmerged_paths_of_index(index_bytes(repo), 2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->count, 3U);
    EXPECT_EQ(found->first, (std::vector<std::string>{"a.txt", "dir/b.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Git, IndexVersion, testing::Values(2, 3, 4));

TEST(UnmergedIndex, gives_no_count_for_what_is_no_index_and_never_reads_past_the_end) {
    test::GitRepo repo("repo");
    conflict(repo);
    const std::string bytes = index_bytes(repo);
    EXPECT_FALSE(unmerged_paths_of_index("", 5));
    // Version 9 is none git writes.
    EXPECT_FALSE(unmerged_paths_of_index(std::string_view("DIRC\0\0\0\x09\0\0\0\0", 12), 5));
    EXPECT_FALSE(unmerged_paths_of_index("XXXX" + bytes.substr(4), 5));
    // A cut through the entries gives no count; nothing past the bytes is read.
    for (std::size_t size = 12; size < bytes.size() - 20; size += 7) {
        const auto cut = unmerged_paths_of_index(std::string_view(bytes).substr(0, size), 5);
        if (cut) {
            EXPECT_LE(cut->count, 3U);
        }
    }
}

// A stranger's file and branch names reach advice an agent may paste: each stands as one
// shell word that runs nothing, on one line.
TEST(UnmergedIndex, names_paths_and_branches_in_advice_as_shell_words) {
    test::GitRepo repo("repo");
    conflict(repo, {"plain.txt", "a b.txt", "it's.txt", "$(touch pwned).txt", "line\nbreak.txt"});
    GitOperation op{.state = "merge", .branch = "feat/$(id)\x1b", .next_step = "finish it"};
    name_unmerged_paths(op, repo.path() / ".git");
    EXPECT_EQ(op.unmerged_count, 5U);
    EXPECT_EQ(op.next_step,
              "resolve the 5 unmerged path(s) (`'$(touch pwned).txt'`, `'a b.txt'`, "
              "`'it'\\''s.txt'`, `'line?break.txt'`, `plain.txt`) and `git add` each, then "
              "finish it");
    EXPECT_EQ(operation_warning(op).substr(0, 54),
              "a merge is in progress on branch `'feat/$(id)?'`: reso");
}

} // namespace
} // namespace zorvel::git::detail
