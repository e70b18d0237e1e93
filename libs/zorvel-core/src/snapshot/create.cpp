/*
 * Takes a snapshot of a workspace, writing its entries, skipped files and stamps to spools.
 * spool_snapshot checks the root, loads its rules, walks the tree and closes the spools; the two
 * create_snapshot forms differ in where earlier stamps come from, and turn the result into a
 * report. The snapshot id and the content digest both depend on the order of entries, so a walk
 * that leaves path order goes through sort_entries before the digest is finished.
 */
#include "snapshot/spool_detail.hpp"
#include "snapshot/walk_detail.hpp"

#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/spool.hpp>
#include <zorvel/snapshot/store.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/folder_walk.hpp>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

namespace zorvel::snapshot {
namespace {

using detail::Digest;

// Entries that came out of path order (a folder turned into a file mid-walk) are sorted
// in memory, once, and the id and content digest taken again over the sorted list.
Result<void>
sort_entries(SpooledSnapshot& spooled, detail::SpoolFiles& files, detail::ContentDigest& content) {
    std::vector<SnapshotEntry> entries;
    ZORVEL_TRY(spooled.read_entries(0, [&](SnapshotEntry&& entry) {
        entries.push_back(std::move(entry));
        return true;
    }));
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path < b.path;
    });
    ZORVEL_TRY_ASSIGN(auto sorted, detail::RecordSpool::create());
    std::string record;
    // The digest already holds the entries in walk order, so that part starts over before they are
    // added again.
    content.restart_entries();
    for (const SnapshotEntry& entry : entries) {
        content.add_entry(entry);
        const auto digest = detail::digest_from_hex(entry.sha256).value_or(Digest{});
        detail::encode_entry(record, entry, digest);
        ZORVEL_TRY(sorted.append(record));
    }
    ZORVEL_TRY(sorted.finish());
    // The old spool is replaced once the new one is complete; an error before this point leaves it
    // as it was.
    files.entries = std::move(sorted);
    spooled.header.snapshot_id = build_snapshot_id(spooled.header.created_at, entries);
    return {};
}

} // namespace

namespace {

constexpr auto k_snapshot_entry_fields = std::tuple{
    fields::field("path", &SnapshotEntry::path),
    fields::field("size", &SnapshotEntry::size),
    fields::field("sha256", &SnapshotEntry::sha256),
    fields::computed(
        "decision",
        [](const SnapshotEntry& entry) { return rules::rule_decision_name(entry.decision); }),
    fields::field("modified_unix", &SnapshotEntry::modified_unix),
    // A pointer is not the file: said as the folder listing says it. A row stored before
    // the mark was recorded may be one: unknown, never "not a pointer".
    fields::computed_or_absent("state",
                               [](const SnapshotEntry& entry) -> std::optional<std::string> {
                                   // Checked first, because without the mark an empty `lfs_size`
                                   // says nothing. A recorded entry without that size gives none,
                                   // so an ordinary file has no `state` key.
                                   if (!entry.lfs_recorded)
                                       return "unknown";
                                   if (entry.lfs_size)
                                       return "pointer";
                                   return std::nullopt;
                               }),
    fields::computed_or_absent("lfs_size", [](const SnapshotEntry& entry) {
        return entry.lfs_recorded ? entry.lfs_size : std::nullopt;
    })};

} // namespace

json::OrderedJson to_json(const SnapshotEntry& entry) {
    return fields::write(entry, k_snapshot_entry_fields);
}

Result<fs::path> canonical_workspace_root(const fs::path& path) {
    std::error_code ec;
    // Resolves links and fails for a path that does not exist, so a workspace has one absolute
    // path however the caller wrote it.
    fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return fail(ZorvelError::io(path, ec));
    if (!fs::is_directory(canonical, ec))
        return fail(ZorvelError::invalid_command("snapshot root `" + display_path(canonical)
                                                 + "` is not a directory"));
    return canonical;
}

