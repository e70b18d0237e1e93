/*
 * Cleans up the entries of placeholder manifests and answers questions about the files they stand
 * for: their hydration plans, their paths, the folders they need and a summary. The normalizing
 * functions turn raw path, digest and provider text into one spelling or reject it. The queries
 * read the shared placeholder index for a root, and the summary can also be made from a plain set
 * of paths. Nothing is downloaded or written here.
 */
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <algorithm>
#include <system_error>

namespace zorvel::vfs {

namespace fs = std::filesystem;

namespace {

// Compares ASCII ranges directly, so the result doesn't depend on the locale and a negative char
// is simply not a digit.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Anything in a manifest's place is one: what cannot be read is never taken for none.
bool manifest_there(const fs::path& path) {
    return records::record_presence(path).presence != files::Presence::missing;
}

} // namespace

namespace detail {

// Works on the text alone and returns an empty string at the top level, which ends the caller's
// climb. "a/b/c.txt" gives "a/b", "a/./c.txt" gives "a", and both "c.txt" and "./c.txt" give "".
std::string placeholder_parent(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/')
        parent.remove_suffix(1);
    // Drops "." segments left at the end, since "a/." and "a" are one folder and would otherwise
    // be counted twice. The slashes before each one go too, so "a/./." also comes down to "a".
    while (parent.ends_with("/.") || parent == ".") {
        parent.remove_suffix(parent == "." ? 1 : 2);
        while (!parent.empty() && parent.back() == '/')
            parent.remove_suffix(1);
    }
    return std::string(parent);
}

} // namespace detail

std::string_view hydration_state_name(HydrationState state) {
    switch (state) {
    case HydrationState::virtual_:
        return "virtual";
    case HydrationState::skeleton:
        return "skeleton";
    case HydrationState::hydrated:
        return "hydrated";
    case HydrationState::warm:
        return "warm";
    case HydrationState::active:
        return "active";
    case HydrationState::dirty:
        return "dirty";
    case HydrationState::conflicted:
        return "conflicted";
    case HydrationState::evicted:
        return "evicted";
    case HydrationState::pointer:
        return "pointer";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state lacks a name.
    return "virtual";
}

std::optional<std::string> normalize_placeholder_path(std::string_view path) {
    // An entry holding a control character is no placeholder at all: what the system call
    // would see differs from what every check saw. Reserved folders are refused when the
    // entry is hydrated, so the refusal is reported.
    if (path.empty() || path.front() == '/' || path.front() == '\\'
        || text::has_control_character(path))
        return std::nullopt;
    // Looks for ".." as a whole segment, with either slash as separator: "a/../b" and "a\..\b" are
    // refused, while "a..b" passes. This must come before the cleaning below, so that a path that
    // climbs is refused and not quietly resolved.
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find_first_of("/\\", start), path.size());
        if (path.substr(start, end - start) == "..")
            return std::nullopt;
        start = end + 1;
    }
    // One spelling for every reader: `./c.txt`, `g//h.txt` and `a/./b.txt` name the
    // files the disk and every path argument name. What names the root is no file.
    std::string out = clean_virtual_path(path);
    if (out == ".")
        return std::nullopt;
    return out;
}

// nullopt means the path may be hydrated; otherwise the text says why not. The path is resolved as
// an incoming one, so the rules for that use decide.
std::optional<std::string> placeholder_hydration_refusal(const fs::path& root,
                                                         std::string_view path) {
    auto checked = paths::resolve_under_root(root, path, paths::PathUse::incoming);
    if (checked)
        return std::nullopt;
    return checked.error().message();
}

// The same check for a caller that already holds a resolver for the root, for instance to test
// many paths.
std::optional<std::string> placeholder_hydration_refusal(const paths::RootResolver& root,
                                                         std::string_view path) {
    auto checked = root.resolve(path, paths::PathUse::incoming);
    if (checked)
        return std::nullopt;
    return checked.error().message();
}

