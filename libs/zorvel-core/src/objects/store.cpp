/*
 * Stores workspace files by content under `.zorvel/objects`, where the sha256 of the bytes decides
 * the path. Staging opens the source one component at a time, copies it to a temporary file while
 * hashing it, and renames that file into place only if size and digest are the expected ones. An
 * object that is already stored is hashed again before it is reused. The root, path and digest
 * checks also serve the part planner, which expects the root to be resolved before any path is
 * checked against it.
 */
#include "file_io_detail.hpp"

#include <zorvel/objects/store.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::objects {

namespace {

std::string quoted(const fs::path& path) {
    return text::concat("`", display_path(path), "`");
}

// Takes an open descriptor so that staging copies from the very file it has checked; opening the
// path a second time could reach a different one.
Result<FileDigest> copy_and_hash_fd(int in, const fs::path& source, const fs::path& destination);

// Opens workspace content that leaves the machine. No component may be a link, the file
// itself included, and it must be a regular file: each step is opened below the last with
// O_NOFOLLOW, so a link swapped in after any check is refused too, and a FIFO is never
// waited on.
Result<detail::UniqueFd> open_outgoing_source(const fs::path& root, std::string_view relative) {
    ZORVEL_TRY_ASSIGN(const fs::path rel, path_from_slash(relative));
    std::vector<std::string> parts;
    for (const auto& part : rel)
        parts.push_back(part.string());
    // `path_from_slash` drops empty and `.` components, so `./` arrives here with no parts as
    // well.
    if (parts.empty())
        return fail(ZorvelError::invalid_command("object staging path must not be empty"));
    detail::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return fail(detail::errno_error(root));
    std::string through;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        through += (i == 0 ? "" : "/") + parts[i];
        // Each component before the last must be a directory. The last gets `O_NONBLOCK`, because
        // a read-only open of a FIFO would otherwise wait for a writer.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        detail::UniqueFd next(::openat(dir.get(), parts[i].c_str(), flags));
        if (!next.valid()) {
            // Saved at once, since the `fstatat` below may overwrite `errno`.
            const int code = errno;

            struct stat link {};

            // With `O_DIRECTORY` a refused link can report `ENOTDIR`, just as a plain file in the
            // middle of the path does, so the entry itself is examined to tell them apart. For
            // `a/b/c` where `b` is a link, the message names `a/b`.
            if ((code == ELOOP || code == ENOTDIR)
                && ::fstatat(dir.get(), parts[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(link.st_mode))
                return fail(
                    ZorvelError::invalid_command(text::concat("path `",
                                                              normalize_slash_path(relative),
                                                              "` goes through `",
                                                              through,
                                                              "`, which is a symbolic link"))
                        .with_code(RefusalCode::symbolic_link));
            return fail(detail::errno_error(root / through, code));
        }
        // The next `openat` starts from the component just opened. After the last turn `dir` holds
        // the file itself, despite its name.
        dir = std::move(next);
    }

    struct stat info {};

    // Asks the descriptor, not the path, so the file judged here is the one that will be read.
    if (::fstat(dir.get(), &info) != 0)
        return fail(detail::errno_error(root / rel));
    if (!S_ISREG(info.st_mode))
        return fail(
            ZorvelError::invalid_command(text::concat("`", relative, "` is not a regular file"))
                .with_code(RefusalCode::not_regular_file));
    // Non-blocking mode was wanted only for the open. Failing to clear it is ignored, as it makes
    // no practical difference when reading a regular file.
    const int flags = ::fcntl(dir.get(), F_GETFL);
    if (flags >= 0)
        (void)::fcntl(dir.get(), F_SETFL, flags & ~O_NONBLOCK);
    return dir;
}

} // namespace

bool is_sha256_text(std::string_view digest) {
    if (digest.size() != 64)
        return false;
    for (const char c : digest) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

Result<void> validate_sha256(std::string_view digest) {
    if (!is_sha256_text(digest))
        return fail(
            ZorvelError::invalid_command("object sha256 must be a 64-character hex digest"));
    return {};
}

// The first two digits name a subdirectory, which spreads the objects out: a digest that starts
// with `ab12` goes into `.zorvel/objects/sha256/ab/` under its full text. Validating first means
// that no separator or `..` can get into the path.
Result<std::string> object_path_for_sha256(std::string_view digest) {
    ZORVEL_TRY(validate_sha256(digest));
    return ".zorvel/objects/sha256/" + std::string(digest.substr(0, 2)) + "/" + std::string(digest);
}

// Resolves links in the root, which must exist. Later containment checks compare resolved paths,
// so they need the root in this form.
Result<fs::path> canonical_root(const fs::path& root) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (ec)
        return fail(ZorvelError::io(root, ec));
    if (!fs::is_directory(canonical, ec))
        return fail(ZorvelError::invalid_command("object staging root " + quoted(canonical)
                                                 + " is not a directory"));
    return canonical;
}

// Works on the text alone and does not touch the disk. `a//./b` becomes `a/b`, while `a/../b` is
// refused even though it would stay inside. Empty input gives an empty path, not an error, so a
// caller that needs a file must test for that.
Result<fs::path> path_from_slash(std::string_view text) {
    const fs::path given{std::string(text)};
    if (given.is_absolute())
        return fail(ZorvelError::path_outside_root(given, "."));
    fs::path out;
    for (const auto& part : given) {
        const std::string& name = part.native();
        if (name.empty() || name == ".")
            continue;
        if (name == ".." || name == "/")
            return fail(ZorvelError::path_outside_root(given, "."));
        out /= part;
    }
    return out;
}

// `root` must already be canonical. Links are followed here and the place they lead to is judged,
// so a link that stays inside the root is accepted; `open_outgoing_source` is stricter and refuses
// links below the root. The file has to exist, or resolving it fails.
Result<fs::path> safe_workspace_path(const fs::path& root, std::string_view relative) {
    ZORVEL_TRY_ASSIGN(const fs::path rel, path_from_slash(relative));
    if (rel.empty())
        return fail(ZorvelError::invalid_command("object staging path must not be empty"));
    std::error_code ec;
    const fs::path canonical = fs::canonical(root / rel, ec);
    if (ec)
        return fail(ZorvelError::io(root / rel, ec));
    if (!paths::is_inside(root, canonical))
        return fail(ZorvelError::path_outside_root(canonical, root));
    return canonical;
}

// Changes separators only; `..` and repeated slashes stay, so the result is fit for messages and
// records but is not a checked path.
std::string normalize_slash_path(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

Result<fs::path> create_tmp_path(const fs::path& directory) {
    return files::create_temporary_file(directory);
}

Result<FileDigest> copy_and_hash(const fs::path& source, const fs::path& destination) {
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd in, detail::open_read(source));
    return copy_and_hash_fd(in.get(), source, destination);
}

namespace {

// Reads to the end of the input without knowing the expected size, so a source that has grown
// shows up as a larger count instead of being cut off unnoticed.
Result<FileDigest>
copy_and_hash_fd(int in_fd, const fs::path& source, const fs::path& destination) {
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd out, detail::open_write_existing(destination));
    ZORVEL_TRY(detail::keep_source_mode(in_fd, out.get(), destination));
    std::vector<char> buffer(k_chunk_size);
    Sha256 hasher;
    std::uint64_t count = 0;
    std::uint64_t writeback = 0;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const std::size_t n,
                          detail::read_some(in_fd, buffer.data(), buffer.size(), source));
        if (n == 0)
            break;
        hasher.update(std::string_view(buffer.data(), n));
        ZORVEL_TRY(detail::write_all(out.get(), buffer.data(), n, destination));
        count += n;
        detail::start_writeback(out.get(), count, writeback);
    }
    // Has to succeed before a digest is returned. Staging renames the file next, and a name that
    // survived a crash without its data would be a bad object.
    ZORVEL_TRY(detail::sync_fd(out.get(), destination));
    return FileDigest{hasher.finish_hex(), count};
}

} // namespace

