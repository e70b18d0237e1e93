/*
 * Answers stat, list and materialize requests for a workspace by laying the files on disk over the
 * entries announced in the placeholder index. A path from the caller is refused if it holds `..`,
 * resolved under the root, and turned back into a relative path with forward slashes, which is the
 * key into the index. What is on disk takes precedence, and the index fills the gaps with skeleton
 * entries that have no content yet. Materialize only looks, and attaches the hydration plan of a
 * skeleton file. The field tables at the end turn the results into JSON.
 */
#include "vfs/lfs_pointer_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/provider.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::vfs {

namespace fs = std::filesystem;

namespace {

struct Metadata {
    bool is_dir = false;
    std::uint64_t size = 0;
};

// A failed call gives no value whatever the reason, and `stat_with` then turns to the placeholder
// index.
std::optional<Metadata> metadata(const fs::path& path, bool follow_links) {
    struct stat st {};

    // With `follow_links` a link is described by its target, and a link without a target counts as
    // a failure; `lstat` describes the link itself.
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return std::nullopt;
    return Metadata{.is_dir = S_ISDIR(st.st_mode), .size = static_cast<std::uint64_t>(st.st_size)};
}

std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The root gives an empty prefix, which every path starts with. Any other folder gets a closing
// slash, so `docs` becomes `docs/` and does not match `docs2/a`.
std::string prefix_for(std::string_view relative) {
    return relative == "." ? std::string{} : std::string(relative) + "/";
}

// The text after a prefix with leading empty and "." components dropped, so "./a" under
// the root names `a`, never a child called ".".
std::string_view strip_dot_components(std::string_view rest) {
    // Each round drops at least one character, so the loop ends. `/./b/c` shrinks to `./b/c` and
    // then `b/c`. A name such as `.hidden` is left alone, and so is a "." component further inside
    // the path.
    for (;;) {
        if (rest.starts_with("/")) {
            rest.remove_prefix(1);
        } else if (rest == ".") {
            return {};
        } else if (rest.starts_with("./")) {
            rest.remove_prefix(2);
        } else {
            return rest;
        }
    }
}

// The skeleton entry of `relative`: an announced file, else a directory above announced
// paths, else nothing. What hydration would refuse is never shown: a folder it refuses
// refuses all below it, and a folder shows only while something below it could arrive.
std::optional<VfsEntry> placeholder_entry(const paths::RootResolver& root,
                                          std::string_view relative,
                                          const PlaceholderIndex& plans) {
    // The size stays empty here; `fill_skeleton_sizes` looks it up once the entries are chosen.
    const auto skeleton = [&](bool is_dir) {
        return VfsEntry{.path = std::string(relative),
                        .is_dir = is_dir,
                        .state = HydrationState::skeleton,
                        .size = std::nullopt};
    };
    // The root is never an announced file, so it goes straight to the search for something below
    // it. For other paths the refusal comes first, so a refused path is not shown even if the
    // index holds it.
    if (relative != ".") {
        if (placeholder_hydration_refusal(root, relative))
            return std::nullopt;
        if (plans.contains(relative))
            return skeleton(false);
    }
    // The index is sorted by path, so the keys under one folder form a single run that starts at
    // `lower_bound`. Among `a.txt`, `docs/x`, `docs/y` and `e`, the prefix `docs/` starts at
    // `docs/x` and the loop stops at `e`. One key that is not refused is enough to show the
    // folder.
    const std::string prefix = prefix_for(relative);
    for (auto at = plans.lower_bound(prefix);
         at < plans.size() && plans.path_at(at).starts_with(prefix);
         ++at)
        if (!placeholder_hydration_refusal(root, plans.path_at(at)))
            return skeleton(true);
    return std::nullopt;
}

// Touches only skeleton files that have no size yet; folders and entries in another state pass
// through unchanged. The lookup uses the entry's relative path as the key.
void fill_skeleton_sizes(std::vector<VfsEntry>& entries, const PlaceholderIndex& plans) {
    for (auto& entry : entries) {
        if (entry.state != HydrationState::skeleton || entry.is_dir || entry.size)
            continue;
        if (const auto at = plans.find(entry.path))
            entry.size = plans.size_at(*at);
    }
}

} // namespace

