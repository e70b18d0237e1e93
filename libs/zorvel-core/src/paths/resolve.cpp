// The one resolution of an outside path under the workspace root: text checks first, then
// each component with lstat, then the workspace rules the use asks for.
#include <zorvel/paths/names.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvel::paths {
namespace {

// Outside text in backticks, through the one screen of quoted text: cut to 80 characters,
// control characters replaced, a token or a path elsewhere on this machine never shown.
std::string ticked(std::string_view relative) {
    return text::concat("`", secrets::shown_text(relative), "`");
}

ZorvelError refuse(std::string text, RefusalCode code = RefusalCode::none) {
    return ZorvelError::invalid_command(std::move(text)).with_code(code);
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.push_back('/');
        out += parts[i];
    }
    return out;
}

// A rule set is compiled once per root until one of its rule files changes, so a tree of
// many entries checks each against the same rules.
struct RuleFileStamp {
    bool present = false;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const RuleFileStamp&) const = default;
};

using RuleStamps = std::array<RuleFileStamp, 3>;

RuleStamps rule_stamps(const fs::path& root) {
    RuleStamps stamps{};
    constexpr std::array<std::string_view, 3> names = {
        ".zorvelignore", ".zorvellocal", ".zorvelinclude"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat info {};

        if (::lstat((root / names[i]).c_str(), &info) != 0)
            continue;
        stamps[i] = RuleFileStamp{
            .present = true,
            .inode = static_cast<std::uint64_t>(info.st_ino),
            .size = static_cast<std::uint64_t>(info.st_size),
            .mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000
                        + info.st_mtim.tv_nsec};
    }
    return stamps;
}

Result<std::shared_ptr<const rules::ZorvelRules>> rules_for(const fs::path& root) {
    struct Cached {
        fs::path root;
        RuleStamps stamps{};
        std::shared_ptr<const rules::ZorvelRules> rules;
    };
    static std::mutex mutex;
    // Kept for the process's life and never destroyed: freeing hundreds of compiled globs
    // is work a process about to exit does for nothing. It stays reachable from here.
    static auto& cached = *new std::optional<Cached>();
    const RuleStamps stamps = rule_stamps(root);
    {
        const std::lock_guard lock(mutex);
        if (cached && cached->root == root && cached->stamps == stamps)
            return cached->rules;
    }
    ZORVEL_TRY_ASSIGN(auto loaded, rules::ZorvelRules::load(root));
    auto shared = std::make_shared<const rules::ZorvelRules>(std::move(loaded));
    const std::lock_guard lock(mutex);
    cached = Cached{.root = root, .stamps = stamps, .rules = shared};
    return shared;
}

Result<void> apply_rules(const fs::path& root,
                         const WorkspacePath& resolved,
                         PathUse use,
                         std::shared_ptr<const rules::ZorvelRules>& held) {
    if (use == PathUse::local || use == PathUse::record || resolved.relative.empty())
        return {};
    if (!held) {
        ZORVEL_TRY_ASSIGN(auto read, rules_for(root));
        held = std::move(read);
    }
    const auto& rules = held;
    rules::RuleContext context = rules::RuleContext::default_context();

    struct stat info {};

    const bool regular = resolved.exists && ::lstat(resolved.absolute.c_str(), &info) == 0
                         && S_ISREG(info.st_mode);
    if (regular)
        context.file_size = static_cast<std::uint64_t>(info.st_size);
    // A file going out is judged by its name and by what it holds.
    const auto decision =
        use == PathUse::outgoing && regular
            ? rules
                  ->explain_outgoing(
                      resolved.relative, context, AT_FDCWD, resolved.absolute.c_str())
                  .decision
            : rules->explain_relative(resolved.relative, context).decision;
    const auto name = std::string(rules::rule_decision_name(decision));
    if (use == PathUse::incoming) {
        if (decision == rules::RuleDecision::LocalOnly || decision == rules::RuleDecision::Blocked)
            return fail(refuse("path " + ticked(resolved.relative) + " is `" + name
                                   + "` by the workspace rules and never arrives from outside",
                               RefusalCode::excluded_by_rules));
        return {};
    }
    if (decision != rules::RuleDecision::Synced && decision != rules::RuleDecision::Included)
        return fail(refuse("path " + ticked(resolved.relative) + " is `" + name
                               + "` by the workspace rules and is never staged for sync",
                           RefusalCode::excluded_by_rules));
    return {};
}

} // namespace

