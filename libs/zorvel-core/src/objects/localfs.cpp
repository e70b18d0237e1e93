/*
 * Implements a multipart object store inside the workspace, where each bucket folder holds
 * uploaded parts, finished objects and temporary files. An upload stores checksummed parts,
 * completion joins them in order into one object and removes them, and the object can then be
 * inspected, deleted or restored to a workspace path. Calls that take a root canonicalize it and
 * sanitize the names they are given before building a path, and the tree helpers refuse symbolic
 * links among its parents. New content goes to a temporary file, is checked against the expected
 * digest, and only then takes its final name. Nothing is kept in memory between calls.
 */
#include "file_io_detail.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/objects/parts.hpp>
#include <zorvel/objects/restore_target.hpp>
#include <zorvel/objects/store.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace zorvel::objects {

namespace fs = std::filesystem;

namespace {

// Compares against ASCII ranges rather than using isalnum, so the result does not depend on the
// locale and each byte of a non-ASCII UTF-8 character is refused. A slash is refused too, which
// keeps an accepted name to one path level.
bool safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
           || c == '_' || c == '.';
}

bool safe_segment(std::string_view segment) {
    // The dot is a permitted character, so `.` and `..` would pass the loop below and must be
    // refused by name. Names such as `.cache` or `a..b` are still accepted.
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (const char c : segment)
        if (!safe_char(c))
            return false;
    return true;
}

std::string bucket_root(std::string_view bucket) {
    // The result is slash-separated text relative to the workspace root, with the bucket inserted
    // as given. Callers pass a bucket that has already been through sanitize_localfs_segment; a
    // raw one could add path levels.
    return ".zorvel/providers/localfs/" + std::string(bucket);
}

ZorvelError through_link(const fs::path& path) {
    return ZorvelError::invalid_command("localfs path `" + display_path(path)
                                        + "` goes through a symbolic link");
}

// Creates every directory of `relative` below the root, one level at a time, refusing
// links so that the provider tree never reaches outside the workspace.
Result<fs::path> make_tree_dirs(const fs::path& root, std::string_view relative) {
    ZORVEL_TRY_ASSIGN(const fs::path rel, path_from_slash(relative));
    fs::path current = root;
    // For root `/w` and relative `a/b`, this looks at `/w/a` and then `/w/a/b`. A parent is
    // therefore known to be a real directory before anything is created below it.
    for (const auto& part : rel) {
        current /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(current, ec);
        // A missing component may be reported through ec as well as through the status, so that
        // one code is let through to the creation step. Other errors, such as denied permission,
        // end the walk.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail(ZorvelError::io(current, ec));
        if (!fs::exists(status)) {
            // create_directory returns false without an error when the directory is already there,
            // as when another process made it after the status call. Only a set ec counts as a
            // failure.
            if (!fs::create_directory(current, ec) && ec)
                return fail(ZorvelError::io(current, ec));
            continue;
        }
        if (fs::is_symlink(status))
            return fail(through_link(current));
        if (!fs::is_directory(status))
            return fail(ZorvelError::invalid_command("localfs path `" + display_path(current)
                                                     + "` is not a directory"));
    }
    return current;
}

// Checks that no existing parent of a tree file is a link. Returns the absolute path.
Result<fs::path> tree_file(const fs::path& root, std::string_view relative) {
    ZORVEL_TRY_ASSIGN(const fs::path rel, path_from_slash(relative));
    fs::path current = root;
    // Only the parents are examined: for `a/b/3.part` these are `a` and `a/b`. The last component
    // may itself be a link, so callers have to look at it with symlink_status or open it with
    // O_NOFOLLOW. The walk stops at the first missing parent, since nothing can exist below it.
    for (const auto& part : rel.parent_path()) {
        current /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(current, ec);
        if (!fs::exists(status))
            break;
        if (fs::is_symlink(status))
            return fail(through_link(current));
    }
    return root / rel;
}

