/*
 * Walks a folder tree depth first on one thread, asks the rules about the entries it meets, and
 * hands the kept files in batches to a pool that reads them. Results are settled back on the
 * walking thread in the order the batches were handed out, so entries reach the spool in path
 * order however the workers finish. Workers write only into their own batch; digests, counters and
 * the record buffer belong to the walking thread. The walk must finish before the header, flags
 * and content digest are taken, since settling is what fills them.
 */
#include "snapshot/file_read_detail.hpp"
#include "snapshot/walk_detail.hpp"

#include <zorvel/git/repo_info.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

namespace zorvel::snapshot {

namespace {

using detail::Digest;
using detail::FileRead;
using detail::is_gone;
using detail::nanoseconds;
using detail::read_at;
using detail::ReadKind;

// One kept regular file, read by a worker.
struct FileItem {
    // Index into the batch's `folders`, not a descriptor.
    std::uint32_t folder = 0;
    // Kept as an offset because `names` may reallocate while the batch fills, which would leave a
    // pointer dangling.
    std::uint32_t name_offset = 0;
    std::string path;
    rules::RuleDecision decision = rules::RuleDecision::Synced;
    // The size the rules were asked with, when they hold size rules.
    std::optional<std::uint64_t> decided_size;
    // When false, the reader is given a null previous stamp and `previous` and `previous_digest`
    // carry nothing.
    bool has_previous = false;
    FileStamp previous{};
    Digest previous_digest{};
    FileRead read{};
};

// Files handed to a worker together, so the pool sees one job per batch, not per file.
struct Batch {
    // References held by the batch itself, so a worker can still use a folder after the walk has
    // left it.
    std::vector<files::FolderRef> folders;
    std::string names; // each name followed by a NUL
    std::vector<FileItem> items;
    // The hand-over flag: until it reads true with acquire ordering, `items` belongs to the
    // worker.
    std::atomic<bool> done{false};
    // Which archive members the rules call credential files.
    const secrets::CredentialName* credential_names = nullptr;

    // Runs on the walking thread once the batch is settled and before it is handed out again, so
    // no ordering is needed on the flag. Recycling keeps the vectors' storage for the next fill.
    void reset() {
        folders.clear();
        names.clear();
        items.clear();
        done.store(false, std::memory_order_relaxed);
    }