Result<std::vector<std::string>> checked_components(std::string_view path, Reserved reserved) {
    // The system call stops at a NUL that a string comparison reads past, so no other
    // check may look at such a text first.
    if (text::has_control_character(path))
        return fail(
            refuse("path holds a NUL or control character", RefusalCode::control_character));
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return fail(ZorvelError::path_outside_root(fs::path(std::string(path)), ""));
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    // Compared as the file systems we plan for compare names: `.GIT`, `.git.` and `GIT~1`
    // are the `.git` of a case-folding or Windows volume.
    for (std::size_t i = 0; reserved == Reserved::refuse && i < parts.size(); ++i) {
        const auto name = reserved_name_of(parts[i]);
        if (name == ".git")
            return fail(refuse("path " + ticked(join(parts, parts.size()))
                                   + " is inside a `.git` directory",
                               RefusalCode::git_directory));
        if (i == 0 && name == ".zorvel")
            return fail(refuse("path " + ticked(join(parts, parts.size()))
                                   + " is inside the workspace `.zorvel` directory",
                               RefusalCode::zorvel_directory));
    }
    return parts;
}

Result<WorkspacePath> resolve_under_root(const fs::path& root, std::string_view path, PathUse use) {
    if (text::has_control_character(path))
        return fail(
            refuse("path holds a NUL or control character", RefusalCode::control_character));
    ZORVEL_TRY_ASSIGN(const auto resolver, RootResolver::open(root));
    return resolver.resolve(path, use);
}

Result<RootResolver> RootResolver::open(const fs::path& root) {
    std::error_code ec;
    RootResolver out;
    out.given_ = raw_workspace_root(root);
    if (!fs::is_directory(out.given_, ec))
        return fail(ZorvelError::workspace_not_found(out.given_));
    ZORVEL_TRY_ASSIGN(out.base_, canonical_root(out.given_));
    return out;
}

