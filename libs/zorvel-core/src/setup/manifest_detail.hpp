// The setup files detection notices, each checked as a whole by its own format's reader: a
// file that is there and does not read as what it must be is named with where it broke,
// never taken for a file that is absent or fine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup::detail {

// How a setup file is judged, from its name.
enum class SetupFileFormat {
    json,         // strict JSON object (package.json, package-lock.json, ...)
    jsonc,        // JSON object where its tool allows comments and trailing commas
    yaml,         // a YAML mapping, or empty
    toml,         // a TOML document
    nvmrc,        // nvm's `.nvmrc`: one version, `key=value` lines, `#` comments
    version_line, // a one-version file: at least one line that is no comment
    unjudged,     // a format Larkspan has no reader for (a Dockerfile, Nix, XML, ...)
};

[[nodiscard]] SetupFileFormat setup_file_format(std::string_view name);

// Why `text` is not the file `name` says, with the place the reader names ("line 3,
// column 7: ..." or "byte 12: ..."); absent when it reads, when the format is unjudged, and
// when it is past what the reader holds at once (too large to check, never broken).
[[nodiscard]] std::optional<std::string> setup_file_problem(std::string_view name,
                                                            std::string_view text);

// The version an `.nvmrc` names as nvm reads it (comments and `key=value` settings left
// out); absent when the file names none or is broken.
[[nodiscard]] std::optional<std::string_view> nvmrc_version(std::string_view text);

// A JSON-with-comments text as plain JSON of the same length: each comment and each comma
// before a closing bracket becomes spaces (line breaks kept), so the places a JSON reader
// names are those of the original.
[[nodiscard]] std::string jsonc_as_json(std::string_view text);

struct UnreadableManifest {
    std::string file;    // as `workspace_file_name` names it
    std::string message; // the sentence of `unreadable_file`
    std::string reason;  // that sentence's reason: where the file broke and why
};

struct SetupFileFindings {
    std::vector<UnreadableManifest> unreadable;
    // One line each for a file too large to check: not known to be fine.
    std::vector<std::string> not_checked;
};

// Checks each of `files` (names inside the project; duplicates are checked once) that is
// there; files that are absent, that read, or whose format is unjudged add nothing.
[[nodiscard]] SetupFileFindings check_setup_files(const std::filesystem::path& root,
                                                  std::string_view folder,
                                                  const std::vector<std::string>& files);

} // namespace zorvel::setup::detail
