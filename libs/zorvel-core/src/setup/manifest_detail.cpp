#include "setup/manifest_detail.hpp"

#include "setup/text_detail.hpp"
#include "setup/toml_detail.hpp"

#include <zorvel/error.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/unreadable_file.hpp>
#include <zorvel/support/yaml.hpp>

#include <optional>
#include <system_error>

namespace zorvel::setup::detail {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Why `text` is not the document its name says; absent when it is.
std::optional<std::string> parse_problem(std::string_view name, std::string_view text) {
    if (ends_with(name, ".json")) {
        auto parsed = json::parse(text);
        if (!parsed)
            return parsed.error().text();
        if (!parsed->is_object())
            return std::string("the top level must be a JSON object");
    } else if (ends_with(name, ".yaml") || ends_with(name, ".yml")) {
        auto parsed = yaml::parse(text);
        if (!parsed)
            return parsed.error().text();
        // An empty file is an empty mapping to every tool that reads one.
        if (!parsed->IsMap() && !parsed->IsNull())
            return std::string("the top level must be a YAML mapping");
    } else if (ends_with(name, ".toml")) {
        const TomlDocument document = parse_toml_document(text);
        if (!document.parsed)
            return document.error;
    }
    return std::nullopt;
}

// A regular file inside the project that the bounded reader still refused.
bool present_inside(const fs::path& root, std::string_view name) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec)
        return false;
    const fs::path target = fs::canonical(root / fs::path(name), ec);
    return !ec && paths::is_inside(canonical_root, target) && fs::is_regular_file(target, ec);
}

} // namespace

std::vector<UnreadableManifest> unreadable_manifests(const fs::path& root,
                                                     std::string_view folder,
                                                     const std::vector<std::string>& files) {
    std::vector<UnreadableManifest> out;
    for (const std::string& file : files) {
        std::optional<std::string> reason;
        if (auto text = read_project_file(root, file))
            reason = parse_problem(file, *text);
        else if (present_inside(root, file))
            reason = "it is not UTF-8 text of at most 64 KiB";
        if (!reason)
            continue;
        std::string shown = workspace_file_name(folder, file);
        std::string message = unreadable_file(shown, *reason).text();
        out.push_back(UnreadableManifest{.file = std::move(shown), .message = std::move(message)});
    }
    return out;
}

} // namespace zorvel::setup::detail
