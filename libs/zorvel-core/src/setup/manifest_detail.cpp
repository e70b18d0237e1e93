#include "setup/manifest_detail.hpp"

#include "setup/text_detail.hpp"
#include "setup/toml_detail.hpp"

#include <zorvel/error.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/setup/mise_files.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/unreadable_file.hpp>
#include <zorvel/support/yaml.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include <sys/stat.h>

namespace zorvel::setup::detail {

namespace fs = std::filesystem;

namespace {

// What the pin readers read at most; a file they read larger than this is unreadable to
// them, so it is said to be.
constexpr std::uint64_t k_pin_file_bytes = 64 * 1024;
// Lockfiles run to megabytes; past this a file is too large to check, never fine.
constexpr std::uint64_t k_checked_file_bytes = 64 * 1024 * 1024;

struct SetupNamedFormat {
    std::string_view name;
    SetupFileFormat format;
};

// Names whose format their extension does not say, or says wrongly.
constexpr SetupNamedFormat k_named_formats[] = {
    // Strict JSON: their tools read them with a plain JSON parser.
    {"package.json", SetupFileFormat::json},
    {"package-lock.json", SetupFileFormat::json},
    {"npm-shrinkwrap.json", SetupFileFormat::json},
    {"composer.json", SetupFileFormat::json},
    {"composer.lock", SetupFileFormat::json},
    {"deno.lock", SetupFileFormat::json},
    {"renv.lock", SetupFileFormat::json},
    // Their tools allow comments (and Bun trailing commas).
    {"bun.lock", SetupFileFormat::jsonc},
    {"devcontainer.json", SetupFileFormat::jsonc},
    {".devcontainer/devcontainer.json", SetupFileFormat::jsonc},
    {"deno.json", SetupFileFormat::jsonc},
    {"deno.jsonc", SetupFileFormat::jsonc},
    {"global.json", SetupFileFormat::jsonc},
    {"vcpkg.json", SetupFileFormat::jsonc},
    {".fvmrc", SetupFileFormat::jsonc},
    {"pubspec.lock", SetupFileFormat::yaml},
    {"Cargo.lock", SetupFileFormat::toml},
    {"uv.lock", SetupFileFormat::toml},
    {"poetry.lock", SetupFileFormat::toml},
    {".prototools", SetupFileFormat::toml},
    {".nvmrc", SetupFileFormat::nvmrc},
    {".node-version", SetupFileFormat::version_line},
    {".python-version", SetupFileFormat::version_line},
    {".ruby-version", SetupFileFormat::version_line},
    {".java-version", SetupFileFormat::version_line},
    {".go-version", SetupFileFormat::version_line},
    {".bazelversion", SetupFileFormat::version_line},
    {".dvmrc", SetupFileFormat::version_line},
    {".bun-version", SetupFileFormat::version_line},
    {".php-version", SetupFileFormat::version_line},
    {".terraform-version", SetupFileFormat::version_line},
    // yarn's classic lockfile is its own format, and YAML only since Berry.
    {"yarn.lock", SetupFileFormat::unjudged},
};

// Files whose pins the setup readers take, through the 64 KiB reader.
bool setup_pins_read(std::string_view name, SetupFileFormat format) {
    if (format == SetupFileFormat::nvmrc || format == SetupFileFormat::version_line)
        return true;
    for (std::string_view file : {"package.json",
                                  "pnpm-workspace.yaml",
                                  "pyproject.toml",
                                  "rust-toolchain.toml",
                                  "composer.json",
                                  "pubspec.yaml",
                                  "global.json",
                                  ".prototools"})
        if (name == file)
            return true;
    return is_mise_config_file(name, MiseEnvironments::every);
}

// The first byte that is not UTF-8, if any.
std::optional<std::size_t> setup_first_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (text::decode_utf8(text, pos) == text::k_not_utf8)
            return at;
    }
    return std::nullopt;
}

// The JSON reader's reason as a person reads it: "line 3, column 7: unexpected '}'; ...",
// without the reader's own preamble.
std::string setup_json_reason(std::string reason) {
    constexpr std::string_view k_at = "parse error at ";
    constexpr std::string_view k_syntax = ": syntax error while parsing ";
    if (!reason.starts_with(k_at))
        return reason;
    reason.erase(0, k_at.size());
    const std::size_t syntax = reason.find(k_syntax);
    const std::size_t detail = reason.find(" - ", syntax == std::string::npos ? 0 : syntax);
    if (syntax != std::string::npos && detail != std::string::npos)
        reason = reason.substr(0, syntax) + ": " + reason.substr(detail + 3);
    return reason;
}

std::optional<std::string> setup_json_problem(std::string_view text) {
    auto checked = json::check(text);
    if (!checked)
        return setup_json_reason(checked.error().text());
    // Only an object is a file of these tools; its first token says whether it is one.
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    const std::size_t token = rest.find_first_not_of(" \t\r\n");
    if (token == std::string_view::npos || rest[token] != '{')
        return std::string("the top level must be a JSON object");
    return std::nullopt;
}