// What was found at a tree path without following a final link. A link or a directory has `exists`
// true and `regular` false, which lets callers tell "nothing there" from "something there that
// must not be used as an object".
struct TreeEntry {
    fs::path path;
    bool exists = false;
    bool regular = false;
};

Result<TreeEntry> look_at_tree_file(const fs::path& root, std::string_view relative) {
    ZORVEL_TRY_ASSIGN(fs::path path, tree_file(root, relative));
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // The statuses come from the lookup above, made before `path` is moved into the result. A
    // lookup that failed gives a status that counts as not existing.
    return TreeEntry{std::move(path), fs::exists(status), fs::is_regular_file(status)};
}

// Moves a finished temporary file to its final name. The caller still owns `tmp` when this fails
// and has to remove it.
Result<void> replace_localfs_file(const fs::path& tmp, const fs::path& destination) {
    std::error_code ec;
    const auto status = fs::symlink_status(destination, ec);
    if (fs::exists(status)) {
        // The status does not follow links, so a link at the destination is refused here instead
        // of being replaced. Directories are refused the same way.
        if (!fs::is_regular_file(status))
            return fail(ZorvelError::invalid_command(
                "localfs destination `" + display_path(destination) + "` is not a regular file"));
        fs::remove(destination, ec);
        if (ec)
            return fail(ZorvelError::io(destination, ec));
    }
    // A rename works only within one filesystem, which is why the callers create `tmp` in the
    // bucket's own tmp folder. The call resets ec, so a not-found code left by the status lookup
    // does not matter.
    fs::rename(tmp, destination, ec);
    if (ec)
        return fail(ZorvelError::io(destination, ec));
    return {};
}

Result<detail::UniqueFd> open_tree_file(const fs::path& path) {
    // O_NOFOLLOW makes the open fail if the last component is a link. It completes the check in
    // tree_file, which covers the parents only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(detail::errno_error(path));
    return detail::UniqueFd(fd);
}

struct Assembled {
    std::string sha256;
    std::uint64_t size = 0;
};

// Joins the parts into `tmp` in one pass, hashing each part and the whole object as the bytes go
// by. It can fail after writing some of the output, and the caller then removes `tmp`.
Result<Assembled> assemble_localfs_parts(const fs::path& root,
                                         const std::string& bucket,
                                         const std::string& upload_id,
                                         const std::vector<LocalfsPartReference>& parts,
                                         const fs::path& tmp,
                                         std::string_view expected_sha256,
                                         std::uint64_t expected_size) {
    // This open never creates the file, so `tmp` must exist already; any earlier content is
    // truncated.
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd out, detail::open_write_existing(tmp));
    std::vector<char> buffer(k_chunk_size);
    Sha256 whole;
    std::uint64_t total = 0;
    std::uint32_t index = 0;
    for (const auto& reference : parts) {
        ++index;
        ZORVEL_TRY(validate_part_number(reference.part_number));
        ZORVEL_TRY(validate_sha256(reference.sha256));
        // The index counts from 1, so parts 1, 2, 3 pass while 1, 3 fails at the second entry,
        // where index is 2. Duplicates and lists that start above 1 fail the same way, before the
        // part in question is opened.
        if (reference.part_number != index)
            return fail(ZorvelError::invalid_command(
                "localfs parts must be contiguous and ordered by part number"));
        // The part number was validated above because it becomes part of the file name here.
        ZORVEL_TRY_ASSIGN(
            const fs::path part_path,
            tree_file(root, localfs_part_path(bucket, upload_id, reference.part_number)));
        ZORVEL_TRY_ASSIGN(const detail::UniqueFd in, open_tree_file(part_path));
        Sha256 part;
        std::uint64_t count = 0;
        for (;;) {
            ZORVEL_TRY_ASSIGN(const std::size_t n,
                              detail::read_some(in.get(), buffer.data(), buffer.size(), part_path));
            // A read of 0 bytes is the end of the part. Shorter reads are normal, so only the n
            // bytes just read are written and hashed, not the whole buffer.
            if (n == 0)
                break;
            ZORVEL_TRY(detail::write_all(out.get(), buffer.data(), n, tmp));
            whole.update(std::string_view(buffer.data(), n));
            part.update(std::string_view(buffer.data(), n));
            count += n;
        }
        total += count;
        const std::string digest = part.finish_hex();
        // The stored part is compared with what the caller recorded for it, which catches a part
        // replaced or truncated since its upload. Checking here names the part at fault, which the
        // whole-object check below could not do.
        if (count != reference.size || digest != reference.sha256)
            return fail(ZorvelError::invalid_command(
                "localfs part " + std::to_string(reference.part_number) + " changed; expected "
                + std::to_string(reference.size) + " bytes/" + reference.sha256 + ", found "
                + std::to_string(count) + " bytes/" + digest));
    }
    // Flushing before returning means the data has been handed to disk before the caller renames
    // `tmp` to the object name. A failed fsync fails the completion while the parts are still in
    // place.
    ZORVEL_TRY(detail::sync_fd(out.get(), tmp));
    const std::string digest = whole.finish_hex();
    // Matching parts are not enough: the caller's expected digest may describe a different list.
    // If parts of 5 and 3 bytes are joined, total is 8 and must equal expected_size.
    if (total != expected_size || digest != expected_sha256)
        return fail(ZorvelError::invalid_command("localfs object checksum mismatch; expected "
                                                 + std::to_string(expected_size) + " bytes/"
                                                 + std::string(expected_sha256) + ", found "
                                                 + std::to_string(total) + " bytes/" + digest));
    return Assembled{digest, total};
}

