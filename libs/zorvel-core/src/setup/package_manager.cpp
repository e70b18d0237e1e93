/*
 * Works out which JavaScript package manager a project intends to use, from the packageManager
 * field of package.json and from the names of its lockfiles. A field value is parsed into a
 * manager, a version and its full text; lockfile names map straight to a manager. Deriving the
 * intent lets the field win over lockfiles, whereas conflict detection weighs both together and
 * reports when they disagree. Nothing here writes to the project.
 */
#include "setup/text_detail.hpp"

#include <zorvel/setup/package_manager.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <set>

namespace zorvel::setup {

namespace {

// An exact, case-sensitive match. The parser below refuses other names, so a parsed spec holds one
// of these four, the same set that the lockfile lookup returns.
bool is_js_manager_name(std::string_view name) {
    return name == "npm" || name == "bun" || name == "pnpm" || name == "yarn";
}

// Returns views of string literals, which live as long as the program, so the result can be kept
// without copying.
std::string_view recommendation_for(std::string_view manager, bool pinned) {
    if (manager == "pnpm")
        return pinned
                   ? "Pinned pnpm intent is present; use Corepack so every machine and agent "
                     "resolves the declared pnpm release."
                   : "pnpm is detected from its lockfile; add package.json packageManager to pin "
                     "the exact pnpm release for every machine and agent.";
    if (manager == "bun")
        return pinned ? "Pinned Bun intent is present; keep Bun installed on each machine and "
                        "commit the Bun lockfile."
                      : "Bun is detected from its lockfile; add package.json packageManager to "
                        "document the intended Bun release for every machine and agent.";
    if (manager == "npm")
        return pinned
                   ? "npm is supported in compatibility mode; keep the packageManager field "
                     "explicit, or prefer pinned pnpm/Bun for new projects."
                   : "npm is supported in compatibility mode; add package.json packageManager if "
                     "this project intentionally stays on npm, or migrate new work to pinned "
                     "pnpm/Bun.";
    if (manager == "yarn")
        return pinned ? "Yarn is supported in compatibility mode; use Corepack for the pinned "
                        "release, or prefer pinned pnpm/Bun for new projects."
                      : "Yarn is supported in compatibility mode; add package.json packageManager "
                        "if this project intentionally stays on Yarn.";
    // Reached for a manager name outside the four above, whether pinned or not.
    return "JavaScript package manager intent is detected; keep it pinned so setup can replay "
           "consistently.";
}

} // namespace

std::optional<PackageManagerSpec> parse_package_manager_spec(std::string_view text) {
    const std::string_view value = text::trim(text);
    // The first `@` splits the text, so in `npm@1@2` the version becomes `1@2`; this parser lets
    // that through, and the pin validation refuses it.
    const std::size_t at = value.find('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view manager = value.substr(0, at);
    // The name is not trimmed on its own, so `pnpm @9` is refused because of the space before the
    // `@`.
    if (!is_js_manager_name(manager))
        return std::nullopt;
    std::string_view version = value.substr(at + 1);
    // Whatever follows a plus sign is a suffix such as a hash, not part of the version. It stays
    // in the stored value.
    const std::size_t plus = version.find('+');
    if (plus != std::string_view::npos)
        version = version.substr(0, plus);
    version = text::trim(version);
    // Tested after the suffix is cut, so both `npm@` and `npm@+abc` count as having no version.
    if (version.empty())
        return std::nullopt;
    return PackageManagerSpec{
        .manager = std::string(manager),
        .version = std::string(version),
        .value = std::string(value),
    };
}

// An unreadable file, invalid JSON, a missing field, a field that is not a string and an unusable
// value all come back as empty. A caller that must tell these apart has to look at the file
// itself.
std::optional<PackageManagerSpec>
package_json_package_manager_spec(const std::filesystem::path& root) {
    const auto content = detail::read_project_file(root, "package.json");
    if (!content)
        return std::nullopt;
    auto parsed = json::parse(*content);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto it = parsed->find("packageManager");
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    // The temporary string lives until the end of this statement, and the spec holds copies, so no
    // view outlives its text.
    return parse_package_manager_spec(it->get<std::string>());
}

// Matches the bare file name exactly; a name with a folder in front, such as `web/yarn.lock`, is
// not recognised.
std::optional<std::string> js_package_lockfile_manager(std::string_view file_name) {
    if (file_name == "pnpm-lock.yaml")
        return "pnpm";
    if (file_name == "bun.lock" || file_name == "bun.lockb")
        return "bun";
    if (file_name == "yarn.lock")
        return "yarn";
    if (file_name == "package-lock.json")
        return "npm";
    return std::nullopt;
}

// Gives one signal per lockfile, not per manager: `bun.lock` and `bun.lockb` together yield two
// signals for bun.
std::vector<PackageManagerSignal> package_manager_signals(const std::vector<std::string>& files) {
    std::vector<PackageManagerSignal> signals;
    for (const std::string& file : files) {
        if (auto manager = js_package_lockfile_manager(file)) {
            signals.push_back(PackageManagerSignal{
                .manager = *manager,
                .source = *manager + " from " + file,
                .declared = false,
            });
        }
    }
    return signals;
}

// Returns either nothing or a single conflict that lists all sources, however many managers
// disagree.
std::vector<PackageManagerConflict>
package_manager_conflicts(const std::filesystem::path& root,
                          const std::vector<std::string>& files) {
    std::vector<PackageManagerSignal> signals = package_manager_signals(files);
    // A package.json without a usable field adds no signal, which leaves the lockfiles to decide.
    if (auto spec = package_json_package_manager_spec(root)) {
        signals.push_back(PackageManagerSignal{
            .manager = spec->manager,
            .source = spec->manager + " packageManager " + spec->value + " from package.json",
            .declared = true,
        });
    }
    // Sets drop repeats and keep the text sorted, so the reported sources do not depend on the
    // order of the files.
    std::set<std::string> managers;
    bool declared = false;
    std::set<std::string> sources;
    for (const auto& signal : signals) {
        managers.insert(signal.manager);
        declared = declared || signal.declared;
        sources.insert(signal.source);
    }
    // Several signals for one manager agree with each other, such as a pnpm field beside a pnpm
    // lockfile.
    if (managers.size() <= 1)
        return {};
    if (managers.size() == 2 && managers.contains("bun") && managers.contains("yarn") && !declared)
        return {};
    // Points at package.json when a declaration is involved, and otherwise at the project folder,
    // since no single lockfile is to blame.
    return {PackageManagerConflict{
        .path = declared ? "package.json" : ".",
        .sources = {sources.begin(), sources.end()},
    }};
}

// Keeps the files that call for the given manager, in input order. For `pnpm` and the files
// package.json, pnpm-lock.yaml and yarn.lock, the first two are returned.
std::vector<std::string> package_manager_required_by(std::string_view manager,
                                                     const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const std::string& file : files) {
        bool holds = false;
        // Counts for whatever manager is asked about, without a look at its name. Unrecognised
        // files fall to the last branch, where an empty lookup never equals a name.
        if (file == "package.json")
            holds = true;
        else if (file == "go.mod")
            holds = manager == "go";
        else if (file == "uv.lock")
            holds = manager == "uv";
        else if (file == "deno.lock")
            holds = manager == "deno";
        else if (file == "Cargo.lock")
            holds = manager == "cargo";
        else if (file == "poetry.lock")
            holds = manager == "poetry";
        else
            holds = js_package_lockfile_manager(file) == manager;
        if (holds)
            out.push_back(file);
    }
    return out;
}

// Both the pinned and the lockfile case are built here, so the flags and the advice follow from
// the manager name in one place. Preferred and compatibility mode are never both true; a name
// outside the four gets neither.
SetupJavascriptPackageManagerIntent
setup_javascript_package_manager_intent(std::string_view manager,
                                        std::string_view source,
                                        bool pinned,
                                        std::optional<std::string> requirement) {
    return SetupJavascriptPackageManagerIntent{
        .manager = std::string(manager),
        .source = std::string(source),
        .pinned = pinned,
        .requirement = std::move(requirement),
        .preferred_for_new_projects = manager == "pnpm" || manager == "bun",
        .compatibility_mode = manager == "npm" || manager == "yarn",
        .recommendation = std::string(recommendation_for(manager, pinned)),
    };
}

std::optional<SetupJavascriptPackageManagerIntent>
derive_package_manager_intent(const std::optional<PackageManagerSpec>& spec,
                              const std::vector<std::string>& package_files) {
    if (spec)
        return setup_javascript_package_manager_intent(
            spec->manager, "package.json packageManager", true, spec->version);
    // The first lockfile in list order decides, so the order of the input matters when several are
    // present. No version is known from a file name, hence the empty requirement.
    for (const std::string& file : package_files) {
        if (auto manager = js_package_lockfile_manager(file))
            return setup_javascript_package_manager_intent(*manager, file, false, std::nullopt);
    }
    // A package.json with neither a usable field nor a lockfile beside it shows no intent.
    return std::nullopt;
}

namespace {

constexpr auto k_setup_javascript_package_manager_intent_fields = std::tuple{
    k_setup_javascript_package_manager_intent_facts,
    fields::field_or_absent("unreadable", &SetupJavascriptPackageManagerIntent::unreadable),
    fields::disclosure_flags<SetupJavascriptPackageManagerIntent>()};

// Stops the build when the table does not cover the struct, so a new member and its entry have to
// be added together.
static_assert(fields::covers<SetupJavascriptPackageManagerIntent>(
    k_setup_javascript_package_manager_intent_fields));

} // namespace

json::OrderedJson to_json(const SetupJavascriptPackageManagerIntent& intent) {
    return fields::write(intent, k_setup_javascript_package_manager_intent_fields);
}

} // namespace zorvel::setup