struct SetupYamlReading {
    std::optional<std::string> problem;
    bool past_bounds = false; // too large to check, not broken
};

SetupYamlReading setup_yaml_problem(std::string_view text) {
    auto parsed = yaml::parse(text);
    if (!parsed)
        return {.problem = parsed.error().text(),
                .past_bounds = parsed.error().code() == RefusalCode::past_reader_bounds};
    // An empty file is an empty mapping to every tool that reads one.
    if (!parsed->IsMap() && !parsed->IsNull())
        return {.problem = std::string("the top level must be a YAML mapping")};
    return {};
}

struct NvmrcReading {
    std::optional<std::string_view> version;
    std::optional<std::string> problem;
};

// nvm's reading: `#` starts a comment, blank lines are skipped, `key=value` lines are
// distinct settings, and exactly one other line is the version, a single word.
NvmrcReading read_nvmrc(std::string_view text) {
    std::vector<std::string_view> keys;
    NvmrcReading out;
    std::size_t version_line = 0;
    std::size_t number = 0;
    for (std::string_view line : split_lines(text)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        line = text::trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
            const std::string_view key = text::trim(line.substr(0, eq));
            if (key.empty() || text::trim(line.substr(eq + 1)).empty())
                return {.version = std::nullopt,
                        .problem =
                            where + "a setting needs a name and a value on each side of `=`"};
            if (std::find(keys.begin(), keys.end(), key) != keys.end())
                return {.version = std::nullopt, .problem = where + "a setting is named twice"};
            keys.push_back(key);
            continue;
        }
        if (out.version)
            return {.version = std::nullopt,
                    .problem = where + "a second version (line " + std::to_string(version_line)
                               + " names one); nvm reads exactly one"};
        if (split_whitespace(line).size() != 1)
            return {.version = std::nullopt, .problem = where + "the version must be one word"};
        out.version = line;
        version_line = number;
    }
    if (!out.version)
        out.problem = "it names no version";
    return out;
}

std::optional<std::string> setup_version_line_problem(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        line = text::trim(line);
        if (!line.empty() && line.front() != '#')
            return std::nullopt;
    }
    return std::string("it names no version");
}

struct SetupFileFinding {
    std::optional<std::string> problem;
    bool too_large = false;
};

SetupFileFinding judge_setup_text(std::string_view name, std::string_view text) {
    const SetupFileFormat format = setup_file_format(name);
    if (format == SetupFileFormat::unjudged)
        return {};
    // The JSON reader checks its strings' UTF-8 itself, at the place it breaks.
    const bool json = format == SetupFileFormat::json || format == SetupFileFormat::jsonc;
    if (!json && !text::is_valid_utf8(text))
        if (const auto at = setup_first_invalid_utf8(text))
            return {.problem = "byte " + std::to_string(*at + 1) + ": the text is not UTF-8"};
    std::optional<std::string> problem;
    switch (format) {
    case SetupFileFormat::json:
        problem = setup_json_problem(text);
        break;
    case SetupFileFormat::jsonc:
        problem = setup_json_problem(jsonc_as_json(text));
        break;
    case SetupFileFormat::yaml:
    {
        // A lockfile past the reader's bounds is too large to check, not broken.
        auto reading = setup_yaml_problem(text);
        if (reading.past_bounds)
            return {.problem = std::nullopt, .too_large = true};
        problem = std::move(reading.problem);
        break;
    }
    case SetupFileFormat::toml:
        problem = toml_problem(text);
        break;
    case SetupFileFormat::nvmrc:
        problem = read_nvmrc(text).problem;
        break;
    case SetupFileFormat::version_line:
        problem = setup_version_line_problem(text);
        break;
    case SetupFileFormat::unjudged:
        break;
    }
    return {.problem = std::move(problem)};
}

// A verdict on a large file is kept for as long as the file is the same one, unchanged,
// so a workspace of many projects reads each lockfile once per process.
struct SetupFileIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    auto operator<=>(const SetupFileIdentity&) const = default;
};

std::optional<SetupFileIdentity> setup_file_identity(const fs::path& path) {
    struct stat st {};

    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return SetupFileIdentity{.path = path.string(),
                             .device = st.st_dev,
                             .inode = st.st_ino,
                             .size = st.st_size,
                             .modified_ns = ns(st.st_mtim),
                             .changed_ns = ns(st.st_ctim)};
}

class SetupVerdictCache {
public:
    std::optional<SetupFileFinding> find(const SetupFileIdentity& id) {
        const std::lock_guard lock(mutex_);
        const auto it = verdicts_.find(id);
        if (it == verdicts_.end())
            return std::nullopt;
        return it->second;
    }

    void keep(SetupFileIdentity id, SetupFileFinding verdict) {
        const std::lock_guard lock(mutex_);
        if (verdicts_.size() >= k_entries)
            verdicts_.clear();
        verdicts_.insert_or_assign(std::move(id), std::move(verdict));
    }

private:
    static constexpr std::size_t k_entries = 4096;
    std::mutex mutex_;
    std::map<SetupFileIdentity, SetupFileFinding> verdicts_;
};