// Accepts exactly 64 hex digits and returns them in lower case, so equal digests compare equal as
// text. An absent digest and a malformed one both give nullopt, and the caller can't tell them
// apart.
std::optional<std::string> normalize_placeholder_sha256(const std::optional<std::string>& sha256) {
    if (!sha256 || sha256->size() != 64)
        return std::nullopt;
    std::string out = *sha256;
    for (auto& c : out) {
        if (!is_hex(c))
            return std::nullopt;
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// One character outside the allowed set replaces the whole name instead of being stripped: "my
// store" becomes "object_store", not "mystore". An accepted name keeps its case.
std::string normalize_object_placeholder_provider(std::string_view provider) {
    if (text::is_blank(provider))
        return "object_store";
    for (const char c : provider) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '.' || c == '_' || c == '-';
        if (!ok)
            return "object_store";
    }
    return std::string(provider);
}

Result<VfsHydrationPlanMap> cloud_snapshot_placeholder_hydration_plans(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(const auto index, placeholder_index(root));
    VfsHydrationPlanMap plans;
    for (std::size_t i = 0; i < index->size(); ++i)
        plans.emplace_hint(plans.end(), std::string(index->path_at(i)), index->plan_at(i));
    return plans;
}

Result<std::set<std::string>> cloud_snapshot_placeholder_paths(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(const auto index, placeholder_index(root));
    std::set<std::string> paths;
    // The end hint makes each insert cheap when paths arrive in ascending order. Another order
    // would only be slower, as the set still sorts and drops duplicates.
    for (std::size_t i = 0; i < index->size(); ++i)
        paths.emplace_hint(paths.end(), index->path_at(i));
    return paths;
}

// Collects every folder above the given files, without the root. For "a/b/c.txt", "a/b/d.txt" and
// "a/e.txt", the first adds "a/b" and "a", and the other two stop at once, leaving two folders.
// Stopping early is right only because each climb adds all the parents of what it inserts.
std::set<std::string> skeleton_dirs_for_placeholders(const std::set<std::string>& paths) {
    std::set<std::string> dirs;
    for (const auto& path : paths) {
        std::string parent = detail::placeholder_parent(path);
        while (!parent.empty()) {
            if (!dirs.insert(parent).second)
                break; // its own parents are in already
            parent = detail::placeholder_parent(parent);
        }
    }
    return dirs;
}

namespace {

// The snapshot manifest's path is shown if that manifest is there, even when both are. With
// neither there, the object manifest's path is still given, so readers must check manifest_exists
// first. That flag can be true with a count of zero.
CloudSnapshotPlaceholderSummary summary_of(const fs::path& root,
                                           std::uint64_t placeholder_count,
                                           std::uint64_t skeleton_dir_count) {
    const auto snapshot = cloud_snapshot_placeholder_manifest_path(root);
    const auto objects = cloud_object_placeholder_manifest_path(root);
    CloudSnapshotPlaceholderSummary out;
    const bool snapshot_exists = manifest_there(snapshot);
    out.manifest_exists = snapshot_exists || manifest_there(objects);
    out.manifest_path = display_path(snapshot_exists ? snapshot : objects);
    out.placeholder_count = placeholder_count;
    out.skeleton_dir_count = skeleton_dir_count;
    return out;
}

} // namespace

CloudSnapshotPlaceholderSummary
cloud_snapshot_placeholder_summary_for(const fs::path& root, const std::set<std::string>& paths) {
    return summary_of(root, paths.size(), skeleton_dirs_for_placeholders(paths).size());
}

// Takes the folder count from the index, so the set of folders isn't built again.
CloudSnapshotPlaceholderSummary
cloud_snapshot_placeholder_summary_for(const fs::path& root, const PlaceholderIndex& index) {
    return summary_of(root, index.size(), index.skeleton_dir_count());
}

Result<CloudSnapshotPlaceholderSummary> cloud_snapshot_placeholder_summary(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(const auto index, placeholder_index(root));
    return cloud_snapshot_placeholder_summary_for(root, *index);
}

namespace {

// The bucket and object key appear only for a plan that names them.
constexpr auto k_vfs_hydration_plan_fields =
    std::tuple{fields::field("path", &VfsHydrationPlan::path),
               fields::field("source", &VfsHydrationPlan::source),
               fields::field("provider", &VfsHydrationPlan::provider),
               fields::field("size", &VfsHydrationPlan::size),
               fields::field("sha256", &VfsHydrationPlan::sha256),
               fields::field_or_absent("bucket", &VfsHydrationPlan::bucket),
               fields::field_or_absent("object_key", &VfsHydrationPlan::object_key),
               fields::field("requires_download_lease", &VfsHydrationPlan::requires_download_lease),
               fields::field("materialize_downloads_content",
                             &VfsHydrationPlan::materialize_downloads_content),
               fields::disclosure_flags<VfsHydrationPlan>()};

} // namespace

// Bucket and object key are left out of the JSON when the plan has none, so readers must allow for
// the missing names.
json::OrderedJson to_json(const VfsHydrationPlan& plan) {
    return fields::write(plan, k_vfs_hydration_plan_fields);
}

} // namespace zorvel::vfs