// The folder of one upload session's parts, when it exists as a real directory.
Result<std::optional<fs::path>>
upload_folder(const fs::path& root, std::string_view bucket, std::string_view upload_id) {
    const std::string text = bucket_root(bucket) + "/multipart/" + std::string(upload_id);
    ZORVEL_TRY_ASSIGN(const TreeEntry entry, look_at_tree_file(root, text));
    std::error_code ec;
    // TreeEntry records only whether the entry is a regular file, so a second lookup asks for a
    // directory. A link to a directory does not count, and gives an empty optional just as a
    // missing folder does.
    if (!entry.exists || !fs::is_directory(fs::symlink_status(entry.path, ec)))
        return std::optional<fs::path>{};
    return std::optional<fs::path>{entry.path};
}

} // namespace

Result<bool> remove_localfs_upload_parts(const fs::path& root,
                                         std::string_view bucket_in,
                                         std::string_view upload_id_in) {
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const std::string bucket, sanitize_localfs_segment(bucket_in, "bucket"));
    ZORVEL_TRY_ASSIGN(const std::string upload_id,
                      sanitize_localfs_segment(upload_id_in, "upload_id"));
    ZORVEL_TRY_ASSIGN(const auto folder, upload_folder(canonical, bucket, upload_id));
    // Nothing to remove is a success reported as false, so the call can be repeated after an
    // earlier removal.
    if (!folder)
        return false;
    // remove_all deletes a link inside the folder, never what it points at.
    std::error_code ec;
    fs::remove_all(*folder, ec);
    if (ec)
        return fail(ZorvelError::io(*folder, ec));
    return true;
}