// A fixed answer that does not look at the disk. The `materialize` flags have to agree with
// `materialize` below, which reads entries and plans but writes nothing.
VfsProviderCapabilities RealDirectoryProvider::capabilities() const {
    return VfsProviderCapabilities{
        .provider = "real_directory",
        .mode = "real_directory",
        .can_stat = true,
        .can_list = true,
        .can_materialize = true,
        .materialize_changes_files = false,
        .materialize_downloads_content = false,
        .supports_cloud_snapshot_placeholders = true,
        .supports_native_placeholders = false,
        .supports_pin = false,
        .supports_evict = false,
        .supports_dehydrate = false,
        .supports_watch_events = false,
        .file_contents_returned = false,
        .secret_values_returned = false,
        .notes = {"Real-directory mode reports hydrated local files and skeleton cloud snapshot "
                  "placeholders without creating native placeholders.",
                  "materialize is metadata-only until object download leases and native adapters "
                  "are implemented."},
    };
}

namespace {

// A provider path on disk under the root resolved once.
Result<fs::path>
absolute_under(const paths::RootResolver& resolver, const fs::path& root, std::string_view path) {
    // `..` is refused whole here, never folded: a provider path names one entry.
    for (const auto& part : fs::path(path))
        if (part == "..")
            return fail(ZorvelError::path_outside_root(fs::path(path), root));
    // Every component is judged under the root, so no link leads a read out of it and
    // no read reaches `.git/` or the root `.zorvel/`.
    ZORVEL_TRY_ASSIGN(const auto resolved, resolver.resolve(path, paths::PathUse::local));
    // Joining an empty path would add a trailing slash, and with it an empty last component that
    // `relative_for_absolute` would meet.
    if (resolved.relative.empty())
        return root;
    return root / resolved.relative;
}

} // namespace

// `..` is checked before the root is opened, so such a path is reported as outside the root even
// when opening the root would fail.
Result<fs::path> RealDirectoryProvider::absolute(std::string_view path) const {
    for (const auto& part : fs::path(path))
        if (part == "..")
            return fail(ZorvelError::path_outside_root(fs::path(path), root_));
    ZORVEL_TRY_ASSIGN(const auto resolver, paths::RootResolver::open(root_));
    return absolute_under(resolver, root_, path);
}

// Compares whole components, not characters, so `/w2/a` does not count as inside `/w`. With the
// root `/w`, the path `/w/docs/a.txt` leaves `docs` and `a.txt`, which are joined to `docs/a.txt`.
// A path outside the root is returned whole, with forward slashes.
std::string RealDirectoryProvider::relative_for_absolute(const fs::path& path) const {
    auto r = root_.begin();
    auto p = path.begin();
    while (r != root_.end() && r->empty())
        ++r;
    bool inside = true;
    for (; r != root_.end(); ++r, ++p) {
        if (r->empty())
            continue;
        if (p == path.end() || *p != *r) {
            inside = false;
            break;
        }
    }
    std::string out;
    if (!inside) {
        out = slashes(display_path(path));
    } else {
        for (; p != path.end(); ++p) {
            if (!out.empty())
                out.push_back('/');
            out += display_path(*p);
        }
        return clean_virtual_path(out);
    }
    return out.empty() ? "." : out;
}

// `plans` is both input and output: an empty pointer is filled the first time the index is needed,
// and a caller that passes it again saves the second load. A path found on disk leaves it
// untouched.
Result<std::optional<VfsEntry>>
RealDirectoryProvider::stat_with(std::string_view path,
                                 std::shared_ptr<const PlaceholderIndex>& plans) const {
    for (const auto& part : fs::path(path))
        if (part == "..")
            return fail(ZorvelError::path_outside_root(fs::path(path), root_));
    ZORVEL_TRY_ASSIGN(const auto resolver, paths::RootResolver::open(root_));
    ZORVEL_TRY_ASSIGN(const auto abs, absolute_under(resolver, root_, path));
    const std::string relative = relative_for_absolute(abs);
    // Disk comes first, so an announced file that already exists is never shown as a skeleton.
    // Folders carry no size.
    if (const auto meta = metadata(abs, true)) {
        VfsEntry entry{.path = relative,
                       .is_dir = meta->is_dir,
                       .state = HydrationState::hydrated,
                       .size = meta->is_dir ? std::nullopt : std::optional(meta->size)};
        detail::mark_lfs_pointer(entry, abs);
        return std::optional<VfsEntry>{std::move(entry)};
    }
    // Reached only when nothing was found on disk, which keeps the index out of the common case.
    if (!plans) {
        ZORVEL_TRY_ASSIGN(auto read, placeholder_index(root_));
        plans = std::move(read);
    }
    auto entry = placeholder_entry(resolver, relative, *plans);
    // The size helper works on a list, so the single entry is wrapped in one and taken out again.
    if (entry && !entry->is_dir) {
        std::vector<VfsEntry> one{*entry};
        fill_skeleton_sizes(one, *plans);
        entry = std::move(one.front());
    }
    return entry;
}