// Holds one chunk in memory at a time, whatever the file size, and reports the number of bytes it
// actually read.
Result<FileDigest> hash_file(const fs::path& path) {
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd in, detail::open_read(path));
    std::vector<char> buffer(k_chunk_size);
    Sha256 hasher;
    std::uint64_t count = 0;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const std::size_t n,
                          detail::read_some(in.get(), buffer.data(), buffer.size(), path));
        if (n == 0)
            break;
        hasher.update(std::string_view(buffer.data(), n));
        count += n;
    }
    return FileDigest{hasher.finish_hex(), count};
}

Result<void>
verify_file(const fs::path& path, std::string_view expected_sha256, std::uint64_t expected_size) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return fail(ZorvelError::io(path, ec));
    // The size is compared first because it is cheap; a mismatch saves reading and hashing the
    // whole file.
    if (size != expected_size)
        return fail(ZorvelError::invalid_command("staged object " + quoted(path) + " has size "
                                                 + std::to_string(size) + ", expected "
                                                 + std::to_string(expected_size)));
    ZORVEL_TRY_ASSIGN(const FileDigest digest, hash_file(path));
    if (digest.sha256 != expected_sha256)
        return fail(ZorvelError::invalid_command("staged object " + quoted(path) + " has sha256 "
                                                 + digest.sha256 + ", expected "
                                                 + std::string(expected_sha256)));
    return {};
}

