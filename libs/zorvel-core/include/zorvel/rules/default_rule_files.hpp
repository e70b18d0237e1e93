// The three starter rule files at a workspace root: `.zorvelignore`, `.zorvellocal` and
// `.zorvelinclude`, the only built-in templates of these files.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules {

struct DefaultRuleFilesReport {
    std::string root{};
    std::vector<std::string> written{};
    std::vector<std::string> skipped{};
    bool operator==(const DefaultRuleFilesReport&) const = default;
};

// The template text of one of the three names; empty for any other name.
[[nodiscard]] std::string_view default_rule_file_template(std::string_view name);

// Writes each template (atomically) unless its file exists and `overwrite` is off; an
// existing entry is judged without following links, so a symlink is never written through.
// Creates no directory. `Io` on the first failed write.
[[nodiscard]] Result<DefaultRuleFilesReport>
write_default_rule_files(const std::filesystem::path& root, bool overwrite);

} // namespace zorvel::rules