    void read_all() {
        for (FileItem& item : items)
            item.read = read_at(folders[item.folder]->fd(),
                                names.data() + item.name_offset,
                                item.has_previous ? &item.previous : nullptr,
                                item.previous_digest,
                                credential_names);
        // Release pairs with the acquire in drain() and settle_front(): a thread that sees true
        // also sees every `item.read` written above.
        done.store(true, std::memory_order_release);
        // The walking thread may already have settled the batch by now. The notify still reaches a
        // live object, because settled batches go to the free list and are not destroyed.
        done.notify_one();
    }
};

constexpr std::size_t k_batch_files = 64;
constexpr std::size_t k_batch_folders = 8;

// Batches in flight, bounded by the descriptors their folders hold.
std::size_t max_pending_batches() {
    struct rlimit limit {};

    // Stands in when the limit cannot be read or is unlimited.
    std::size_t descriptors = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // A quarter of the descriptors goes to batches: 1024 / 4 / 8 gives 32 batches, holding at most
    // 256 folder references. The floor of 2 keeps a worker busy while another batch fills, even
    // under a tiny limit; the cap of 64 is reached from 2048 descriptors up.
    return std::clamp<std::size_t>(descriptors / 4 / k_batch_folders, 2, 64);
}

// A name's place among its siblings: a folder sorts as its name followed by `/`, so the
// walk meets paths in the byte order of the whole path ("a-c" before "a/b").
bool sorts_before(std::string_view a, bool a_folder, std::string_view b, bool b_folder) {
    // Past its end a name yields -1, below any byte, so a prefix sorts first. The unsigned cast
    // puts bytes above 0x7F after ASCII, as a comparison of whole paths does.
    const auto at = [](std::string_view name, bool folder, std::size_t i) -> int {
        if (i < name.size())
            return static_cast<unsigned char>(name[i]);
        return i == name.size() && folder ? '/' : -1;
    };
    // One position past the longer name, so that a folder's implied slash is compared too. For
    // folder "a" against file "a.txt", position 1 compares '/' (0x2F) with '.' (0x2E), so the file
    // comes first; "a0" (0x30) comes after the folder.
    const std::size_t end = std::max(a.size(), b.size()) + 1;
    for (std::size_t i = 0; i < end; ++i) {
        const int x = at(a, a_folder, i);
        const int y = at(b, b_folder, i);
        if (x != y)
            return x < y;
    }
    // Equal entries are not before each other, as std::sort requires.
    return false;
}

bool keeps(rules::RuleDecision decision) {
    return decision == rules::RuleDecision::Synced || decision == rules::RuleDecision::Included;
}

// Lets the walk avoid a stat per regular file when no rule in the five lists looks at the size.
bool has_size_rules(const rules::ZorvelRules& rules) {
    for (const auto* list :
         {&rules.safety, &rules.local, &rules.include, &rules.ignore, &rules.builtin})
        for (const auto& rule : *list)
            if (rule.larger_than)
                return true;
    return false;
}

// Writes two lowercase characters per byte and no terminating NUL, so `out` needs room for twice
// the digest's size. Byte 0xA7 becomes "a7".
void hex_into(const Digest& digest, char* out) {
    static constexpr char k_digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = k_digits[digest[i] >> 4];
        out[2 * i + 1] = k_digits[digest[i] & 0x0F];
    }
}

// Good for one walk: call walk() once, then read the results. It keeps references to the root,
// rules, stamp source and spool, which must outlive it.
class Walker {
public:
    Walker(const fs::path& root,
           const rules::ZorvelRules& rules,
           StampSource& previous,
           detail::SpoolFiles& spool,
           files::FolderStack folders)
        : root_(root)
        , rules_(rules)
        , previous_(previous)
        , spool_(spool)
        , folders_(std::move(folders))
        , max_pending_(max_pending_batches())
        , has_include_rules_(!rules.include.empty())
        , has_size_rules_(has_size_rules(rules))
        , pool_(parallel::cpu_count()) {
        struct timespec now {};

        ::clock_gettime(CLOCK_REALTIME, &now);
        // A file whose times fall within a clock tick or two of the walk could still be
        // written without moving them: its stamp is not kept for reuse.
        settled_before_ns_ = nanoseconds(now) - 2'000'000'000;
        created_at_ = clock::unix_timestamp();
        // The creation time is hashed first, so two walks of the same files begun at different
        // timestamps get different ids.
        id_.update(std::to_string(created_at_));
    }

    // Uses an explicit stack of frames instead of recursion, so a deep tree does not deepen the
    // call stack. Only an unlistable root or a failed spool write ends the walk with an error;
    // trouble with a single entry becomes a skipped row.
    Result<void> walk() {
        frames_.emplace_back();
        if (const int err = list_into(frames_.back()); err != 0)
            return fail(ZorvelError::directory_walk(
                "IO error for operation on `.`: "
                + std::error_code(err, std::generic_category()).message()));
        frames_.back().restore = 0;
        while (!frames_.empty() && !failure_) {
            Frame& frame = frames_.back();
            if (frame.next == frame.order.size()) {
                // Cuts the path prefix back to the parent's, undoing what enter() appended.
                rel_.resize(frame.restore);
                frames_.pop_back();
                // The root's frame has no matching folders_.enter(), so there is nothing to leave
                // when it is popped.
                if (!frames_.empty())
                    folders_.leave();
                continue;
            }
            // The item is copied, and its name below, because visit() may push a frame. That can
            // reallocate `frames_` and leave `frame` dangling.
            const files::Listing::Item item = frame.listing.items[frame.order[frame.next++]];
            visit(std::string(frame.listing.name(item)), item.kind);
            // Settles what is already finished without blocking, which frees batches and folder
            // references while the walk goes on.
            drain(false);
        }
        // The last batch is usually part full and would otherwise never be read. Only after it is
        // handed out can the pool be waited for and the rest settled.
        submit();
        pool_.wait();
        drain(true);
        if (failure_)
            return fail(std::move(*failure_));
        // A kept stamp that no file of this walk matched is one fewer for the next.
        const auto unmatched = previous_.unmatched();
        // An unknown count is treated as a change, the cautious answer.
        if (!unmatched || *unmatched > 0)
            stamps_changed_ = true;
        if (failure_)
            return fail(std::move(*failure_));
        return {};
    }

