/*
 * Vets the place a file is to be restored to before anything is written there. Separate checks
 * refuse reserved names and control characters, parent directories that are links or no
 * directories, and a target that already exists. The parent walk can also create what is missing,
 * but it stops short of the last component, which is why the target needs a check of its own.
 */
#include <zorvel/objects/restore_target.hpp>
#include <zorvel/paths/names.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/text.hpp>

#include <string>

namespace zorvel::objects {

namespace fs = std::filesystem;

// `.git` is refused at any depth, `.zorvel` only as the first real component: `a/.git/x` and
// `.zorvel/x` fail, `a/.zorvel/x` passes. Names are compared after folding, so `.GIT` and `GIT~1`
// count as `.git`.
Result<void> reject_reserved_target(const fs::path& relative, std::string_view target_text) {
    if (text::has_control_character(relative.native()) || text::has_control_character(target_text))
        return fail(ZorvelError::invalid_command("refusing to hydrate a path that holds a NUL or "
                                                 "control character"));
    bool first = true;
    for (const auto& part : relative) {
        const std::string& name = part.native();
        const auto reserved = paths::reserved_name_of(name);
        if ((first && reserved == ".zorvel") || reserved == ".git")
            return fail(ZorvelError::invalid_command("refusing to hydrate `"
                                                     + std::string(target_text)
                                                     + "` inside a `.zorvel` or `.git` directory"));
        // A leading `.` does not use up the first place, so `./.zorvel/x` is refused like
        // `.zorvel/x`.
        if (!name.empty() && name != ".")
            first = false;
    }
    return {};
}

namespace {

Result<fs::path> walk_parents(const fs::path& root, const fs::path& relative, ParentWalk walk) {
    fs::path current = root;
    for (const auto& part : relative.parent_path()) {
        const std::string& name = part.native();
        if (name.empty() || name == ".")
            continue;
        // Appending a part with a root path would replace `current` instead of extending it, and
        // the walk would leave the root.
        if (name == ".." || part.has_root_path())
            return fail(ZorvelError::path_outside_root(relative, root));
        current /= part;
        std::error_code ec;
        // Looks at the entry itself, so a link is seen as a link and refused below, not followed.
        const auto status = fs::symlink_status(current, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail(ZorvelError::io(current, ec));
        if (!fs::exists(status)) {
            // Nothing can exist below a missing directory, so a check ends here and returns the
            // first path that is missing.
            if (walk == ParentWalk::check)
                return current;
            // A false result without an error means the directory is there by now, which is fine.
            if (!fs::create_directory(current, ec) && ec)
                return fail(ZorvelError::io(current, ec));
            continue;
        }
        if (fs::is_symlink(status))
            return fail(ZorvelError::invalid_command(
                "refusing to hydrate through symlinked directory `" + display_path(current) + "`"));
        if (!fs::is_directory(status))
            return fail(ZorvelError::invalid_command("hydration parent `" + display_path(current)
                                                     + "` is not a directory"));
    }
    return current;
}

} // namespace

// The first walk changes nothing on disk. The second looks at each component again while creating,
// so a link that appeared in between is noticed.
Result<fs::path>
ensure_safe_restore_parent(const fs::path& root, const fs::path& relative, ParentWalk walk) {
    ZORVEL_TRY_ASSIGN(auto reached, walk_parents(root, relative, ParentWalk::check));
    // Content from outside: the whole path is judged, the rules included, before any
    // directory is created for it.
    ZORVEL_TRY(paths::resolve_under_root(root, relative.generic_string(), paths::PathUse::incoming));
    if (walk == ParentWalk::check)
        return reached;
    return walk_parents(root, relative, ParentWalk::create);
}

Result<void> refuse_existing_target(const fs::path& target, std::string_view target_text) {
    std::error_code ec;
    // A link whose target is missing also counts as existing here, where following it would report
    // nothing there.
    const auto status = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(ZorvelError::io(target, ec));
    if (fs::exists(status))
        return fail(ZorvelError::invalid_command("refusing to hydrate `" + std::string(target_text)
                                                 + "` because it already exists"));
    return {};
}

} // namespace zorvel::objects