// The source is opened and checked before the store is consulted, so a forbidden path is refused
// even if its object is already stored. When a good object is found, the source's content is not
// read: success then means that the store holds the digest, not that the workspace file still
// matches it.
Result<ObjectStageResult> stage_workspace_file(const fs::path& root,
                                               std::string_view relative_path,
                                               std::string_view expected_sha256,
                                               std::uint64_t expected_size) {
    ZORVEL_TRY(validate_sha256(expected_sha256));
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd source,
                      open_outgoing_source(canonical, relative_path));
    std::error_code ec;
    ZORVEL_TRY_ASSIGN(const std::string object_text, object_path_for_sha256(expected_sha256));
    ZORVEL_TRY_ASSIGN(const fs::path object_rel, path_from_slash(object_text));
    const fs::path object_path = canonical / object_rel;
    // `already_present` starts as true because both early returns need it; only the path that
    // renames a new copy into place clears it.
    ObjectStageResult result{.path = normalize_slash_path(relative_path),
                             .sha256 = std::string(expected_sha256),
                             .object_path = object_text,
                             .size = expected_size,
                             .already_present = true};

    // An error while looking counts as absent, so staging carries on and a lasting problem
    // surfaces in a later step.
    const auto present = [&object_path] {
        std::error_code status_ec;
        const auto status = fs::status(object_path, status_ec);
        return !status_ec && fs::exists(status);
    };
    // A stored object that fails verification is staged again from the source and
    // replaced, so one corrupt object never blocks its digest for good.
    const auto stored_is_good = [&] {
        return present() && verify_file(object_path, expected_sha256, expected_size).has_value();
    };
    if (stored_is_good())
        return result;

    fs::create_directories(object_path.parent_path(), ec);
    if (ec)
        return fail(ZorvelError::io(object_path.parent_path(), ec));
    // Temporary files live inside the store's own tree, normally on the same file system as the
    // objects, which `rename` needs.
    const fs::path tmp_dir = canonical / ".zorvel" / "objects" / "tmp";
    fs::create_directories(tmp_dir, ec);
    if (ec)
        return fail(ZorvelError::io(tmp_dir, ec));
    ZORVEL_TRY_ASSIGN(const fs::path tmp, create_tmp_path(tmp_dir));
    const auto copied = copy_and_hash_fd(source.get(), canonical / std::string(relative_path), tmp);
    // The error is handled by hand because `ZORVEL_TRY_ASSIGN` would return without removing the
    // temporary file.
    if (!copied) {
        detail::remove_quietly(tmp);
        return fail(copied.error());
    }
    // Must come before the rename, or content could be stored under a digest that is not its own.
    // If 10 bytes were expected and the file has grown to 12, the copy is dropped and the message
    // reports both sizes.
    if (copied->size != expected_size || copied->sha256 != expected_sha256) {
        detail::remove_quietly(tmp);
        return fail(
            ZorvelError::invalid_command(text::concat("`",
                                                      relative_path,
                                                      "` changed since the snapshot; expected ",
                                                      std::to_string(expected_size),
                                                      " bytes/",
                                                      expected_sha256,
                                                      ", found ",
                                                      std::to_string(copied->size),
                                                      " bytes/",
                                                      copied->sha256))
                .with_code(RefusalCode::changed_since_snapshot));
    }
    // Another writer may have stored a good copy meanwhile; ours then goes away.
    if (stored_is_good()) {
        detail::remove_quietly(tmp);
        return result;
    }
    // Replaces a corrupt object of the same name in one step, so a reader finds either the old
    // file or the complete new one.
    fs::rename(tmp, object_path, ec);
    if (ec) {
        detail::remove_quietly(tmp);
        return fail(ZorvelError::io(object_path, ec));
    }
    result.already_present = false;
    return result;
}

// Both conditions count: refusals of other kinds carry codes too, so the code is tested together
// with the kind.
bool is_not_found(const ZorvelError& error) {
    return error.kind() == ErrorKind::Io && error.code() == RefusalCode::not_found;
}

namespace {

// The strings are the keys of the JSON that `to_json` writes, so renaming one changes the output
// for whoever reads it.
constexpr auto k_object_stage_result_fields =
    std::tuple{fields::field("path", &ObjectStageResult::path),
               fields::field("sha256", &ObjectStageResult::sha256),
               fields::field("object_path", &ObjectStageResult::object_path),
               fields::field("size", &ObjectStageResult::size),
               fields::field("already_present", &ObjectStageResult::already_present)};

} // namespace

json::OrderedJson to_json(const ObjectStageResult& result) {
    return fields::write(result, k_object_stage_result_fields);
}

} // namespace zorvel::objects
