/*
 * Holds the starter text for the three rule files at a workspace root and writes them to disk. One
 * table pairs each file name with its text, and both the lookup by name and the writer go through
 * it, so a new template needs only a new row. The writer leaves what is already there unless told
 * to overwrite, and reports which names it wrote and which it skipped.
 */
#include <zorvel/rules/default_rule_files.hpp>
#include <zorvel/support/files.hpp>

#include <array>
#include <utility>

namespace zorvel::rules {

namespace {

constexpr std::string_view k_ignore = "# Larkspan default project ignore template.\n"
                                      "# Synced to other machines when placed at .zorvelignore.\n"
                                      "\n"
                                      "node_modules/\n.venv/\nvenv/\ntarget/\n.next/\ndist/\n"
                                      "build/\n.turbo/\n.cache/\n.parcel-cache/\n"
                                      ".pytest_cache/\n__pycache__/\n.mypy_cache/\n"
                                      ".ruff_cache/\n.gradle/\n"
                                      "\n"
                                      "*.log\n*.tmp\n*.swp\n.DS_Store\nThumbs.db\n"
                                      "\n";

// Each rule here carries the `local:` prefix, the same form the doctor's fix appends to
// `.zorvellocal`.
constexpr std::string_view k_local = "# Larkspan local-only template.\n"
                                     "# Do not sync this file's contents between devices.\n"
                                     "\n"
                                     "local:.env.local\nlocal:.env.*.local\nlocal:scratch/\n"
                                     "local:tmp/\nlocal:.local-notes/\n"
                                     "\n";

// Each line is a `#` line or blank, so the sample paths show the form without naming a live
// pattern.
constexpr std::string_view k_include =
    "# Larkspan explicit include template.\n"
    "# Use sparingly. This cannot override safety blocks for likely secrets.\n"
    "\n"
    "# dist/keep-this-file.txt\n"
    "# build/manifest.json\n"
    "\n";

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> k_templates = {{
    {".zorvelignore", k_ignore},
    {".zorvellocal", k_local},
    {".zorvelinclude", k_include},
}};

} // namespace

// An unknown name gives an empty view. The views point at string literals, so they stay valid for
// the whole run.
std::string_view default_rule_file_template(std::string_view name) {
    for (const auto& [file, text] : k_templates)
        if (file == name)
            return text;
    return {};
}

Result<DefaultRuleFilesReport> write_default_rule_files(const std::filesystem::path& root,
                                                        bool overwrite) {
    DefaultRuleFilesReport report{.root = root.string()};
    for (const auto& [name, text] : k_templates) {
        const auto path = root / name;
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling symlink counts as existing and is
        // not written over.
        const auto status = std::filesystem::symlink_status(path, ec);
        const bool exists = !ec && status.type() != std::filesystem::file_type::not_found;
        // Even with overwrite only a regular file is replaced; a symlink or a folder with one of
        // these names lands in `skipped`.
        if (exists && (!overwrite || status.type() != std::filesystem::file_type::regular)) {
            report.skipped.emplace_back(name);
            continue;
        }
        // A failed write ends the call with its error; templates written earlier in the loop stay
        // on disk.
        ZORVEL_TRY(files::write_file_atomic(path, text));
        report.written.emplace_back(name);
    }
    return report;
}

} // namespace zorvel::rules
