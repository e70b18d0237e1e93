#include "setup/text_detail.hpp"

#include <zorvel/git/runner.hpp>
#include <zorvel/setup/ecosystem_files.hpp>
#include <zorvel/setup/version_range.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

namespace zorvel::setup {

namespace {

// A wrapper (`gradlew`, `mvnw`) is never run: it would download what it pins. The project
// needs a JVM for it, which is the check it asks for.
const std::vector<EcosystemFile> k_files = {
    {"Gemfile", "Ruby", "bundler", {"bundle"}, false},
    {"Gemfile.lock", "Ruby", "bundler", {"bundle"}, false},
    {".ruby-version", "Ruby", "ruby", {"ruby"}, false},
    {"global.json", ".NET SDK", "dotnet", {"dotnet"}, true},
    {"pom.xml", "Maven", "java", {"java"}, false},
    {"mvnw", "Maven", "java", {"java"}, false},
    {".mvn/wrapper/maven-wrapper.properties", "Maven", "java", {"java"}, true},
    {"build.gradle", "Gradle", "java", {"java"}, false},
    {"build.gradle.kts", "Gradle", "java", {"java"}, false},
    {"settings.gradle", "Gradle", "java", {"java"}, false},
    {"settings.gradle.kts", "Gradle", "java", {"java"}, false},
    {"gradlew", "Gradle", "java", {"java"}, false},
    {"gradle/wrapper/gradle-wrapper.properties", "Gradle", "java", {"java"}, true},
    {".java-version", "Java", "java", {"java"}, false},
    {".sdkmanrc", "Java", "java", {"java"}, true},
    {"go.mod", "Go", "go", {"go"}, false},
    {"go.work", "Go", "go", {"go"}, false},
    {".go-version", "Go", "go", {"go"}, true},
    {".bazelversion", "Bazel", "bazel", {"bazelisk", "bazel"}, true},
    {"MODULE.bazel", "Bazel", "bazel", {"bazelisk", "bazel"}, false},
    {"WORKSPACE", "Bazel", "bazel", {"bazelisk", "bazel"}, false},
    {"WORKSPACE.bazel", "Bazel", "bazel", {"bazelisk", "bazel"}, false},
    {"mix.exs", "Elixir", "elixir", {"mix"}, false},
    {"mix.lock", "Elixir", "elixir", {"mix"}, false},
    {"deno.json", "Deno", "deno", {"deno"}, false},
    {"deno.jsonc", "Deno", "deno", {"deno"}, false},
    {".dvmrc", "Deno", "deno", {"deno"}, true},
    {".bun-version", "Bun", "bun", {"bun"}, true},
    {"bunfig.toml", "Bun", "bun", {"bun"}, false},
    {"composer.json", "PHP", "composer", {"composer"}, false},
    {"composer.lock", "PHP", "composer", {"composer"}, false},
    {".php-version", "PHP", "php", {"php"}, true},
    {".terraform-version", "Terraform", "terraform", {"terraform"}, true},
    {".terraform.lock.hcl", "Terraform", "terraform", {"terraform"}, false},
    {"pubspec.yaml", "Dart", "dart", {"dart", "flutter"}, false},
    {"pubspec.lock", "Dart", "dart", {"dart", "flutter"}, false},
    {".fvmrc", "Flutter", "flutter", {"flutter"}, true},
    {"runtime.txt", "Python", "python", {"python", "python3"}, true},
    {".prototools", "proto toolchain", "proto", {"proto"}, true},
    // Ecosystems whose files are not read: the project is not checked, the file named.
    {"Package.swift", "Swift", "swift", {"swift"}, false, true},
    {"stack.yaml", "Haskell Stack", "stack", {"stack"}, false, true},
    {"cabal.project", "Haskell Cabal", "cabal", {"cabal"}, false, true},
    {"vcpkg.json", "vcpkg", "vcpkg", {"vcpkg"}, false, true},
    {"conanfile.txt", "Conan", "conan", {"conan"}, false, true},
    {"conanfile.py", "Conan", "conan", {"conan"}, false, true},
    {"build.zig.zon", "Zig", "zig", {"zig"}, false, true},
    {"build.zig", "Zig", "zig", {"zig"}, false, true},
    {"build.sbt", "sbt", "sbt", {"sbt"}, false, true},
    {"project/build.properties", "sbt", "sbt", {"sbt"}, false, true},
    {"Project.toml", "Julia", "julia", {"julia"}, false, true},
    {"Manifest.toml", "Julia", "julia", {"julia"}, false, true},
    {"renv.lock", "R", "r", {"R", "Rscript"}, false, true},
    {"rebar.config", "Erlang", "erlang", {"rebar3", "erl"}, false, true},
    {"dune-project", "OCaml", "ocaml", {"dune", "ocaml"}, false, true},
};

// The pins written as directives of a manifest Larkspan reads for its tool only: a
// Gemfile's `ruby`.
std::vector<std::pair<std::string_view, std::string_view>>
directive_pins(const std::filesystem::path& root, std::string_view file) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    if (file != "Gemfile")
        return out;
    const auto text = detail::read_project_file(root, file);
    if (!text)
        return out;
    bool pinned = false;
    for (std::string_view line : detail::split_lines(*text)) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        pinned = pinned || line.starts_with("ruby ") || line.starts_with("ruby(");
    }
    if (pinned)
        out.emplace_back("ruby", "Ruby");
    return out;
}