    // The header and whether the entries came out of order (a folder replaced mid-walk).
    StateSnapshot header(const fs::path& canonical) {
        // finish_hex() takes the id as hashed so far, so this must come after walk() has settled
        // every file.
        return StateSnapshot{.snapshot_id = id_.finish_hex(),
                             .root = display_path(canonical),
                             .created_at = created_at_,
                             .file_count = file_count_,
                             .total_bytes = total_bytes_,
                             .skipped_count = skipped_count_};
    }

    [[nodiscard]] bool out_of_order() const { return out_of_order_; }

    [[nodiscard]] bool stamps_changed() const { return stamps_changed_; }

    // Path of the first file, in settling order, that the reader gave up on for lack of time;
    // empty when there was none.
    [[nodiscard]] const std::optional<std::string>& not_hashed_from() const {
        return not_hashed_from_;
    }

    // Moves the digest out, so call it once and after the walk.
    [[nodiscard]] detail::ContentDigest take_content() { return std::move(content_); }

private:
    // One folder being walked; the last frame matches the top of `folders_`.
    struct Frame {
        files::Listing listing;
        // Indices into `listing.items` in walk order; the listing itself is not rearranged.
        std::vector<std::uint32_t> order;
        std::size_t next = 0;
        // Length of `rel_` to return to when this folder is finished.
        std::size_t restore = 0;
    };

    // Lists the deepest open folder into `frame`, each entry's kind known (looked up when
    // the listing does not say), ordered for the walk. 0 or the errno.
    int list_into(Frame& frame) {
        const files::FolderRef& folder = folders_.top();
        // Reported as a vanished folder, so callers need no separate case.
        if (!folder)
            return ENOENT;
        if (const int err = files::list_folder(folder->fd(), frame.listing); err != 0)
            return err;
        for (auto& item : frame.listing.items) {
            if (item.kind != files::EntryKind::Unknown)
                continue;

            struct stat info {};

            const std::string name(frame.listing.name(item));
            // Links are not followed, so a link to a folder is not taken for a folder. If the
            // lookup fails the kind stays Unknown, and visit() looks again and records the reason.
            if (::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                item.kind = files::kind_of_mode(info.st_mode);
        }
        frame.order.resize(frame.listing.items.size());
        for (std::uint32_t i = 0; i < frame.order.size(); ++i)
            frame.order[i] = i;
        const auto& items = frame.listing.items;
        // The kinds must be settled before this sort, since a folder and a file of the same name
        // take different places.
        std::sort(frame.order.begin(), frame.order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return sorts_before(frame.listing.name(items[a]),
                                items[a].kind == files::EntryKind::Directory,
                                frame.listing.name(items[b]),
                                items[b].kind == files::EntryKind::Directory);
        });
        frame.next = 0;
        return 0;
    }