SetupVerdictCache& setup_verdict_cache() {
    static SetupVerdictCache cache;
    return cache;
}

// One file that is there: read within its bound and judged.
SetupFileFinding
judge_setup_file(const fs::path& root, const std::string& name, SetupFileFormat format) {
    // A link that leaves the project reads as absent, as every setup reader takes it.
    const auto found = project_file_target(root, name);
    std::error_code ec;
    if (!found || !fs::is_regular_file(*found, ec))
        return {};
    const fs::path& target = *found;
    const bool small = setup_pins_read(name, format);
    const std::uint64_t bound = small ? k_pin_file_bytes : k_checked_file_bytes;
    const std::optional<SetupFileIdentity> before = setup_file_identity(target);
    if (!before)
        return {};
    if (static_cast<std::uint64_t>(before->size) > bound) {
        if (small)
            return {.problem = "it is larger than 64 KiB, more than Larkspan reads for its pins"};
        return {.problem = std::nullopt, .too_large = true};
    }
    const bool cached = static_cast<std::uint64_t>(before->size) > k_pin_file_bytes;
    if (cached)
        if (auto verdict = setup_verdict_cache().find(*before))
            return std::move(*verdict);
    auto content = files::read_regular_file_bounded(target, bound);
    if (!content)
        return {.problem = content.error().text()};
    if (!*content)
        return {};
    SetupFileFinding finding = judge_setup_text(name, **content);
    if (cached && setup_file_identity(target) == before)
        setup_verdict_cache().keep(*before, finding);
    return finding;
}

} // namespace

SetupFileFormat setup_file_format(std::string_view name) {
    for (const SetupNamedFormat& row : k_named_formats)
        if (row.name == name)
            return row.format;
    const std::string_view base = name.substr(name.rfind('/') + 1);
    if (base.ends_with(".json"))
        return SetupFileFormat::json;
    if (base.ends_with(".jsonc"))
        return SetupFileFormat::jsonc;
    if (base.ends_with(".yaml") || base.ends_with(".yml"))
        return SetupFileFormat::yaml;
    if (base.ends_with(".toml"))
        return SetupFileFormat::toml;
    return SetupFileFormat::unjudged;
}

std::string jsonc_as_json(std::string_view text) {
    std::string out(text);
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (out[i] != '\n' && out[i] != '\r')
                out[i] = ' ';
    };
    std::optional<std::size_t> comma; // a comma that may yet be trailing
    std::size_t i = 0;
    while (i < out.size()) {
        const char c = out[i];
        if (c == '"') {
            comma.reset();
            ++i;
            while (i < out.size() && out[i] != '"' && out[i] != '\n')
                i += out[i] == '\\' ? 2 : 1;
            ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            const std::size_t end = std::min(out.find('\n', i), out.size());
            blank(i, end);
            i = end;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            const std::size_t close = out.find("*/", i + 2);
            // An unclosed comment is left for the reader to refuse where it starts.
            if (close == std::string::npos)
                break;
            blank(i, close + 2);
            i = close + 2;
        } else if (c == ',') {
            comma = i++;
        } else if ((c == '}' || c == ']') && comma) {
            out[*comma] = ' ';
            comma.reset();
            ++i;
        } else {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                comma.reset();
            ++i;
        }
    }
    return out;
}

std::optional<std::string_view> nvmrc_version(std::string_view text) {
    return read_nvmrc(text).version;
}

std::optional<std::string> setup_file_problem(std::string_view name, std::string_view text) {
    return judge_setup_text(name, text).problem;
}

SetupFileFindings check_setup_files(const fs::path& root,
                                    std::string_view folder,
                                    const std::vector<std::string>& files) {
    SetupFileFindings out;
    std::vector<std::string_view> seen;
    for (const std::string& file : files) {
        if (std::find(seen.begin(), seen.end(), file) != seen.end())
            continue;
        seen.push_back(file);
        const SetupFileFormat format = setup_file_format(file);
        if (format == SetupFileFormat::unjudged || !project_file_exists(root, file))
            continue;
        SetupFileFinding finding = judge_setup_file(root, file, format);
        std::string shown = workspace_file_name(folder, file);
        if (finding.too_large) {
            out.not_checked.push_back("`" + shown
                                      + "`: too large for Larkspan to check whole (over "
                                      + std::to_string(k_checked_file_bytes >> 20)
                                      + " MiB, or more than its reader holds at once), so it "
                                        "is not known to parse");
            continue;
        }
        if (!finding.problem)
            continue;
        std::string message = unreadable_file(shown, *finding.problem).text();
        // The reason as the sentence shows it, screened once there.
        const std::string named =
            "could not be read: `" + text::replace_control_characters(shown, "?") + "`: ";
        std::string reason = message.starts_with(named) ? message.substr(named.size()) : message;
        out.unreadable.push_back(UnreadableManifest{
            .file = std::move(shown), .message = std::move(message), .reason = std::move(reason)});
    }
    return out;
}

} // namespace zorvel::setup::detail