const EcosystemFile* nested_unread_row(std::string_view path) {
    for (const EcosystemFile& row : k_files)
        if (row.unread && path.size() > row.file.size() && path.ends_with(row.file)
            && path[path.size() - row.file.size() - 1] == '/')
            return &row;
    return nullptr;
}

// The repository's own `info/attributes`, named from the project; none when it lies outside
// (a worktree's or a submodule's) or git cannot say. A plain `.git` folder that names no
// common folder keeps it inside itself, where git reads it; any other form git names.
std::optional<std::string>
info_attributes_file(git::Scope& scope, const std::filesystem::path& root, bool listed) {
    std::error_code ec;
    if (listed
        && std::filesystem::symlink_status(root / ".git", ec).type()
               == std::filesystem::file_type::directory
        && files::entry_presence(root / ".git" / "commondir").presence == files::Presence::missing)
        return ".git/info/attributes";
    const auto info = git::run_git_raw(scope, root, {"rev-parse", "--git-path", "info/attributes"});
    if (!info || info->exit_code != 0)
        return std::nullopt;
    const std::filesystem::path path(std::string(text::trim(info->stdout_data)));
    // git names it from where it runs; a worktree's lies outside the project.
    const auto base = std::filesystem::weakly_canonical(root, ec);
    const auto inside = path.is_absolute() ? path.lexically_relative(ec ? root : base) : path;
    if (inside.empty() || *inside.begin() == "..")
        return std::nullopt;
    return inside.generic_string();
}

UncheckedPin unread_file(std::string file, const EcosystemFile& row) {
    std::string note = "`" + secrets::shown_text(file) + "`: Larkspan does not read "
                       + std::string(row.ecosystem)
                       + " files; the toolchain it needs is not checked";
    return UncheckedPin{
        .file = std::move(file), .tool = std::string(row.tool), .note = std::move(note)};
}

} // namespace

TrackedSetupFiles tracked_setup_files(git::Scope& scope, const std::filesystem::path& root) {
    TrackedSetupFiles out;
    if (!detail::project_file_exists(root, ".git"))
        return out;
    // One listing answers both checks: git names the files it would read; they are read
    // here, never run.
    std::vector<std::string> args{"ls-files", "-z", "--"};
    for (const EcosystemFile& row : k_files)
        if (row.unread)
            args.push_back(":(glob)*/**/" + std::string(row.file));
    args.emplace_back(":(glob)**/.gitattributes");
    const auto listed = git::run_git_raw(scope, root, args);
    const bool answered = listed && listed->exit_code == 0;
    if (!answered)
        out.unlisted = "git did not list the files it tracks here; what the files below the "
                       "project's top need is not checked";
    constexpr std::size_t k_named = 20;
    std::string_view rest = answered ? std::string_view(listed->stdout_data) : std::string_view{};
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view path = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (path.ends_with("/.gitattributes"))
            out.attributes.emplace_back(path);
        else if (out.nested_unread.size() < k_named && nested_unread_row(path) != nullptr)
            out.nested_unread.emplace_back(path);
    }
    if (auto info = info_attributes_file(scope, root, answered))
        out.attributes.push_back(std::move(*info));
    return out;
}