// The creation time goes in first, so equal contents taken at different times get different ids.
// Entries count in the order given; their decision and modified time do not enter.
std::string build_snapshot_id(std::int64_t created_at, const std::vector<SnapshotEntry>& entries) {
    Sha256 hash;
    hash.update(std::to_string(created_at));
    // The length is spelled out because a view of the bare literal would end at the nul and be
    // empty. A path cannot contain nul, so it keeps the fields apart: without it, path `a1` with
    // size 2 and path `a` with size 12 would feed the same bytes.
    const std::string_view nul("\0", 1);
    for (const SnapshotEntry& entry : entries) {
        hash.update(nul);
        hash.update(entry.path);
        hash.update(nul);
        hash.update(std::to_string(entry.size));
        hash.update(nul);
        hash.update(entry.sha256);
    }
    return hash.finish_hex();
}

// The first match supplies the reason; front() needs one, so an explanation without matches takes
// the default text.
SnapshotSkipped skipped_from_explanation(const rules::RuleExplanation& explanation) {
    return SnapshotSkipped{
        .path = explanation.path,
        .reason = explanation.matches.empty() ? std::string(k_default_skip_reason)
                                              : explanation.matches.front().reason,
        .decision = explanation.decision,
    };
}

std::optional<std::int64_t> unix_time(std::chrono::system_clock::time_point time) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // Tests the time itself because the cast rounds toward zero: half a second before the epoch
    // would come out as 0 and look like the epoch.
    if (time < std::chrono::system_clock::time_point{})
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

Result<SpooledSnapshot> spool_snapshot(const fs::path& root, StampSource& previous) {
    ZORVEL_TRY_ASSIGN(fs::path canonical, canonical_workspace_root(root));
    ZORVEL_TRY_ASSIGN(rules::ZorvelRules rules, rules::ZorvelRules::load(canonical));
    ZORVEL_TRY_ASSIGN(auto folders, files::FolderStack::open(canonical));
    ZORVEL_TRY_ASSIGN(auto entries, detail::RecordSpool::create());
    ZORVEL_TRY_ASSIGN(auto skipped, detail::RecordSpool::create());
    ZORVEL_TRY_ASSIGN(auto stamps, detail::RecordSpool::create());
    auto impl = std::make_shared<SpooledSnapshot::Impl>(
        SpooledSnapshot::Impl{.files = {.entries = std::move(entries),
                                        .skipped = std::move(skipped),
                                        .stamps = std::move(stamps)}});
    SpooledSnapshot out;
    bool out_of_order = false;
    detail::ContentDigest content;
    {
        ZORVEL_TRY_ASSIGN(
            auto walked,
            detail::walk_workspace(canonical, rules, previous, impl->files, std::move(folders)));
        out.header = std::move(walked.header);
        out_of_order = walked.out_of_order;
        out.stamps_changed = walked.stamps_changed;
        out.not_hashed_from = std::move(walked.not_hashed_from);
        content = std::move(walked.content);
    }
    ZORVEL_TRY(impl->files.entries.finish());
    ZORVEL_TRY(impl->files.skipped.finish());
    ZORVEL_TRY(impl->files.stamps.finish());
    // Set before sort_entries, which reads the entries through `out` and then replaces the spool
    // inside the same shared Impl, so `out` goes on to see the sorted one.
    out.impl = impl;
    if (out_of_order)
        ZORVEL_TRY(sort_entries(out, impl->files, content));
    // Taken last, because sort_entries may have restarted the entries in `content`.
    out.content_sha256 = content.finish_hex();
    return out;
}

Result<SnapshotReport> create_snapshot(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(fs::path canonical, canonical_workspace_root(root));
    // Stored stamps are looked up by the canonical path, so the root is resolved here although
    // spool_snapshot resolves it again.
    const auto stored = stored_stamps_at(canonical);
    ZORVEL_TRY_ASSIGN(const SpooledSnapshot spooled, spool_snapshot(canonical, *stored));
    return report_of(spooled);
}

Result<SnapshotReport> create_snapshot(const fs::path& root, const DigestCache& previous) {
    CacheStamps stamps(previous);
    ZORVEL_TRY_ASSIGN(const SpooledSnapshot spooled, spool_snapshot(root, stamps));
    return report_of(spooled);
}

} // namespace zorvel::snapshot