    // Decides one entry's fate: a skipped row, a place in a batch, or a new frame. A directory can
    // get both a row and a frame.
    void visit(const std::string& name, files::EntryKind kind) {
        std::string path = rel_ + name;
        // Paths are stored and compared as UTF-8 text: such a name is left out, alone,
        // shown escaped so that it never reads as another.
        if (!text::is_valid_utf8(name)) {
            // The rules are not asked, and a folder with such a name is not entered, so nothing
            // below it is listed.
            skip(path, k_non_utf8_name_reason, rules::RuleDecision::Ignored);
            return;
        }
        rules::RuleContext context = rules::RuleContext::default_context();
        if (kind == files::EntryKind::Unknown
            || (kind == files::EntryKind::RegularFile && has_size_rules_)) {
            // The listing did not say, or the rules decide on the size.
            struct stat info {};

            const files::FolderRef& folder = folders_.top();
            if (!folder || ::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // errno is saved before the rules are asked, as later calls may overwrite it.
                const int err = folder ? errno : ENOENT;
                const auto explained = rules_.explain_relative(path, context);
                if (is_gone(err))
                    skip(path, k_vanished_entry_reason, explained.decision);
                else
                    skip(path, unreadable_reason(err), explained.decision);
                return;
            }
            kind = files::kind_of_mode(info.st_mode);
            // Only regular files carry a size to the rules; a directory's st_size says nothing
            // about its contents.
            if (kind == files::EntryKind::RegularFile)
                context.file_size = static_cast<std::uint64_t>(info.st_size);
        }
        rules::RuleExplanation explanation = rules_.explain_relative(path, context);
        const rules::RuleDecision decision = explanation.decision;
        const bool kept = keeps(decision);
        switch (kind) {
        case files::EntryKind::Directory: {
            // With include rules, an included file may lie below an ignored directory; a
            // safety folder (`secrets/`) may hold source files, which go out.
            const bool walked = kept
                                || (decision == rules::RuleDecision::Ignored && has_include_rules_)
                                || rules::is_safety_folder_match(explanation);
            // A left-out directory gets its row even when it is walked below. `walked` is worked
            // out first because this call moves the explanation away.
            if (!kept)
                skip(std::move(explanation));
            if (walked)
                enter(name, path, decision, kept);
            return;
        }
        case files::EntryKind::RegularFile:
            if (!kept)
                skip(std::move(explanation));
            else
                queue_file(name, std::move(path), decision, context.file_size);
            return;
        // Neither a directory nor a regular file: it gets a row whatever the rules decided, and is
        // not opened.
        default:
            skip(path, k_special_entry_reason, decision);
            return;
        }
    }

    // Opens the folder, lists it and pushes its frame. Every return after a successful open calls
    // folders_.leave(), which keeps `folders_` and `frames_` in step; `rel_` changes only once
    // nothing can fail.
    void enter(const std::string& name,
               const std::string& path,
               rules::RuleDecision decision,
               bool kept) {
        // A folder the rules left out already has its row; one that fails to open only
        // loses itself.
        if (const int err = folders_.enter(name); err != 0) {
            if (kept)
                skip(path,
                     is_gone(err) || err == ELOOP ? std::string(k_vanished_entry_reason)
                                                  : unreadable_reason(err),
                     decision);
            return;
        }
        // Must follow the open, because the check looks for `.git` in the top folder.
        if (kept && is_worktree_here(path)) {
            skip(path, k_linked_worktree_reason, rules::RuleDecision::Ignored);
            folders_.leave();
            return;
        }
        frames_.emplace_back();
        Frame& frame = frames_.back();
        if (const int err = list_into(frame); err != 0) {
            frames_.pop_back();
            folders_.leave();
            // A folder removed between its open and its listing vanished, as one that
            // failed to open did.
            if (kept)
                skip(path,
                     is_gone(err) ? std::string(k_vanished_entry_reason) : unreadable_reason(err),
                     decision);
            return;
        }
        // With `rel_` at "src/", entering "src/lib" stores 4 and sets "src/lib/"; popping the
        // frame cuts it back to "src/".
        frame.restore = rel_.size();
        rel_ = path;
        rel_ += '/';
    }