const std::vector<EcosystemFile>& ecosystem_files() {
    return k_files;
}

const EcosystemFile* ecosystem_file(std::string_view file) {
    for (const EcosystemFile& row : k_files) {
        if (row.file == file)
            return &row;
    }
    return nullptr;
}

std::vector<std::string> present_ecosystem_files(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const EcosystemFile& row : k_files) {
        if (detail::project_file_exists(root, row.file))
            out.emplace_back(row.file);
    }
    return out;
}

std::vector<UncheckedPin> unchecked_version_pins(const std::filesystem::path& root,
                                                 const std::vector<std::string>& files,
                                                 const std::vector<SetupToolCheck>& checks) {
    git::Scope unscoped;
    return unchecked_version_pins(root, files, checks, tracked_setup_files(unscoped, root));
}

std::vector<UncheckedPin> unchecked_version_pins(const std::filesystem::path& root,
                                                 const std::vector<std::string>& files,
                                                 const std::vector<SetupToolCheck>& checks,
                                                 const TrackedSetupFiles& tracked) {
    const auto carried = [&](const SetupVersionRequirement& requirement) {
        return std::any_of(checks.begin(), checks.end(), [&](const SetupToolCheck& check) {
            return std::find(check.version_requirements.begin(),
                             check.version_requirements.end(),
                             requirement)
                   != check.version_requirements.end();
        });
    };
    const auto pin = [](std::string_view file, std::string_view tool, std::string_view what) {
        return UncheckedPin{.file = std::string(file),
                            .tool = std::string(tool),
                            .note = "`" + std::string(file) + "`: the " + std::string(what)
                                    + " version it pins is not checked by Larkspan"};
    };
    const std::vector<SetupVersionRequirement> declared = gather_version_requirements(root, files);
    std::vector<UncheckedPin> out;
    for (const std::string& file : files) {
        if (const EcosystemFile* row = ecosystem_file(file); row && row->pins_version)
            out.push_back(pin(file, row->tool, row->ecosystem));
        else if (row && row->unread)
            out.push_back(unread_file(file, *row));
        for (const auto& [tool, what] : directive_pins(root, file))
            out.push_back(pin(file, tool, what));
        std::vector<std::string> tools;
        for (const auto& requirement : declared) {
            if (requirement.source != file
                || std::find(tools.begin(), tools.end(), requirement.tool) != tools.end())
                continue;
            if (carried(requirement)) {
                // A rustup channel is judged against the installed toolchains instead.
                const bool rustup_channel = requirement.source == "rust-toolchain"
                                            || requirement.source == "rust-toolchain.toml";
                if (rustup_channel || normalized_numeric_requirement(requirement.requirement)
                    || version_range_comparable(comparable_range(requirement)))
                    continue;
                tools.push_back(requirement.tool);
                UncheckedPin named = pin(file, requirement.tool, requirement.tool);
                named.note = "`" + file + "`: the " + requirement.tool
                             + " version it pins is neither a version nor a range Larkspan "
                               "compares";
                named.carried = true;
                out.push_back(std::move(named));
                continue;
            }
            tools.push_back(requirement.tool);
            // The tool's name is the project's own text.
            const std::string shown = secrets::shown_text(requirement.tool);
            out.push_back(pin(file, shown, "`" + shown + "`"));
        }
    }
    // What sits deeper counts as much: a project is not checked for the part it holds.
    for (const std::string& file : tracked.nested_unread)
        out.push_back(unread_file(file, *nested_unread_row(file)));
    return out;
}

} // namespace zorvel::setup