Result<std::vector<LocalfsUploadFolder>> list_localfs_upload_folders(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    std::vector<LocalfsUploadFolder> out;
    ZORVEL_TRY_ASSIGN(const TreeEntry base,
                      look_at_tree_file(canonical, ".zorvel/providers/localfs"));
    std::error_code ec;
    // A workspace that has never used this provider has no such folder, and gets an empty list
    // rather than an error.
    if (!base.exists || !fs::is_directory(fs::symlink_status(base.path, ec)))
        return out;
    for (const auto& bucket : fs::directory_iterator(base.path, ec)) {
        const std::string bucket_name = bucket.path().filename().string();
        // Names that sanitize_localfs_segment would refuse could not be passed back to the other
        // calls, so they are left out. The link test is needed as well as the directory test,
        // because is_directory follows links.
        if (!safe_segment(bucket_name) || bucket.is_symlink(ec) || !bucket.is_directory(ec))
            continue;
        const fs::path multipart = bucket.path() / "multipart";
        if (fs::is_symlink(fs::symlink_status(multipart, ec)) || !fs::is_directory(multipart, ec))
            continue;
        for (const auto& upload : fs::directory_iterator(multipart, ec)) {
            const std::string upload_name = upload.path().filename().string();
            if (safe_segment(upload_name) && !upload.is_symlink(ec) && upload.is_directory(ec))
                out.push_back(LocalfsUploadFolder{bucket_name, upload_name});
        }
    }
    // Directory iteration has no defined order, so the list is sorted by bucket and then by upload
    // id: (`a`, `2`) comes before (`b`, `1`).
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::tie(a.bucket, a.upload_id) < std::tie(b.bucket, b.upload_id);
    });
    return out;
}

// Turns a bucket or upload id from a caller into text that can stand as one path component. The
// trimmed copy is returned, and callers must build paths from that and not from their input.
Result<std::string> sanitize_localfs_segment(std::string_view value, std::string_view label) {
    const std::string_view trimmed = text::trim(value);
    // The limit of 128 bytes applies after trimming. An input of only blanks becomes empty and is
    // refused by safe_segment.
    if (trimmed.size() > 128 || !safe_segment(trimmed))
        return fail(ZorvelError::invalid_command(
            "localfs " + std::string(label)
            + " may contain only letters, numbers, dash, underscore, and dot"));
    return std::string(trimmed);
}

Result<std::string> sanitize_localfs_object_key(std::string_view key) {
    const std::string normalized = normalize_slash_path(key);
    const auto refuse = [] {
        return fail(
            ZorvelError::invalid_command("localfs object key must be a relative safe path"));
    };
    // A leading slash is refused by itself; it would make the key look absolute.
    if (normalized.empty() || normalized.front() == '/')
        return refuse();
    // For `a/b.txt` the first round takes `a` and moves start to 2, and the second finds no slash,
    // takes `b.txt` and ends. An empty segment, from a doubled or trailing slash still present
    // after normalization, is refused, and so is `..`.
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = normalized.find('/', start);
        const std::string_view segment =
            std::string_view(normalized)
                .substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!safe_segment(segment))
            return refuse();
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return normalized;
}

// Bucket `b`, upload `u` and part 3 give `.zorvel/providers/localfs/b/multipart/u/parts/3.part`.
// Nothing is checked here, so the names must already be sanitized. Upload and completion both
// build part paths with this function, which keeps them in agreement.
std::string
localfs_part_path(std::string_view bucket, std::string_view upload_id, std::uint32_t part_number) {
    return bucket_root(bucket) + "/multipart/" + std::string(upload_id) + "/parts/"
           + std::to_string(part_number) + ".part";
}

// Slashes in the key become real folders below `objects`, so completion has to create the key's
// parent folders first.
std::string localfs_object_path(std::string_view bucket, std::string_view key) {
    return bucket_root(bucket) + "/objects/" + std::string(key);
}

