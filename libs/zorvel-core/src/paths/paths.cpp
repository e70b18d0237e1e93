#include <zorvel/paths/paths.hpp>

#include <algorithm>
#include <system_error>

namespace zorvel::paths {
namespace {

// Symlink hops followed while resolving a path that does not fully exist.
constexpr int k_max_link_hops = 40;

// True when the entry itself exists; a dangling symlink exists.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

// The deepest existing entry on the way to `path` (canonical, links followed) and the
// missing names below it, nearest first.
struct Walk {
    fs::path ancestor;
    std::vector<fs::path> missing;
};

Result<Walk> walk_to_existing(const fs::path& path,
                              const fs::path& caller_path,
                              const fs::path& root,
                              int hops) {
    Walk walk;
    fs::path current = path;
    std::vector<fs::path> names; // found last first, i.e. bottom-up
    while (!entry_exists(current)) {
        const auto name = current.filename();
        const auto parent = current.parent_path();
        if (name.empty() || parent.empty() || parent == current)
            return fail(ZorvelError::path_outside_root(caller_path, root));
        names.push_back(name);
        current = parent;
    }
    std::error_code ec;
    auto canonical = fs::canonical(current, ec);
    if (ec) {
        std::error_code link_ec;
        if (!fs::is_symlink(fs::symlink_status(current, link_ec)) || link_ec)
            return fail(ZorvelError::io(current, ec));
        // A dangling link: resolve where it points, so nothing is created through it
        // anywhere but at its real target.
        if (hops <= 0)
            return fail(ZorvelError::io(
                current, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
        const auto target = fs::read_symlink(current, link_ec);
        if (link_ec)
            return fail(ZorvelError::io(current, link_ec));
        fs::path absolute_target = target;
        if (target.is_relative()) {
            const auto parent = fs::canonical(current.parent_path(), link_ec);
            if (link_ec)
                return fail(ZorvelError::io(current.parent_path(), link_ec));
            absolute_target = parent / target;
        }
        ZORVEL_TRY_ASSIGN(walk, walk_to_existing(absolute_target, caller_path, root, hops - 1));
    } else {
        walk.ancestor = std::move(canonical);
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        walk.missing.push_back(*it);
    return walk;
}

// `path` when absolute, else root / path.
fs::path candidate_path(const fs::path& root, const fs::path& path) {
    if (path.is_absolute())
        return path;
    return root / path;
}

// `PathOutsideRoot` (caller's path, root) when any component is `..`.
Result<void> reject_parent_components(const fs::path& root, const fs::path& path) {
    for (const auto& part : path) {
        if (part == "..")
            return fail(ZorvelError::path_outside_root(path, root));
    }
    return {};
}

// An absolute path inside the canonical root for an entry that may not exist yet.
// A dangling symlink counts as an existing entry, so nothing is created through it.
Result<fs::path> resolve_workspace_path_allow_missing(const fs::path& root, const fs::path& path) {
    ZORVEL_TRY_ASSIGN(const auto canonical_base, canonical_root(root));
    ZORVEL_TRY(reject_parent_components(canonical_base, path));
    const auto candidate = candidate_path(canonical_base, path);
    ZORVEL_TRY_ASSIGN(auto walk,
                      walk_to_existing(candidate, path, canonical_base, k_max_link_hops));
    if (!is_inside(canonical_base, walk.ancestor))
        return fail(ZorvelError::path_outside_root(path, canonical_base));
    fs::path result = walk.ancestor;
    for (const auto& name : walk.missing) {
        // Names below the deepest existing entry are not links, so `..` there (only
        // possible inside a link's target) is taken lexically.
        if (name == ".")
            continue;
        if (name == "..")
            result = result.parent_path();
        else
            result /= name;
    }
    if (!is_inside(canonical_base, result))
        return fail(ZorvelError::path_outside_root(path, canonical_base));
    return result;
}

} // namespace

fs::path raw_workspace_root(const fs::path& root) {
    if (root.is_absolute())
        return root;
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec)
        return root;
    return cwd / root;
}

Result<fs::path> canonical_root(const fs::path& root) {
    std::error_code ec;
    auto canonical = fs::canonical(root, ec);
    if (ec)
        return fail(ZorvelError::io(root, ec));
    return canonical;
}

bool is_inside(const fs::path& root, const fs::path& path) {
    const auto root_parts = components(root);
    const auto path_parts = components(path);
    if (path_parts.size() < root_parts.size())
        return false;
    return std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

std::string relative_workspace_path(const fs::path& root, const fs::path& path) {
    std::string text;
    if (is_inside(root, path)) {
        const auto skip = components(root).size();
        const auto parts = components(path);
        fs::path rest;
        for (std::size_t i = skip; i < parts.size(); ++i)
            rest /= parts[i];
        text = display_path(rest);
    } else {
        text = display_path(path);
    }
    return text;
}

Result<std::vector<fs::path>> workspace_lookup_candidates(const fs::path& root,
                                                          const fs::path& path) {
    std::vector<fs::path> forms;
    ZORVEL_TRY_ASSIGN(auto resolved, resolve_workspace_path_allow_missing(root, path));
    forms.push_back(std::move(resolved));
    auto joined = candidate_path(root, path);
    if (joined != forms.front())
        forms.push_back(std::move(joined));

    const auto count = forms.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto text = display_path(forms[i]);
        std::string stripped;
        if (text.starts_with("\\\\?\\UNC\\"))
            stripped = "\\\\" + text.substr(8);
        else if (text.starts_with("\\\\?\\"))
            stripped = text.substr(4);
        else
            continue;
        const bool seen = std::any_of(forms.begin(), forms.end(), [&](const fs::path& form) {
            return display_path(form) == stripped;
        });
        if (!seen)
            forms.emplace_back(stripped);
    }
    return forms;
}

} // namespace zorvel::paths