Result<WorkspacePath> RootResolver::resolve(std::string_view path, PathUse use) const {
    if (text::has_control_character(path))
        return fail(
            refuse("path holds a NUL or control character", RefusalCode::control_character));
    std::error_code ec;
    const fs::path& given_root = given_;
    const fs::path& base = base_;

    // An absolute path is accepted under the root as given or under its canonical form.
    std::string text(path);
    const fs::path literal(text);
    if (literal.is_absolute()) {
        std::optional<fs::path> rest;
        for (const auto& prefix : {given_root.lexically_normal(), base}) {
            if (!is_inside(prefix, literal.lexically_normal()))
                continue;
            rest = literal.lexically_normal().lexically_relative(prefix);
            break;
        }
        if (!rest)
            return fail(ZorvelError::path_outside_root(literal, base));
        text = rest->generic_string();
    }
    auto parts = checked_components(
        text, use == PathUse::record ? Reserved::allow : Reserved::refuse);
    if (!parts) {
        if (parts.error().kind() == ErrorKind::PathOutsideRoot)
            return fail(ZorvelError::path_outside_root(fs::path(std::string(path)), base));
        return fail(parts.error());
    }

    WorkspacePath out{.root = base, .relative = join(*parts, parts->size()), .absolute = base};
    out.exists = true;
    // The folder's walk is taken from the last path's when it was the same folder.
    const std::size_t folder_parts = parts->empty() ? 0 : parts->size() - 1;
    std::string folder = join(*parts, folder_parts);
    std::size_t from = 0;
    if (walked_ != FolderWalk::none && walked_folder_ == folder) {
        if (walked_ == FolderWalk::missing) {
            out.exists = false;
            out.absolute = base / out.relative;
            from = parts->size();
        } else {
            for (std::size_t j = 0; j < folder_parts; ++j)
                out.absolute /= (*parts)[j];
            from = folder_parts;
        }
    }
    bool folder_linked = false;
    FolderWalk folder_walk = from > 0 ? walked_ : FolderWalk::present;
    for (std::size_t i = from; i < parts->size(); ++i) {
        const bool last = i + 1 == parts->size();
        out.absolute /= (*parts)[i];

        struct stat info {};

        if (::lstat(out.absolute.c_str(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return fail(
                    ZorvelError::io(out.absolute, std::error_code(errno, std::generic_category())));
            // Nothing below a missing entry exists either; the names are plain text.
            out.exists = false;
            if (!last)
                folder_walk = FolderWalk::missing;
            for (std::size_t j = i + 1; j < parts->size(); ++j)
                out.absolute /= (*parts)[j];
            break;
        }
        if (!S_ISLNK(info.st_mode))
            continue;
        if (!last)
            folder_linked = true;
        const std::string through = join(*parts, i + 1);
        if (use != PathUse::local) {
            // Arriving content may meet a link as the entry itself, which its caller refuses
            // to replace; leaving content never goes through one, the last included.
            if (last && use == PathUse::incoming)
                break;
            std::string message = "path " + ticked(out.relative) + " goes through "
                                  + ticked(through) + ", which is a symbolic link";
            // Records are refused as the record readers refuse a linked file.
            if (use == PathUse::record)
                return fail(
                    ZorvelError::io(std::move(message)).with_code(RefusalCode::symbolic_link));
            return fail(refuse(std::move(message), RefusalCode::symbolic_link));
        }
        // A local read may follow a link that stays inside the root and out of the
        // reserved folders; a dangling last link is an entry of its own.
        const fs::path target = fs::canonical(out.absolute, ec);
        if (ec) {
            if (last)
                break;
            return fail(ZorvelError::path_outside_root(fs::path(std::string(path)), base));
        }
        if (!is_inside(base, target))
            return fail(ZorvelError::path_outside_root(fs::path(std::string(path)), base));
        const auto target_parts = checked_components(target.lexically_relative(base).generic_string());
        if (!target_parts) {
            const bool git = target_parts.error().code() == RefusalCode::git_directory;
            return fail(refuse("path " + ticked(out.relative) + " goes through the symlink "
                                   + ticked(through)
                                   + (git ? " into a `.git` directory"
                                          : " into the workspace `.zorvel` directory"),
                               target_parts.error().code()));
        }
    }
    walked_ = folder_linked ? FolderWalk::none : folder_walk;
    walked_folder_ = std::move(folder);
    ZORVEL_TRY(apply_rules(base, out, use, rules_));
    return out;
}

namespace {

ZorvelError into_reserved_folder(std::string_view project, std::string_view folder) {
    return refuse(text::concat("project ",
                               ticked(project),
                               " resolves into a `",
                               folder,
                               "` folder; name a project directory instead"),
                  folder == ".git" ? RefusalCode::git_directory : RefusalCode::zorvel_directory);
}

// A project whose links, followed, lead into a `.zorvel` or `.git` folder below the root.
Result<void>
refuse_reserved_target(const fs::path& followed, const fs::path& root, std::string_view project) {
    for (const auto& part : followed.lexically_relative(root))
        if (const auto name = reserved_name_of(part.native()))
            return fail(into_reserved_folder(project, *name));
    return {};
}

// A project argument resolved for `local`, a refusal of a reserved folder said in a
// project's words.
Result<WorkspacePath> resolve_project_path(const fs::path& root, std::string_view project) {
    auto resolved = resolve_under_root(root, project, PathUse::local);
    if (!resolved) {
        switch (resolved.error().code()) {
        case RefusalCode::git_directory:
            return fail(into_reserved_folder(project, ".git"));
        case RefusalCode::zorvel_directory:
            return fail(into_reserved_folder(project, ".zorvel"));
        default:
            return fail(resolved.error());
        }
    }
    return resolved;
}

} // namespace

Result<WorkspacePath> resolve_project_directory(const fs::path& root, std::string_view project) {
    const std::string shown = ticked(project);
    ZORVEL_TRY_ASSIGN(auto resolved, resolve_project_path(root, project));
    std::error_code ec;
    // A project's own `.zorvel` folder is no project either, nor is a link into one.
    const auto target = fs::canonical(resolved.absolute, ec);
    ZORVEL_TRY(refuse_reserved_target(ec ? resolved.absolute : target, resolved.root, project));
    if (!resolved.exists)
        return fail(refuse("requested path " + ticked(project) + " does not exist",
                           RefusalCode::not_found));
    // A folder holding HEAD, objects and refs is a git directory, whatever its name; the
    // project and every folder above it up to the root are looked at, since git would
    // take such an ancestor for the repository of anything below it.
    const auto is_git_directory = [](const fs::path& dir) {
        std::error_code inner;
        return fs::is_regular_file(dir / "HEAD", inner) && fs::is_directory(dir / "objects", inner)
               && fs::is_directory(dir / "refs", inner);
    };
    if (is_git_directory(ec ? resolved.absolute : target))
        return fail(refuse("project " + shown
                           + " is a git directory; name a project directory instead"));
    fs::path ancestor = resolved.root;
    for (const auto& part : (ec ? resolved.absolute : target).lexically_relative(resolved.root)) {
        if (is_git_directory(ancestor))
            return fail(refuse("project " + shown
                               + " lies inside a git directory; name a project directory instead"));
        ancestor /= part;
    }
    return resolved;
}

Result<fs::path> project_directory_path(const fs::path& root, std::string_view project) {
    ZORVEL_TRY_ASSIGN(const auto resolved, resolve_project_directory(root, project));
    std::error_code ec;
    auto path = fs::canonical(resolved.absolute, ec);
    if (ec)
        return fail(ZorvelError::io(resolved.absolute, ec));
    return path;
}

Result<std::string> project_relative_path(const fs::path& root, std::string_view project) {
    ZORVEL_TRY_ASSIGN(const auto resolved, resolve_project_path(root, project));
    std::error_code ec;
    if (resolved.exists && fs::exists(resolved.absolute, ec)) {
        ZORVEL_TRY_ASSIGN(const auto path, project_directory_path(root, project));
        return relative_workspace_path(resolved.root, path);
    }
    // Not there (a dangling link counts as not there): the links on the way, all inside the
    // root, are followed as for a project that is.
    const auto path = fs::weakly_canonical(resolved.absolute, ec);
    if (ec)
        return fail(ZorvelError::io(resolved.absolute, ec));
    ZORVEL_TRY(refuse_reserved_target(path, resolved.root, project));
    return relative_workspace_path(resolved.root, path);
}

Result<void> refuse_linked_record_path(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path)
        parts.push_back(part);
    std::size_t at = parts.size();
    for (std::size_t i = parts.size(); i > 0; --i) {
        if (parts[i - 1] == ".zorvel") {
            at = i - 1;
            break;
        }
    }
    if (at == parts.size())
        return {};
    fs::path root;
    for (std::size_t i = 0; i < at; ++i)
        root /= parts[i];
    // The file itself is the reader's to judge; the folders on the way are judged here.
    std::string relative;
    for (std::size_t i = at; i + 1 < parts.size(); ++i) {
        if (!relative.empty())
            relative.push_back('/');
        relative += parts[i].native();
    }
    auto checked = resolve_under_root(root.empty() ? fs::path(".") : root, relative, PathUse::record);
    // A missing folder or root is the reader's own "not found"; only a link is refused here.
    if (!checked && checked.error().code() == RefusalCode::symbolic_link)
        return fail(checked.error());
    return {};
}

} // namespace zorvel::paths