// Starts with an empty index pointer and drops it afterwards, so no index is held between calls.
Result<std::optional<VfsEntry>> RealDirectoryProvider::stat(std::string_view path) const {
    std::shared_ptr<const PlaceholderIndex> plans;
    return stat_with(path, plans);
}

// The strict form of listing: either the whole folder or an error. Callers that can use a partial
// result take `list_as_far_as_time_allows`.
Result<std::vector<VfsEntry>> RealDirectoryProvider::list(std::string_view path) const {
    ZORVEL_TRY_ASSIGN(auto listing, list_as_far_as_time_allows(path));
    // A page is cut from the sorted whole, so a listing the budget cut short is refused
    // rather than shown as the folder.
    if (listing.cut)
        return fail(ZorvelError::io(*listing.cut));
    return std::move(listing.entries);
}

// Works in two passes over one map: first what is on disk, then the children the index announces
// and the disk lacks. `cut` is set only when the time budget ran out, and holds the reason.
Result<VfsListing> RealDirectoryProvider::list_as_far_as_time_allows(std::string_view path) const {
    for (const auto& part : fs::path(path))
        if (part == "..")
            return fail(ZorvelError::path_outside_root(fs::path(path), root_));
    // The root is checked once for the folder and every entry judged in it.
    ZORVEL_TRY_ASSIGN(const auto resolver, paths::RootResolver::open(root_));
    ZORVEL_TRY_ASSIGN(const auto abs, absolute_under(resolver, root_, path));
    const std::string relative = relative_for_absolute(abs);
    ZORVEL_TRY_ASSIGN(const auto index, placeholder_index(root_));
    const PlaceholderIndex& plans = *index;

    // The map orders entries by path, so the result comes out sorted without a separate step, and
    // it keeps a child from appearing twice.
    std::map<std::string, VfsEntry, std::less<>> entries;
    std::optional<std::string> cut;
    // The folder is opened once; each entry's state is one `fstatat` in it, never a walk
    // of the whole path again.
    const int folder = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success `fdopendir` takes over the descriptor and `closedir` will close it. On failure
    // the descriptor is still ours, hence the `close` in the branch below.
    DIR* listing = folder < 0 ? nullptr : ::fdopendir(folder);
    if (listing == nullptr) {
        // Saved first, because `close` may overwrite `errno`.
        const auto error = std::error_code(errno, std::generic_category());
        if (folder >= 0)
            ::close(folder);
        // A folder that is not on disk can still be listed if the index announces something below
        // it; the second pass then supplies all its children. Otherwise the error from opening it
        // stands.
        const auto own = placeholder_entry(resolver, relative, plans);
        if (!own || !own->is_dir)
            return fail(ZorvelError::io(abs, error));
    } else {
        // From here on the folder is closed on every way out, including the early returns in the
        // loop.
        const std::unique_ptr<DIR, int (*)(DIR*)> open_listing(listing, ::closedir);
        const int dir = ::dirfd(listing);
        const std::string shown_prefix = prefix_for(relative);
        for (;;) {
            // `readdir` returns null both at the end and on failure, and only `errno` tells them
            // apart. It must be cleared before each call, or a value left by an earlier call would
            // look like a failure.
            errno = 0;
            const dirent* item = ::readdir(listing);
            if (item == nullptr) {
                if (errno != 0)
                    return fail(
                        ZorvelError::io(abs, std::error_code(errno, std::generic_category())));
                break;
            }
            const std::string_view name_view(item->d_name);
            if (name_view == "." || name_view == "..")
                continue;
            // Asked once per entry, so a large folder can stop in the middle. What was read so far
            // is kept.
            if (budget::spent()) {
                cut = budget::spent_reason() + "; `" + relative + "` was not listed to its end";
                break;
            }
            struct stat st {};
            // A name that vanished between `readdir` and this call is skipped; any other failure
            // ends the listing, since an entry would be missing without notice. Links are not
            // followed.
            if (::fstatat(dir, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // gone since it was listed
                return fail(ZorvelError::io(abs / item->d_name,
                                            std::error_code(errno, std::generic_category())));
            }
            const bool is_dir = S_ISDIR(st.st_mode);
            // Keyed by the name's own bytes, shown escaped when they are not UTF-8: two
            // such names stay two entries.
            const std::string name(name_view);
            VfsEntry entry{.path = shown_prefix + text::escaped_name(name),
                           .is_dir = is_dir,
                           .state = HydrationState::hydrated,
                           .size = is_dir ? std::nullopt
                                          : std::optional(static_cast<std::uint64_t>(st.st_size))};
            detail::mark_lfs_pointer_at(entry, dir, item->d_name);
            entries.insert_or_assign(shown_prefix + name, std::move(entry));
        }
    }

    const std::string prefix = prefix_for(relative);
    // Starts at the first announced key below the folder. `++at` comes before the `continue`, so a
    // key with nothing left after its prefix cannot hold the loop in place.
    std::size_t at = plans.lower_bound(prefix);
    while (at < plans.size() && plans.path_at(at).starts_with(prefix)) {
        const std::string_view key = plans.path_at(at);
        const std::string_view raw = key.substr(prefix.size());
        const std::string_view rest = strip_dot_components(raw);
        ++at;
        if (rest.empty())
            continue;
        // Without a slash `find` gives `npos` and the whole rest is the name, so the key is a
        // direct child. With one, the part before it names a subfolder.
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        const std::string child =
            relative == "." ? std::string(name) : relative + "/" + std::string(name);
        if (!entries.contains(child)) // else a real entry, or an earlier key decided its kind
            if (auto entry = placeholder_entry(resolver, child, plans))
                entries.emplace(child, std::move(*entry));
        // Every later key below this folder names the same child: skip past them all.
        if (slash != std::string_view::npos && rest.size() == raw.size()) {
            // For the folder `docs` and the key `docs/img/a.png`, the prefix is 5 long and the
            // slash is at 3, so `past` is `docs/img0`, which sorts after everything under
            // `docs/img/`. The slash is counted in `rest`, so the jump is taken only if no dot
            // components were dropped. `max` keeps `at` from moving back.
            std::string past(key.substr(0, prefix.size() + slash));
            past.push_back('0'); // the byte after '/'
            at = std::max(at, plans.lower_bound(past));
        }
    }
    VfsListing out{.entries = {}, .cut = std::move(cut)};
    out.entries.reserve(entries.size());
    for (auto& [key, entry] : entries)
        out.entries.push_back(std::move(entry));
    // Done once at the end, because skeleton entries were made without a size.
    fill_skeleton_sizes(out.entries, plans);
    return out;
}

// Collects the plans for the path itself and for everything below it, leaving out those whose file
// has already arrived on disk.
Result<std::vector<VfsHydrationPlan>>
RealDirectoryProvider::hydration_plans_under(std::string_view path) const {
    ZORVEL_TRY_ASSIGN(const auto abs, absolute(path));
    const std::string relative = relative_for_absolute(abs);
    const std::string prefix = prefix_for(relative);
    ZORVEL_TRY_ASSIGN(const auto index, placeholder_index(root_));
    const PlaceholderIndex& plans = *index;
    std::vector<VfsHydrationPlan> out;
    auto take = [&](std::size_t at) -> Result<void> {
        // Still a placeholder only while nothing is on disk at its path. An entry the
        // path rules refuse stays a plan, so its hydration reports the refusal.
        const auto on_disk =
            paths::resolve_under_root(root_, plans.path_at(at), paths::PathUse::local);
        if (!on_disk || !on_disk->exists)
            out.push_back(plans.plan_at(at));
        return {};
    };
    // The prefix of `docs` is `docs/`, which does not match the key `docs`, so that one is looked
    // up separately. For the root the empty prefix already covers every key.
    if (relative != ".") {
        if (const auto exact = plans.find(relative))
            ZORVEL_TRY(take(*exact));
    }
    for (std::size_t at = plans.lower_bound(prefix);
         at < plans.size() && plans.path_at(at).starts_with(prefix);
         ++at)
        ZORVEL_TRY(take(at));
    // The plan of the path itself was added ahead of the rest, so the list is ordered by plan path
    // here. Plans with equal paths keep the order in which they were taken.
    std::stable_sort(
        out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

// Fetches nothing: it reads the state twice for `before` and `after`, reads the entry once more,
// and adds a plan if the file is still a skeleton. The states can differ only if the disk changed
// between the looks.
Result<VfsMaterializeReport> RealDirectoryProvider::materialize(std::string_view path) const {
    // The three looks read the disk each time; the manifests at most once for the call.
    std::shared_ptr<const PlaceholderIndex> plans;
    // No entry on disk or in the index is reported as `virtual_`, not as an error.
    auto state_of = [](const std::optional<VfsEntry>& entry) {
        return entry ? entry->state : HydrationState::virtual_;
    };
    VfsMaterializeReport report;
    ZORVEL_TRY_ASSIGN(const auto first, stat_with(path, plans));
    report.before = state_of(first);
    ZORVEL_TRY_ASSIGN(const auto second, stat_with(path, plans));
    report.after = state_of(second);
    ZORVEL_TRY_ASSIGN(report.entry, stat_with(path, plans));
    // The path as the caller gave it, with forward slashes only; `report.entry` carries the
    // resolved spelling.
    report.path = slashes(display_path(fs::path(path)));
    report.provider = "real_directory";
    // Only a skeleton file gets a plan; for a folder, `hydration_plans_under` gives the plans
    // below it.
    if (report.entry && report.entry->state == HydrationState::skeleton && !report.entry->is_dir) {
        // `stat_with` leaves the pointer empty when it finds the path on disk, so it cannot be
        // taken as loaded here.
        if (!plans) {
            ZORVEL_TRY_ASSIGN(auto read, placeholder_index(root_));
            plans = std::move(read);
        }
        // Looked up as the entry spells it: `./b.txt` names the plan of `b.txt`.
        if (const auto at = plans->find(report.entry->path))
            report.hydration_plan = plans->plan_at(*at);
    }
    return report;
}

namespace {

// `size` appears only for an entry whose size is known.
constexpr auto k_vfs_entry_fields =
    std::tuple{fields::field("path", &VfsEntry::path),
               fields::field("is_dir", &VfsEntry::is_dir),
               fields::computed("state",
                                [](const VfsEntry& entry) {
                                    return std::string(hydration_state_name(entry.state));
                                }),
               fields::field_or_absent("size", &VfsEntry::size)};

// States are written by name, not by their enum value. The nested entry uses the same table as
// `to_json` for a single entry, so a field added there shows up in both places.
constexpr auto k_vfs_materialize_report_fields =
    std::tuple{fields::field("path", &VfsMaterializeReport::path),
               fields::field("provider", &VfsMaterializeReport::provider),
               fields::computed("before",
                                [](const VfsMaterializeReport& report) {
                                    return std::string(hydration_state_name(report.before));
                                }),
               fields::computed("after",
                                [](const VfsMaterializeReport& report) {
                                    return std::string(hydration_state_name(report.after));
                                }),
               fields::nested("entry", &VfsMaterializeReport::entry, k_vfs_entry_fields),
               fields::computed("hydration_plan",
                                [](const VfsMaterializeReport& report) {
                                    return report.hydration_plan
                                               ? std::optional(to_json(*report.hydration_plan))
                                               : std::nullopt;
                                }),
               fields::disclosure_flags<VfsMaterializeReport>()};

// A capability added to the struct reaches the JSON only once it is listed here.
constexpr auto k_vfs_provider_capabilities_fields = std::tuple{
    fields::field("provider", &VfsProviderCapabilities::provider),
    fields::field("mode", &VfsProviderCapabilities::mode),
    fields::field("can_stat", &VfsProviderCapabilities::can_stat),
    fields::field("can_list", &VfsProviderCapabilities::can_list),
    fields::field("can_materialize", &VfsProviderCapabilities::can_materialize),
    fields::field("materialize_changes_files", &VfsProviderCapabilities::materialize_changes_files),
    fields::field("materialize_downloads_content",
                  &VfsProviderCapabilities::materialize_downloads_content),
    fields::field("supports_cloud_snapshot_placeholders",
                  &VfsProviderCapabilities::supports_cloud_snapshot_placeholders),
    fields::field("supports_native_placeholders",
                  &VfsProviderCapabilities::supports_native_placeholders),
    fields::field("supports_pin", &VfsProviderCapabilities::supports_pin),
    fields::field("supports_evict", &VfsProviderCapabilities::supports_evict),
    fields::field("supports_dehydrate", &VfsProviderCapabilities::supports_dehydrate),
    fields::field("supports_watch_events", &VfsProviderCapabilities::supports_watch_events),
    fields::disclosure_flags<VfsProviderCapabilities>(),
    fields::field("notes", &VfsProviderCapabilities::notes)};

} // namespace

json::OrderedJson to_json(const VfsEntry& entry) {
    return fields::write(entry, k_vfs_entry_fields);
}

// Starts from an explicit array, so an empty listing is still written as an array.
json::OrderedJson to_json(const std::vector<VfsEntry>& entries) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& entry : entries)
        out.push_back(to_json(entry));
    return out;
}

json::OrderedJson to_json(const VfsMaterializeReport& report) {
    return fields::write(report, k_vfs_materialize_report_fields);
}

json::OrderedJson to_json(const VfsProviderCapabilities& c) {
    return fields::write(c, k_vfs_provider_capabilities_fields);
}

} // namespace zorvel::vfs
