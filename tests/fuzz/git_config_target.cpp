// A repository's own config, as a stranger wrote it: the reader never fails to answer,
// and git is refused exactly where the config names a program no override neutralises.
#include "fuzz_targets.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/test/temp_dir.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace larkspan::fuzz {

int git_config(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<zorvel::git::detail::RepoFiles::ConfigEntry> entries;
    const bool parsed = zorvel::git::detail::parse_git_config(text, entries);
    bool names_driver = false;
    for (const auto& e : entries) {
        const bool filter = e.section == "filter" && !e.subsection.empty()
                            && (e.key == "clean" || e.key == "smudge" || e.key == "process");
        const bool merge = e.section == "merge" && !e.subsection.empty() && e.key == "driver";
        names_driver = names_driver || filter || merge;
    }
    // Includes could name any file: the refusal is checked only for self-contained text.
    if (!parsed || text.find("path") != std::string::npos)
        return 0;
    static const zorvel::test::TempDir dir;
    const auto work_tree = dir.path() / "w";
    dir.write("w/.git/HEAD", "ref: refs/heads/main\n");
    dir.write("w/.git/config", text);
    const auto invocation = zorvel::git::detail::hardened_invocation(work_tree);
    if (names_driver && !invocation.refusal)
        property_broken("a config naming a filter or merge driver was not refused");
    return 0;
}

} // namespace larkspan::fuzz