    // Only a folder whose `.git` is a small regular file can be a linked worktree.
    bool is_worktree_here(const std::string& path) {
        // A single stat rules out most folders before the costlier look at the repository. An
        // ordinary checkout, where `.git` is a directory, stops here.
        const files::FolderRef& folder = folders_.top();

        struct stat info {};

        if (!folder || ::fstatat(folder->fd(), ".git", &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode))
            return false;
        return git::is_worktree_of_project_under(root_, root_ / path);
    }

    // Adds one kept file to the batch being filled; nothing is read until submit().
    void queue_file(const std::string& name,
                    std::string path,
                    rules::RuleDecision decision,
                    std::optional<std::uint64_t> decided_size) {
        const files::FolderRef& folder = folders_.top();
        if (!folder) {
            skip(path, k_vanished_entry_reason, decision);
            return;
        }
        // Hands the batch over before it would take a ninth folder. Only the last folder is
        // compared, so one returned to after a subfolder takes a new slot: files met in `a`,
        // `a/b`, then `a` use three.
        if (filling_ && filling_->folders.back() != folder
            && filling_->folders.size() == k_batch_folders)
            submit();
        if (!filling_) {
            // Takes a settled batch when there is one, so the number of batches stays near the
            // pending limit.
            if (free_.empty()) {
                filling_ = std::make_unique<Batch>();
            } else {
                filling_ = std::move(free_.back());
                free_.pop_back();
            }
        }
        Batch& batch = *filling_;
        batch.credential_names = &credential_names_;
        if (batch.folders.empty() || batch.folders.back() != folder)
            batch.folders.push_back(folder);
        FileItem& item = batch.items.emplace_back();
        item.folder = static_cast<std::uint32_t>(batch.folders.size() - 1);
        // Names lie end to end with their NULs: "a.c" at offset 0 puts the next name at 4.
        item.name_offset = static_cast<std::uint32_t>(batch.names.size());
        batch.names.append(name);
        batch.names.push_back('\0');
        item.decision = decision;
        item.decided_size = decided_size;
        // Copied into the item, so the worker never touches the stamp source.
        if (const KeptStamp* previous = previous_.find(path)) {
            item.has_previous = true;
            item.previous.size = previous->stamp.size;
            item.previous.mtime_ns = previous->stamp.mtime_ns;
            item.previous.ctime_ns = previous->stamp.ctime_ns;
            item.previous.inode = previous->stamp.inode;
            item.previous.device = previous->stamp.device;
            item.previous.lfs_size = previous->stamp.lfs_size;
            item.previous_digest = previous->digest;
        }
        // Moved last, since the stamp lookup above still needs it.
        item.path = std::move(path);
        if (batch.items.size() >= k_batch_files)
            submit();
    }

    // Does nothing when no file is queued, so it can be called freely at the end of the walk.
    void submit() {
        if (!filling_ || filling_->items.empty())
            return;
        // At the limit the walk blocks on the oldest batch. This bounds memory and open folders
        // when reading is slower than walking.
        while (pending_.size() >= max_pending_)
            settle_front(true);
        // The worker gets a plain pointer taken before ownership moves to `pending_`. It stays
        // valid because a batch leaves that queue only after it is done.
        Batch* batch = filling_.get();
        pending_.push_back(std::move(filling_));
        pool_.submit([batch] { batch->read_all(); });
    }

    // Settles finished batches in the order they were handed out; with `wait`, every one.
    void drain(bool wait) {
        // Stops at the first unfinished batch even if later ones are ready; skipping ahead would
        // break the path order of the entries.
        while (!pending_.empty()
               && (wait || pending_.front()->done.load(std::memory_order_acquire)))
            settle_front(true);
    }

    void settle_front(bool wait) {
        Batch& batch = *pending_.front();
        if (wait)
            batch.done.wait(false, std::memory_order_acquire);
        // What a reader left out goes to its own stream of the content digest.
        skips_from_ = detail::ContentDigest::Skips::read;
        for (FileItem& item : batch.items)
            settle(item);
        // Restored for the skips that visit() and enter() record between batches.
        skips_from_ = detail::ContentDigest::Skips::walk;
        std::unique_ptr<Batch> done = std::move(pending_.front());
        pending_.pop_front();
        done->reset();
        free_.push_back(std::move(done));
    }

