/*
 * Restores planned files under a workspace root from the local object store, using a lease for
 * each restore. A tree run collects the plans under a path, cuts them to a limit, judges each
 * target, and then either reports what would happen or creates a lease, restores the file and
 * consumes the lease. One file's failure is recorded in its entry and the run goes on. A separate
 * check recognises a file that already holds its planned content, and the field tables at the end
 * drive the JSON output.
 */
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vfs/local_hydration.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/provider.hpp>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::vfs {

namespace fs = std::filesystem;

namespace {

// A limit of 0 becomes 1 and one above the maximum becomes the maximum, so a caller cannot ask for
// an empty or unbounded run.
std::uint64_t normalize_limit(std::uint64_t limit) {
    return std::clamp<std::uint64_t>(limit, 1, k_local_hydration_limit_max);
}

// Spells the requested path for the report: slashes throughout, and `.` for an empty path. Nothing
// else is cleaned up, so `./a` stays as it is.
std::string hydration_report_path(std::string_view path) {
    if (path.empty())
        return ".";
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

struct Coordinates {
    std::string bucket;
    std::string object_key;
};

// The caller's bucket wins over the plan's, and `default` stands in when neither is given. The key
// falls back to the plan's path, so a plan for `a/b.bin` without either one is sought as `a/b.bin`
// in `default`.
Coordinates hydration_coordinates(const VfsHydrationPlan& plan,
                                  const LocalfsHydrationTreeOptions& options) {
    return Coordinates{.bucket = options.bucket ? *options.bucket : plan.bucket.value_or("default"),
                       .object_key = plan.object_key.value_or(plan.path)};
}

// Callers dereference both optionals after this check. It runs before a lease is created and again
// in `restore_under_lease`, which can also be called with a plan of the caller's own.
Result<void> require_digest_and_size(const VfsHydrationPlan& plan) {
    if (!plan.sha256)
        return fail(ZorvelError::invalid_command(
            plan.path + " hydration plan does not include a verified sha256"));
    if (!plan.size)
        return fail(
            ZorvelError::invalid_command(plan.path + " hydration plan does not include a size"));
    return {};
}

// Checks the plan before creating the lease, so a plan that could not be restored leaves no lease
// behind.
Result<LocalfsHydrationOne> hydrate_one(state::LocalState& state,
                                        const fs::path& root,
                                        const VfsHydrationPlan& plan,
                                        const LocalfsHydrationTreeOptions& options,
                                        const Coordinates& at) {
    ZORVEL_TRY(require_digest_and_size(plan));
    ZORVEL_TRY_ASSIGN(
        auto lease,
        state.create_vfs_hydration_lease(
            plan, options.requested_by, options.device_id, options.session, options.ttl_seconds));
    return restore_under_lease(state, root, plan, lease, at.bucket, at.object_key);
}

// Whether the file at `path` holds exactly `size` bytes with the digest `sha256`: opened
// without following a link or waiting on a special file, and hashed only when the size is
// right. A file that cannot be opened is not the plan's.
Result<bool>
holds_planned_content(const fs::path& path, std::uint64_t size, std::string_view sha256) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    // Closes the descriptor on each way out, including the early return when hashing fails.
    struct Closer {
        int fd;

        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};

    // Asks the open descriptor rather than the path, so the file measured here is the same one
    // that is hashed below, even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) != size)
        return false;
    ZORVEL_TRY_ASSIGN(const auto digest, sha256_fd_hex(fd, path.filename()));
    return digest == sha256;
}

} // namespace

// Finds the plan for an entry that is listed as hydrated and carries no plan of its own, and
// confirms it against the bytes on disk. An empty result means the file is not proven to match; an
// error means the index could not be loaded or the file could not be hashed.
Result<std::optional<VfsHydrationPlan>> already_hydrated_plan(const fs::path& root,
                                                              const VfsMaterializeReport& report) {
    if (report.hydration_plan || !report.entry || report.entry->is_dir
        || report.entry->state != HydrationState::hydrated)
        return std::optional<VfsHydrationPlan>{};
    ZORVEL_TRY_ASSIGN(const auto index, placeholder_index(root));
    const auto at = index->find(report.entry->path);
    if (!at)
        return std::optional<VfsHydrationPlan>{};
    auto plan = index->plan_at(*at);
    // Without both values there is nothing to compare the file with.
    if (!plan.sha256 || !plan.size)
        return std::optional<VfsHydrationPlan>{};
    // The same way in as a restore takes: no link on the way, nowhere the rules refuse.
    const auto target = paths::resolve_under_root(root, plan.path, paths::PathUse::incoming);
    if (!target || !target->exists)
        return std::optional<VfsHydrationPlan>{};
    ZORVEL_TRY_ASSIGN(const bool same,
                      holds_planned_content(target->absolute, *plan.size, *plan.sha256));
    if (!same)
        return std::optional<VfsHydrationPlan>{};
    return std::optional<VfsHydrationPlan>(std::move(plan));
}

// Restores the file first and consumes the lease second, so the lease is consumed with the path,
// digest and size of what was actually restored. The lease must already exist; the caller creates
// it.
Result<LocalfsHydrationOne> restore_under_lease(state::LocalState& state,
                                                const fs::path& root,
                                                const VfsHydrationPlan& plan,
                                                const state::StateVfsHydrationLease& lease,
                                                std::string_view bucket,
                                                std::string_view object_key) {
    ZORVEL_TRY(require_digest_and_size(plan));
    auto restored = objects::restore_localfs_object(
        root, bucket, object_key, plan.path, *plan.sha256, *plan.size);
    if (!restored) {
        // A lease whose restore failed is spent: nothing may reuse it later.
        static_cast<void>(state.revoke_vfs_hydration_lease(lease.id));
        return fail(std::move(restored).error());
    }
    LocalfsHydrationOne out{.lease = lease, .restored = std::move(*restored)};
    // Three outcomes are told apart below: an error from the state, an empty result when the lease
    // was no longer usable, and the updated lease, which replaces the one passed in.
    auto consumed = state.consume_vfs_hydration_lease({.id = lease.id,
                                                       .path = plan.path,
                                                       .provider = "localfs",
                                                       .object_path = out.restored.object_path,
                                                       .sha256 = out.restored.sha256,
                                                       .size = out.restored.size});
    // The file is written and verified by now: a lease that cannot be consumed is
    // reported beside the restore, never as a failed hydration.
    if (!consumed) {
        out.lease_error = consumed.error().message();
    } else if (!*consumed) {
        out.lease_error =
            plan.path + " hydration lease expired, was revoked, or was already consumed";
    } else {
        out.lease = std::move(**consumed);
    }
    return out;
}

Result<LocalfsHydrationTreeReport> hydrate_localfs_tree(
    const fs::path& root, std::string_view path, const LocalfsHydrationTreeOptions& options) {
    // A caller outside any request opens the database itself, once.
    std::optional<Result<state::LocalState>> opened;
    // Opens the database on the first call and keeps the outcome, failed or not, for later calls.
    // The returned pointer leads into `opened`, which outlives the inner run because that run ends
    // before this function returns.
    return hydrate_localfs_tree(root, path, options, [&]() -> Result<state::LocalState*> {
        if (!opened)
            opened.emplace(
                state::LocalState::open_at(state::maintenance::default_state_path(root)));
        if (!*opened)
            return fail(opened->error());
        // The first dereference reaches the Result inside the optional, the second the state
        // inside the Result.
        return &**opened;
    });
}

// Reports per-file failures in the entries and fails as a whole just when the plans cannot be
// collected or the state cannot be opened. `state_for_write` is called at most once, and not at
// all in a dry run.
Result<LocalfsHydrationTreeReport>
hydrate_localfs_tree(const fs::path& root,
                     std::string_view path,
                     const LocalfsHydrationTreeOptions& options,
                     const std::function<Result<state::LocalState*>()>& state_for_write) {
    const RealDirectoryProvider provider(root);
    ZORVEL_TRY_ASSIGN(auto plans, provider.hydration_plans_under(path));
    LocalfsHydrationTreeReport report;
    report.path = hydration_report_path(path);
    report.dry_run = options.dry_run;
    report.limit = normalize_limit(options.limit);
    // Counted before the cut, so the report can show what was left out: 5 candidates with a limit
    // of 2 give 2 planned entries and `truncated` set.
    report.candidate_count = plans.size();
    if (plans.size() > report.limit)
        plans.resize(report.limit);
    report.planned_count = plans.size();
    report.truncated = report.limit < report.candidate_count;

    // Each target is judged before anything is leased or created for it.
    auto refusal = [&](const VfsHydrationPlan& plan) {
        return placeholder_hydration_refusal(root, plan.path);
    };
    // Returns before the state is requested, so a dry run neither opens the database nor creates a
    // lease. It still applies the refusal check, so a target that would be refused shows as failed
    // here too.
    if (options.dry_run) {
        for (auto& plan : plans) {
            const auto at = hydration_coordinates(plan, options);
            auto refused = refusal(plan);
            if (refused)
                ++report.failed_count;
            // The order of the initializers matters: they are evaluated from top to bottom, so
            // `path` is copied before the plan is moved, and `action` tests `refused` before its
            // text is moved into `error`.
            report.entries.push_back(
                LocalfsHydrationTreeEntry{.path = plan.path,
                                          .action = refused ? "failed" : "would_hydrate",
                                          .plan = std::move(plan),
                                          .bucket = at.bucket,
                                          .object_key = at.object_key,
                                          .error = std::move(refused)});
        }
        return report;
    }

    ZORVEL_TRY_ASSIGN(auto* opened, state_for_write());
    auto& state = *opened;
    for (auto& plan : plans) {
        const auto at = hydration_coordinates(plan, options);
        LocalfsHydrationTreeEntry entry{
            .path = plan.path, .plan = plan, .bucket = at.bucket, .object_key = at.object_key};
        // A refused target is recorded and skipped before a lease exists for it, leaving nothing
        // to revoke.
        if (auto refused = refusal(plan)) {
            entry.action = "failed";
            entry.error = std::move(refused);
            ++report.failed_count;
            report.entries.push_back(std::move(entry));
            continue;
        }
        auto one = hydrate_one(state, root, plan, options, at);
        if (one) {
            entry.action = "hydrated";
            entry.lease = std::move(one->lease);
            entry.restored = std::move(one->restored);
            // A hydrated entry can still carry an error: the file was restored but its lease could
            // not be consumed. It counts as restored, so failures must be told by `action`, not by
            // the presence of `error`.
            entry.error = std::move(one->lease_error);
            ++report.restored_count;
        } else {
            entry.action = "failed";
            entry.error = one.error().message();
            ++report.failed_count;
        }
        report.entries.push_back(std::move(entry));
    }
    return report;
}

namespace {

constexpr auto k_localfs_hydration_tree_entry_fields = std::tuple{
    fields::field("path", &LocalfsHydrationTreeEntry::path),
    fields::field("action", &LocalfsHydrationTreeEntry::action),
    // The plan's writer lives beside the VFS, not beside its state type, so it is named here.
    fields::computed("plan",
                     [](const LocalfsHydrationTreeEntry& entry) { return to_json(entry.plan); }),
    fields::field("bucket", &LocalfsHydrationTreeEntry::bucket),
    fields::field("object_key", &LocalfsHydrationTreeEntry::object_key),
    fields::field("lease", &LocalfsHydrationTreeEntry::lease),
    fields::field("restored", &LocalfsHydrationTreeEntry::restored),
    fields::field("error", &LocalfsHydrationTreeEntry::error),
    fields::nothing_returned()};

// Entries are written through the same table as a single entry, so a field added there shows up in
// both outputs.
constexpr auto k_localfs_hydration_tree_report_fields = std::tuple{
    fields::field("path", &LocalfsHydrationTreeReport::path),
    fields::field("dry_run", &LocalfsHydrationTreeReport::dry_run),
    fields::field("limit", &LocalfsHydrationTreeReport::limit),
    fields::field("candidate_count", &LocalfsHydrationTreeReport::candidate_count),
    fields::field("planned_count", &LocalfsHydrationTreeReport::planned_count),
    fields::field("restored_count", &LocalfsHydrationTreeReport::restored_count),
    fields::field("failed_count", &LocalfsHydrationTreeReport::failed_count),
    fields::field("truncated", &LocalfsHydrationTreeReport::truncated),
    fields::nested(
        "entries", &LocalfsHydrationTreeReport::entries, k_localfs_hydration_tree_entry_fields),
    fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const LocalfsHydrationTreeEntry& entry) {
    return fields::write(entry, k_localfs_hydration_tree_entry_fields);
}

json::OrderedJson to_json(const LocalfsHydrationTreeReport& report) {
    return fields::write(report, k_localfs_hydration_tree_report_fields);
}

} // namespace zorvel::vfs