// Copies one range of a workspace file into the upload's parts folder. Arguments are validated
// before any folder is made, and uploading the same part number again replaces the earlier part.
Result<LocalfsUploadedPart> upload_localfs_part(const fs::path& root,
                                                const LocalfsPartUpload& upload) {
    ZORVEL_TRY(validate_part_number(upload.part_number));
    ZORVEL_TRY(validate_sha256(upload.sha256));
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const std::string bucket, sanitize_localfs_segment(upload.bucket, "bucket"));
    ZORVEL_TRY_ASSIGN(const std::string upload_id,
                      sanitize_localfs_segment(upload.upload_id, "upload_id"));
    ZORVEL_TRY_ASSIGN(const fs::path source, safe_workspace_path(canonical, upload.path));
    const std::string part_text = localfs_part_path(bucket, upload_id, upload.part_number);
    // Cutting at the last slash leaves the folder: `.../u/parts/3.part` becomes `.../u/parts`.
    ZORVEL_TRY_ASSIGN(const fs::path part_dir,
                      make_tree_dirs(canonical, part_text.substr(0, part_text.rfind('/'))));
    ZORVEL_TRY_ASSIGN(const fs::path tmp_dir,
                      make_tree_dirs(canonical, bucket_root(bucket) + "/tmp"));
    ZORVEL_TRY_ASSIGN(const fs::path tmp, create_tmp_path(tmp_dir));
    // The digest is computed during the copy itself, so it describes the bytes that were copied
    // even if the source changes afterwards.
    const auto digest = copy_range_and_hash(source, tmp, upload.offset, upload.size);
    if (!digest) {
        detail::remove_quietly(tmp);
        return fail(digest.error());
    }
    // The temporary file is dropped before it gets a part name, so a mismatch leaves any earlier
    // part with this number untouched.
    if (*digest != upload.sha256) {
        detail::remove_quietly(tmp);
        return fail(ZorvelError::invalid_command(
            "localfs part " + std::to_string(upload.part_number) + " checksum mismatch; expected "
            + upload.sha256 + ", found " + *digest));
    }
    const fs::path part_path = part_dir / (std::to_string(upload.part_number) + ".part");
    if (const auto replaced = replace_localfs_file(tmp, part_path); !replaced) {
        detail::remove_quietly(tmp);
        return fail(replaced.error());
    }
    // The etag value includes its own double quotes, as an HTTP entity tag does. part_path is the
    // workspace-relative text, not the absolute path.
    return LocalfsUploadedPart{.part_path = part_text,
                               .etag = "\"localfs-" + *digest + "\"",
                               .sha256 = *digest,
                               .size = upload.size,
                               .part_number = upload.part_number};
}