    // Turns one read result into records. The checks run in order: unusable read, size rules,
    // credential content; a file that passes all three gets an entry and is counted.
    void settle(FileItem& item) {
        const FileRead& read = item.read;
        if (read.kind != ReadKind::Hashed && read.kind != ReadKind::Reused) {
            // A file that had a kept stamp and gets none now makes the stored stamps differ. The
            // same test recurs at the other exits below.
            stamps_changed_ = stamps_changed_ || item.has_previous;
            switch (read.kind) {
            case ReadKind::Vanished:
                skip(item.path, k_vanished_entry_reason, item.decision);
                break;
            case ReadKind::Unreadable:
                skip(item.path, unreadable_reason(read.error), item.decision);
                break;
            case ReadKind::OutOfTime:
                if (!not_hashed_from_)
                    not_hashed_from_ = item.path;
                skip(item.path, out_of_time_reason(item.path), item.decision);
                break;
            default:
                skip(item.path, k_special_entry_reason, item.decision);
                break;
            }
            return;
        }
        rules::RuleDecision decision = item.decision;
        // The file may have changed since its stat. With a rule for files larger than 1000 bytes,
        // one seen at 900 but hashed at 1200 is judged again and may be left out.
        if (has_size_rules_ && item.decided_size != read.stamp.size) {
            // A size rule decides on the size that was hashed.
            rules::RuleContext context = rules::RuleContext::default_context();
            context.file_size = read.stamp.size;
            auto again = rules_.explain_relative(item.path, context);
            if (!keeps(again.decision)) {
                stamps_changed_ = stamps_changed_ || item.has_previous;
                skip(std::move(again));
                return;
            }
            decision = again.decision;
        }
        // Applies to plainly synced files only; one that an include rule asked for by name stays
        // in whatever its content looks like.
        if (read.content != secrets::ContentSecret::none
            && decision == rules::RuleDecision::Synced) {
            // Its content marks it a credential: left out as the rules' one judgement says.
            rules::RuleContext context = rules::RuleContext::default_context();
            context.file_size = read.stamp.size;
            stamps_changed_ = stamps_changed_ || item.has_previous;
            skip(rules::judged_by_content(rules_.explain_relative(item.path, context),
                                          read.content));
            return;
        }
        // Both times must be older than the cut-off, as either one alone could have stood still.
        if (read.stamp.mtime_ns < settled_before_ns_ && read.stamp.ctime_ns < settled_before_ns_) {
            // A reused stamp is already stored and is only marked to keep; a freshly hashed file
            // puts a new one, which counts as a change.
            const bool kept = read.kind == ReadKind::Reused;
            stamps_changed_ = stamps_changed_ || !kept;
            detail::encode_stamp(record_,
                                 kept ? StampChange::Keep : StampChange::Put,
                                 item.path,
                                 read.stamp,
                                 read.digest);
            append(spool_.stamps);
        } else {
            // Too recent to trust, so no stamp is written and the next walk will find none to
            // reuse for this file.
            stamps_changed_ = stamps_changed_ || item.has_previous;
        }
        // std::string compares bytes as unsigned, the same order as sorts_before(). An equal path
        // counts as out of order too.
        if (!last_entry_.empty() && !(last_entry_ < item.path))
            out_of_order_ = true;
        last_entry_ = item.path;
        detail::encode_entry(record_,
                             item.path,
                             read.stamp.size,
                             read.digest,
                             decision,
                             read.modified_unix,
                             read.stamp.lfs_size);
        append(spool_.entries);
        // Two characters for each of 32 digest bytes, with no room for a NUL, hence the view with
        // an explicit length.
        char hex[64];
        hex_into(read.digest, hex);
        const std::string_view hex_text(hex, sizeof hex);
        // The length must be given, or the view would stop at the NUL and be empty.
        const std::string_view nul("\0", 1);
        // A path cannot contain a NUL, so the separators keep fields apart: without them path "a1"
        // with size 2 and path "a" with size 12 would hash the same.
        id_.update(nul);
        id_.update(item.path);
        id_.update(nul);
        id_.update(std::to_string(read.stamp.size));
        id_.update(nul);
        id_.update(hex_text);
        content_.add_entry(item.path,
                           read.stamp.size,
                           hex_text,
                           decision,
                           read.modified_unix,
                           read.stamp.lfs_size);
        ++file_count_;
        total_bytes_ += read.stamp.size;
    }