Result<LocalfsCompletedObject>
complete_localfs_upload(const fs::path& root,
                        std::string_view bucket_in,
                        std::string_view upload_id_in,
                        std::string_view object_key,
                        const std::vector<LocalfsPartReference>& parts,
                        std::string_view expected_sha256,
                        std::uint64_t expected_size) {
    // Checks the inputs, then either recognizes an already finished object or assembles one, and
    // in both cases removes the parts last. A call interrupted at any step before that removal
    // still finds the parts on disk and can be repeated.
    ZORVEL_TRY(validate_sha256(expected_sha256));
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const std::string bucket, sanitize_localfs_segment(bucket_in, "bucket"));
    ZORVEL_TRY_ASSIGN(const std::string upload_id,
                      sanitize_localfs_segment(upload_id_in, "upload_id"));
    ZORVEL_TRY_ASSIGN(const std::string key, sanitize_localfs_object_key(object_key));
    if (parts.empty())
        return fail(ZorvelError::invalid_command("localfs upload has no completed parts"));
    const std::string object_text = localfs_object_path(bucket, key);
    // A completion cut short after the object was placed is finished again from the object
    // itself, since its parts may already be gone, all of them or only some (a kill while
    // they were being removed).
    ZORVEL_TRY_ASSIGN(const auto folder, upload_folder(canonical, bucket, upload_id));
    // Without an upload folder the loop ends at once. Otherwise it stops at the first part that is
    // not a regular file, so one missing part of three is enough to try the recovery below.
    bool every_part_present = folder.has_value();
    for (const auto& reference : parts) {
        if (!every_part_present)
            break;
        ZORVEL_TRY(validate_part_number(reference.part_number));
        ZORVEL_TRY_ASSIGN(
            const TreeEntry part,
            look_at_tree_file(canonical,
                              localfs_part_path(bucket, upload_id, reference.part_number)));
        every_part_present = part.regular;
    }
    if (!every_part_present) {
        ZORVEL_TRY_ASSIGN(const TreeEntry placed, look_at_tree_file(canonical, object_text));
        if (placed.regular) {
            ZORVEL_TRY_ASSIGN(const FileDigest digest, hash_file(placed.path));
            // Both size and digest must match before the existing object is taken as the result of
            // this upload. If they do not, control falls through to assembly, which fails at the
            // missing part and leaves the object as it was.
            if (digest.sha256 == expected_sha256 && digest.size == expected_size) {
                ZORVEL_TRY(remove_localfs_upload_parts(canonical, bucket, upload_id));
                return LocalfsCompletedObject{object_text, digest.sha256, digest.size};
            }
        }
    }
    ZORVEL_TRY_ASSIGN(const fs::path object_dir,
                      make_tree_dirs(canonical, object_text.substr(0, object_text.rfind('/'))));
    ZORVEL_TRY_ASSIGN(const fs::path tmp_dir,
                      make_tree_dirs(canonical, bucket_root(bucket) + "/tmp"));
    ZORVEL_TRY_ASSIGN(const fs::path tmp, create_tmp_path(tmp_dir));
    // Assembly works on the temporary file only, so a wrong part or checksum never touches an
    // object already stored under this key.
    const auto assembled = assemble_localfs_parts(
        canonical, bucket, upload_id, parts, tmp, expected_sha256, expected_size);
    if (!assembled) {
        detail::remove_quietly(tmp);
        return fail(assembled.error());
    }
    // The folder comes from make_tree_dirs, which refused links on the way, and only the last
    // component of the key is added to it.
    const fs::path object_path = object_dir / fs::path(object_text).filename();
    if (const auto replaced = replace_localfs_file(tmp, object_path); !replaced) {
        detail::remove_quietly(tmp);
        return fail(replaced.error());
    }
    // The object holds every byte now; its parts would only pile up.
    ZORVEL_TRY(remove_localfs_upload_parts(canonical, bucket, upload_id));
    return LocalfsCompletedObject{object_text, assembled->sha256, assembled->size};
}

Result<LocalfsObjectInspection>
inspect_localfs_object(const fs::path& root,
                       std::string_view bucket_in,
                       std::string_view object_key,
                       const std::optional<std::string>& expected_sha256,
                       const std::optional<std::uint64_t>& expected_size) {
    // Validated first, so a malformed digest is an error rather than a plain mismatch.
    if (expected_sha256)
        ZORVEL_TRY(validate_sha256(*expected_sha256));
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const std::string bucket, sanitize_localfs_segment(bucket_in, "bucket"));
    ZORVEL_TRY_ASSIGN(const std::string key, sanitize_localfs_object_key(object_key));
    const std::string object_text = localfs_object_path(bucket, key);
    ZORVEL_TRY_ASSIGN(const TreeEntry entry, look_at_tree_file(canonical, object_text));
    // A comparison is made only when both size and digest are given. With just one of them,
    // matches_expected is left unset by this function.
    const bool both = expected_sha256.has_value() && expected_size.has_value();
    LocalfsObjectInspection out{.object_path = object_text};
    // A missing object is a normal answer, not a failure, but it does count as a mismatch when
    // there was something to compare with.
    if (!entry.exists) {
        if (both)
            out.matches_expected = false;
        return out;
    }
    if (!entry.regular)
        return fail(ZorvelError::invalid_command("localfs object `" + object_text
                                                 + "` is not a regular file"));
    ZORVEL_TRY_ASSIGN(const FileDigest digest, hash_file(entry.path));
    out.exists = true;
    out.size = digest.size;
    out.sha256 = digest.sha256;
    if (both)
        out.matches_expected = *expected_sha256 == digest.sha256 && *expected_size == digest.size;
    return out;
}

Result<LocalfsObjectDeletion> delete_localfs_object(const fs::path& root,
                                                    std::string_view bucket_in,
                                                    std::string_view object_key) {
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const std::string bucket, sanitize_localfs_segment(bucket_in, "bucket"));
    ZORVEL_TRY_ASSIGN(const std::string key, sanitize_localfs_object_key(object_key));
    const std::string object_text = localfs_object_path(bucket, key);
    ZORVEL_TRY_ASSIGN(const TreeEntry entry, look_at_tree_file(canonical, object_text));
    // Deleting an object that is not there succeeds with `existed` false, which makes the call
    // repeatable.
    if (!entry.exists)
        return LocalfsObjectDeletion{object_text, false};
    // A key that names a folder, such as `a` when `a/b.txt` is stored, ends here, as does a link.
    if (!entry.regular)
        return fail(ZorvelError::invalid_command("localfs object `" + object_text
                                                 + "` is not a regular file"));
    std::error_code ec;
    fs::remove(entry.path, ec);
    if (ec)
        return fail(ZorvelError::io(entry.path, ec));
    return LocalfsObjectDeletion{object_text, true};
}

// Copies an object to a workspace path that must not exist yet. The target is checked before the
// object is looked at, and the copy is verified before the target name appears.
Result<LocalfsHydrationRestore> restore_localfs_object(const fs::path& root,
                                                       std::string_view bucket_in,
                                                       std::string_view object_key,
                                                       std::string_view target_path,
                                                       std::string_view expected_sha256,
                                                       std::uint64_t expected_size) {
    ZORVEL_TRY(validate_sha256(expected_sha256));
    ZORVEL_TRY_ASSIGN(const fs::path canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const std::string bucket, sanitize_localfs_segment(bucket_in, "bucket"));
    ZORVEL_TRY_ASSIGN(const std::string key, sanitize_localfs_object_key(object_key));
    const std::string target_text = normalize_slash_path(target_path);
    ZORVEL_TRY_ASSIGN(const fs::path relative, path_from_slash(target_text));
    if (relative.empty())
        return fail(ZorvelError::invalid_command("hydration target path must not be empty"));
    ZORVEL_TRY(reject_reserved_target(relative, target_text));
    ZORVEL_TRY_ASSIGN(const fs::path parent, ensure_safe_restore_parent(canonical, relative));
    const fs::path target = canonical / relative;
    // Refuses early, before any copying. It cannot rule out a file created later, which the link
    // call below handles.
    ZORVEL_TRY(refuse_existing_target(target, target_text));

    const std::string object_text = localfs_object_path(bucket, key);
    ZORVEL_TRY_ASSIGN(const fs::path object_path, tree_file(canonical, object_text));
    std::error_code ec;
    const auto status = fs::symlink_status(object_path, ec);
    // A missing object is an `Io` failure whether the lookup reports it through ec or only through
    // the status, hence the two checks.
    if (ec)
        return fail(ZorvelError::io(object_path, ec));
    if (!fs::exists(status))
        return fail(ZorvelError::io(object_path,
                                    std::make_error_code(std::errc::no_such_file_or_directory)));
    if (!fs::is_regular_file(status))
        return fail(ZorvelError::invalid_command("localfs object `" + object_text
                                                 + "` is not a regular file"));

    // The temporary file is made in the target's own folder because a hard link cannot cross
    // filesystems.
    ZORVEL_TRY_ASSIGN(const fs::path tmp, create_tmp_path(parent));
    const auto copied = copy_and_hash(object_path, tmp);
    if (!copied) {
        detail::remove_quietly(tmp);
        return fail(copied.error());
    }
    if (copied->size != expected_size || copied->sha256 != expected_sha256) {
        detail::remove_quietly(tmp);
        return fail(ZorvelError::invalid_command(
            "localfs object `" + object_text + "` changed; expected "
            + std::to_string(expected_size) + " bytes/" + std::string(expected_sha256) + ", found "
            + std::to_string(copied->size) + " bytes/" + copied->sha256));
    }
    // link fails with EEXIST when the name is taken, whereas rename would replace the file
    // silently. A target that appeared during the copy is therefore kept.
    if (::link(tmp.c_str(), target.c_str()) != 0) {
        // Saved at once, because the cleanup makes system calls of its own that can change errno.
        const int code = errno;
        detail::remove_quietly(tmp);
        if (code == EEXIST)
            return fail(ZorvelError::invalid_command("refusing to hydrate `" + target_text
                                                     + "` because it already exists"));
        return fail(detail::errno_error(target, code));
    }
    // The file has two names at this point; removing the temporary one leaves the content under
    // the target.
    fs::remove(tmp, ec);
    if (ec)
        return fail(ZorvelError::io(tmp, ec));
    return LocalfsHydrationRestore{.target_path = target_text,
                                   .bucket = bucket,
                                   .object_key = key,
                                   .object_path = object_text,
                                   .sha256 = copied->sha256,
                                   .size = copied->size};
}