    // Reports the first match's reason, or a default when no rule matched.
    void skip(rules::RuleExplanation explanation) {
        skip(explanation.path,
             explanation.matches.empty() ? std::string(k_default_skip_reason)
                                         : std::move(explanation.matches.front().reason),
             explanation.decision);
    }

    // Every skipped row ends here, reaching the spool, the content digest and the count together.
    // The path is escaped for display, so it may differ from the name on disk.
    void skip(std::string_view path, std::string_view reason, rules::RuleDecision decision) {
        const SnapshotSkipped skipped{
            .path = text::escaped_name(path), .reason = std::string(reason), .decision = decision};
        detail::encode_skipped(record_, skipped);
        content_.add_skipped(skips_from_, skipped);
        append(spool_.skipped);
        ++skipped_count_;
    }

    // Keeps the first failure and drops later records, so callers need not check. The walk loop
    // sees the failure on its next pass.
    void append(detail::RecordSpool& spool) {
        if (failure_)
            return;
        if (auto appended = spool.append(record_); !appended)
            failure_ = std::move(appended.error());
    }

    const fs::path& root_;
    const rules::ZorvelRules& rules_;
    // Built from `rules_`, so it must stay declared after it: members are initialized in
    // declaration order.
    const secrets::CredentialName credential_names_ = rules::credential_name_test(rules_);
    StampSource& previous_;
    detail::SpoolFiles& spool_;
    files::FolderStack folders_;
    std::vector<Frame> frames_;
    // Path of the folder being walked, with a trailing slash; empty at the root.
    std::string rel_;
    std::size_t max_pending_;
    std::unique_ptr<Batch> filling_;
    std::deque<std::unique_ptr<Batch>> pending_;
    std::vector<std::unique_ptr<Batch>> free_;
    bool has_include_rules_;
    bool has_size_rules_;
    std::int64_t settled_before_ns_ = 0;
    std::int64_t created_at_ = 0;
    Sha256 id_;
    detail::ContentDigest content_;
    detail::ContentDigest::Skips skips_from_ = detail::ContentDigest::Skips::walk;
    // One buffer shared by all the encoders, so a record must be appended before the next is
    // encoded.
    std::string record_;
    std::string last_entry_;
    bool out_of_order_ = false;
    std::optional<std::string> not_hashed_from_;
    bool stamps_changed_ = false;
    std::uint64_t file_count_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t skipped_count_ = 0;
    std::optional<ZorvelError> failure_;
    // Last, so that its workers are gone before the batches they read.
    parallel::Pool pool_;
};

// Entries that came out of path order (a folder turned into a file mid-walk) are sorted
} // namespace

namespace detail {

// `folders` must arrive with the root on top, since the walk starts by listing that folder. On an
// error no outcome is returned, though records may already be in the spool.
Result<WalkOutcome> walk_workspace(const fs::path& root,
                                   const rules::ZorvelRules& rules,
                                   StampSource& previous,
                                   SpoolFiles& spool,
                                   files::FolderStack folders) {
    Walker walker(root, rules, previous, spool, std::move(folders));
    ZORVEL_TRY(walker.walk());
    return WalkOutcome{.header = walker.header(root),
                       .out_of_order = walker.out_of_order(),
                       .stamps_changed = walker.stamps_changed(),
                       .not_hashed_from = walker.not_hashed_from(),
                       .content = walker.take_content()};
}

} // namespace detail

} // namespace zorvel::snapshot