namespace {

// These tables pair each JSON key with a struct member for the to_json functions below. The keys
// are separate strings, so renaming a member does not rename its key, and a new member needs an
// entry of its own.
constexpr auto k_localfs_uploaded_part_fields =
    std::tuple{fields::field("part_path", &LocalfsUploadedPart::part_path),
               fields::field("etag", &LocalfsUploadedPart::etag),
               fields::field("sha256", &LocalfsUploadedPart::sha256),
               fields::field("size", &LocalfsUploadedPart::size),
               fields::field("part_number", &LocalfsUploadedPart::part_number)};

constexpr auto k_localfs_completed_object_fields =
    std::tuple{fields::field("object_path", &LocalfsCompletedObject::object_path),
               fields::field("sha256", &LocalfsCompletedObject::sha256),
               fields::field("size", &LocalfsCompletedObject::size)};

constexpr auto k_localfs_object_inspection_fields =
    std::tuple{fields::field("object_path", &LocalfsObjectInspection::object_path),
               fields::field("exists", &LocalfsObjectInspection::exists),
               fields::field("size", &LocalfsObjectInspection::size),
               fields::field("sha256", &LocalfsObjectInspection::sha256),
               fields::field("matches_expected", &LocalfsObjectInspection::matches_expected)};

constexpr auto k_localfs_object_deletion_fields =
    std::tuple{fields::field("object_path", &LocalfsObjectDeletion::object_path),
               fields::field("existed", &LocalfsObjectDeletion::existed)};

constexpr auto k_localfs_hydration_restore_fields =
    std::tuple{fields::field("target_path", &LocalfsHydrationRestore::target_path),
               fields::field("bucket", &LocalfsHydrationRestore::bucket),
               fields::field("object_key", &LocalfsHydrationRestore::object_key),
               fields::field("object_path", &LocalfsHydrationRestore::object_path),
               fields::field("sha256", &LocalfsHydrationRestore::sha256),
               fields::field("size", &LocalfsHydrationRestore::size),
               fields::field("overwrote_existing", &LocalfsHydrationRestore::overwrote_existing),
               fields::disclosure_flags<LocalfsHydrationRestore>()};

} // namespace

json::OrderedJson to_json(const LocalfsUploadedPart& part) {
    return fields::write(part, k_localfs_uploaded_part_fields);
}

json::OrderedJson to_json(const LocalfsCompletedObject& object) {
    return fields::write(object, k_localfs_completed_object_fields);
}

json::OrderedJson to_json(const LocalfsObjectInspection& inspection) {
    return fields::write(inspection, k_localfs_object_inspection_fields);
}

json::OrderedJson to_json(const LocalfsObjectDeletion& deletion) {
    return fields::write(deletion, k_localfs_object_deletion_fields);
}

json::OrderedJson to_json(const LocalfsHydrationRestore& restore) {
    return fields::write(restore, k_localfs_hydration_restore_fields);
}

} // namespace zorvel::objects
