/*
 * Drives the object provider that keeps its data in the workspace: parts are uploaded from a
 * source file, joined into an object, then inspected, restored to a target path and deleted. Each
 * upload returns the digest and size that the completion call needs, and an object must be
 * completed before it can be restored. All of this state lives below .zorvel/providers/localfs, in
 * one folder per bucket that holds the multipart parts, the finished objects and a tmp folder. The
 * failure tests look at that tree and at the target afterwards, to see that a refused call left
 * nothing behind.
 */
#include <zorvel/objects/localfs.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zorvel::objects {
namespace {

namespace fs = std::filesystem;

TEST(LocalfsNames, sanitize_buckets_upload_ids_and_keys) {
    // Blanks around the name are trimmed before the check; a blank inside it is refused below.
    EXPECT_EQ(sanitize_localfs_segment("  my-bucket_1.x ", "bucket").value(), "my-bucket_1.x");
    EXPECT_TRUE(sanitize_localfs_segment(std::string(128, 'b'), "bucket").has_value());
    // 129 is one more than the longest accepted length. The one-dot and two-dot names use only
    // permitted characters, but as path segments they would mean the folder itself and its parent,
    // so they need a rule of their own.
    for (const std::string& bad : {std::string(129, 'b'),
                                   std::string("a/b"),
                                   std::string("a b"),
                                   std::string(""),
                                   std::string("."),
                                   std::string("..")}) {
        const auto refused = sanitize_localfs_segment(bad, "bucket");
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().text(),
                  "localfs bucket may contain only letters, numbers, dash, underscore, and dot");
    }
    // The second argument is only the label that appears in the message; the rule is the same for
    // both kinds of name.
    EXPECT_EQ(sanitize_localfs_segment("x y", "upload_id").error().text(),
              "localfs upload_id may contain only letters, numbers, dash, underscore, and dot");
    EXPECT_EQ(sanitize_localfs_object_key("docs\\a.txt").value(), "docs/a.txt");
    // Nothing is repaired: empty segments, dot segments, a leading or trailing slash and blanks
    // are refused, so that two spellings can't lead to one object. A backslash is the exception
    // and is turned into a slash first.
    for (const std::string bad : {"/a", "a//b", "a/", "a/./b", "a/../b", "a b", "a\tb", ""}) {
        const auto refused = sanitize_localfs_object_key(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().text(), "localfs object key must be a relative safe path");
    }
}

class Localfs : public ::testing::Test {
protected:
    void SetUp() override {
        // The halves differ in content and length, so parts that are swapped or read from the
        // wrong offset give a different digest.
        body = std::string(12, 'a') + std::string(8, 'b');
        workspace.write("src/file.bin", body);
    }

    // Takes the expected digest from the in-memory copy of the same range, while the provider
    // reads the file. The bucket is passed with blanks around it on purpose; later calls say bkt
    // and must reach the same folder. After a failure the test carries on with an empty part, so
    // the recorded failure is the first thing to read.
    LocalfsUploadedPart upload(std::uint32_t number, std::uint64_t offset, std::uint64_t size) {
        const auto part =
            upload_localfs_part(workspace.root(),
                                {.bucket = " bkt ",
                                 .upload_id = "up1",
                                 .path = "src/file.bin",
                                 .sha256 = sha256_hex(std::string_view(body).substr(offset, size)),
                                 .offset = offset,
                                 .size = size,
                                 .part_number = number});
        EXPECT_TRUE(part.has_value()) << part.error().message();
        return part.value_or(LocalfsUploadedPart{});
    }

    // Uploads both parts and returns their references in the order completion requires. It can be
    // called again at any time: an existing part is accepted once more, and an upload folder
    // removed by a completion is created anew.
    std::vector<LocalfsPartReference> two_parts() {
        const auto one = upload(1, 0, 12);
        const auto two = upload(2, 12, 8);
        return {{one.sha256, one.size, 1}, {two.sha256, two.size, 2}};
    }

    // With the error code overload a missing folder gives an empty range instead of an exception,
    // so 0 means either an empty tmp folder or none at all.
    std::size_t tmp_count() const {
        std::error_code ec;
        std::size_t n = 0;
        for (const auto& e :
             fs::directory_iterator(workspace.root() / ".zorvel/providers/localfs/bkt/tmp", ec)) {
            static_cast<void>(e);
            ++n;
        }
        return n;
    }

    zorvel::test::TempWorkspace workspace;
    std::string body;
};

TEST_F(Localfs, uploads_completes_inspects_restores_and_deletes) {
    const auto one = upload(1, 0, 12);
    EXPECT_EQ(one.part_path, ".zorvel/providers/localfs/bkt/multipart/up1/parts/1.part");
    EXPECT_EQ(one.etag, "\"localfs-" + sha256_hex(std::string(12, 'a')) + "\"");
    // 74 is two quotes, the eight characters of the prefix and 64 hex digits. The quotes belong to
    // the etag's value.
    EXPECT_EQ(one.etag.size(), 74U);
    // Sends part 1 a second time, which must be accepted like the first.
    const auto parts = two_parts();
    const auto completed = complete_localfs_upload(
        workspace.root(), "bkt", "up1", "docs\\f.bin", parts, sha256_hex(body), body.size());
    ASSERT_TRUE(completed.has_value()) << completed.error().message();
    EXPECT_EQ(completed->object_path, ".zorvel/providers/localfs/bkt/objects/docs/f.bin");
    // The same completion again, with the key now written with a slash. It must succeed because
    // both spellings name one object, which is already in place with the expected content.
    EXPECT_TRUE(
        complete_localfs_upload(
            workspace.root(), "bkt", "up1", "docs/f.bin", parts, sha256_hex(body), body.size())
            .has_value());
    EXPECT_EQ(tmp_count(), 0U);

    const auto inspected =
        inspect_localfs_object(workspace.root(), "bkt", "docs/f.bin", sha256_hex(body), body.size())
            .value();
    EXPECT_TRUE(inspected.exists);
    EXPECT_EQ(inspected.matches_expected, true);
    const auto missing =
        inspect_localfs_object(workspace.root(), "bkt", "nope", sha256_hex(body), 1).value();
    EXPECT_FALSE(missing.exists);
    // When both a digest and a size are expected, a missing object is a mismatch and not an error.
    EXPECT_EQ(missing.matches_expected, false);
    // With the size left out the comparison is incomplete, so the result is no answer at all
    // instead of false.
    EXPECT_EQ(
        inspect_localfs_object(workspace.root(), "bkt", "nope", sha256_hex(body), std::nullopt)
            .value()
            .matches_expected,
        std::nullopt);

    ::chmod((workspace.root() / completed->object_path).c_str(), 0640);
    // The parent folders out/a don't exist yet and are created by the restore. The mode set just
    // before gives other users no access, which the mode check further down relies on.
    const auto restored = restore_localfs_object(
        workspace.root(), "bkt", "docs/f.bin", "out\\a\\b.bin", sha256_hex(body), body.size());
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ(restored->target_path, "out/a/b.bin");
    EXPECT_FALSE(restored->overwrote_existing);
    // Compares the complete text, so a renamed, reordered or added key shows up here. The size of
    // 20 is the sum of the parts, 12 and 8.
    EXPECT_EQ(to_json(*restored).dump(),
              "{\"target_path\":\"out/a/b.bin\",\"bucket\":\"bkt\",\"object_key\":\"docs/"
              "f.bin\",\"object_path\":\""
                  + completed->object_path + "\",\"sha256\":\"" + sha256_hex(body)
                  + "\",\"size\":20,"
                    "\"overwrote_existing\":false,\"file_contents_returned\":false,\"secret_values_"
                    "returned\":false}");
    EXPECT_EQ(files::read_file(workspace.root() / "out/a/b.bin").value_or(""), body);

    // The struct keyword is needed because a function of the same name hides the type.
    struct stat info {};

    ::stat((workspace.root() / "out/a/b.bin").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0007, 0U); // never wider than the stored object
    // Exactly one entry in the target's folder means that no temporary file was left next to the
    // restored one.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(workspace.root() / "out/a"), fs::directory_iterator{}),
        1);

    // Deleting is repeatable: the second call succeeds as well and only reports that there was
    // nothing to remove.
    EXPECT_TRUE(delete_localfs_object(workspace.root(), "bkt", "docs/f.bin").value().existed);
    EXPECT_FALSE(delete_localfs_object(workspace.root(), "bkt", "docs/f.bin").value().existed);
}

// A completion killed after the object was placed, while its parts were being removed,
// leaves any subset of them behind: completing again finishes from the placed object.
TEST_F(Localfs, a_completion_cut_short_at_any_point_of_part_removal_completes_again) {
    // The folder of the whole upload, one level above the parts, which is why the names in the
    // table start with parts/.
    const fs::path parts_dir = workspace.root() / ".zorvel/providers/localfs/bkt/multipart/up1";
    struct Case {
        std::string name;
        std::vector<std::string> removed; // relative to the upload's folder
    };
    for (const auto& c : std::vector<Case>{{"the first part gone", {"parts/1.part"}},
                                           {"the last part gone", {"parts/2.part"}},
                                           {"every part gone, folders left", {"parts/1.part", "parts/2.part"}},
                                           {"the whole folder gone", {""}}}) {
        // The object from the previous round is still stored under the same key, so from the
        // second round on this first completion also meets an existing object.
        const auto parts = two_parts();
        ASSERT_TRUE(complete_localfs_upload(
                        workspace.root(), "bkt", "up1", "k", parts, sha256_hex(body), body.size())
                        .has_value());
        // Put the parts back as they were before removal began, then take some away.
        two_parts();
        // An empty name stands for the upload folder itself, since joining an empty name to a path
        // would add a trailing separator.
        for (const auto& gone : c.removed)
            fs::remove_all(gone.empty() ? parts_dir : parts_dir / gone);
        // The references taken before the removal are still right, because the parts were uploaded
        // again with the same content. A missing part can't be read, so success has to come from
        // the placed object.
        const auto again = complete_localfs_upload(
            workspace.root(), "bkt", "up1", "k", parts, sha256_hex(body), body.size());
        ASSERT_TRUE(again.has_value()) << c.name << ": " << again.error().message();
        EXPECT_EQ(again->sha256, sha256_hex(body)) << c.name;
        // Finishing includes the cleanup that was cut short: in the first case part 2 is still
        // there and must go too.
        EXPECT_FALSE(fs::exists(parts_dir)) << c.name << ": the leftover parts stay";
    }
    // A missing part with no placed object is still an error, never a success.
    const auto parts = two_parts();
    // Both sources are taken away in turn: first the object, then one of the parts, so there is
    // nothing left to finish from.
    ASSERT_TRUE(delete_localfs_object(workspace.root(), "bkt", "k").has_value());
    fs::remove(parts_dir / "parts/2.part");
    EXPECT_FALSE(complete_localfs_upload(
                     workspace.root(), "bkt", "up1", "k", parts, sha256_hex(body), body.size())
                     .has_value());
}

TEST_F(Localfs, completion_checks_order_and_every_part) {
    auto parts = two_parts();
    // Digest and size of the whole object stay correct in each call, so only the list of parts can
    // cause the refusal.
    const auto complete = [&](const std::vector<LocalfsPartReference>& list) {
        return complete_localfs_upload(
            workspace.root(), "bkt", "up1", "k", list, sha256_hex(body), body.size());
    };
    EXPECT_EQ(complete({}).error().text(), "localfs upload has no completed parts");
    EXPECT_EQ(complete({parts[1], parts[0]}).error().text(),
              "localfs parts must be contiguous and ordered by part number");
    auto gap = parts;
    // Numbers 1 and 3 are in rising order but leave a gap, so a check for order alone would accept
    // them.
    gap[1].part_number = 3;
    EXPECT_EQ(complete(gap).error().text(),
              "localfs parts must be contiguous and ordered by part number");
    // The replacement is also 8 bytes long, so the size still fits and only hashing the part again
    // can reveal the change.
    files::write_file_atomic(
        workspace.root() / ".zorvel/providers/localfs/bkt/multipart/up1/parts/2.part", "bbbbbbbc")
        .value();
    EXPECT_EQ(complete(parts).error().text(),
              "localfs part 2 changed; expected 8 bytes/" + parts[1].sha256 + ", found 8 bytes/"
                  + sha256_hex("bbbbbbbc"));
    EXPECT_EQ(tmp_count(), 0U);
    EXPECT_FALSE(fs::exists(workspace.root() / ".zorvel/providers/localfs/bkt/objects/k"));
    // No offset is given and one byte is asked for; the found digest shows that the file's first
    // byte was read.
    EXPECT_EQ(upload_localfs_part(workspace.root(),
                                  {.bucket = "bkt",
                                   .upload_id = "u",
                                   .path = "src/file.bin",
                                   .sha256 = sha256_hex("x"),
                                   .size = 1,
                                   .part_number = 1})
                  .error()
                  .text(),
              "localfs part 1 checksum mismatch; expected " + sha256_hex("x") + ", found "
                  + sha256_hex("a"));
    // The folder doesn't exist and the other fields are empty, yet the part number is what gets
    // reported: it is checked before the disk is touched.
    EXPECT_EQ(upload_localfs_part("/nonexistent", {.part_number = 0}).error().text(),
              "part number must be between 1 and 10000");
}

TEST_F(Localfs, restores_never_replace_and_never_pass_links) {
    const auto parts = two_parts();
    ASSERT_TRUE(complete_localfs_upload(
        workspace.root(), "bkt", "up1", "k", parts, sha256_hex(body), body.size()));
    const auto restore = [&](const std::string& target) {
        return restore_localfs_object(
            workspace.root(), "bkt", "k", target, sha256_hex(body), body.size());
    };
    workspace.write("exists.txt", "mine");
    fs::create_directories(workspace.root() / "dir");
    // The link points to nothing, so a check that follows links would call the target free. It has
    // to be refused like a file or folder.
    fs::create_symlink(workspace.root() / "gone", workspace.root() / "dangling");
    for (const std::string target : {"exists.txt", "dir", "dangling"})
        EXPECT_EQ(restore(target).error().text(),
                  "refusing to hydrate `" + target + "` because it already exists");
    EXPECT_EQ(files::read_file(workspace.root() / "exists.txt").value_or(""), "mine");
    // The link leads to a folder inside the workspace and is still refused: being a link is
    // enough, wherever it points.
    fs::create_symlink(workspace.root() / "dir", workspace.root() / "a");
    EXPECT_EQ(restore("a/b/c.txt").error().text(),
              "refusing to hydrate through symlinked directory `"
                  + (workspace.root() / "a").string() + "`");
    EXPECT_EQ(restore("exists.txt/c.txt").error().text(),
              "hydration parent `" + (workspace.root() / "exists.txt").string()
                  + "` is not a directory");
    EXPECT_EQ(restore("../x").error().kind(), ErrorKind::PathOutsideRoot);
    EXPECT_EQ(restore("").error().text(), "hydration target path must not be empty");
    EXPECT_THAT(restore(".zorvel/x").error().text(),
                ::testing::HasSubstr("inside a `.zorvel` or `.git` directory"));
    // The reserved folder names count at any depth, not just as the first segment.
    EXPECT_THAT(restore("p/.git/hooks/x").error().text(),
                ::testing::HasSubstr("inside a `.zorvel` or `.git` directory"));
    EXPECT_EQ(restore_localfs_object(
                  workspace.root(), "bkt", "k", "n.txt", sha256_hex("other"), body.size())
                  .error()
                  .text(),
              "localfs object `.zorvel/providers/localfs/bkt/objects/k` changed; expected 20 bytes/"
                  + sha256_hex("other") + ", found 20 bytes/" + sha256_hex(body));
    // A digest that doesn't match must not leave the target behind, neither whole nor in part.
    EXPECT_FALSE(fs::exists(workspace.root() / "n.txt"));
    // After all the refusals an ordinary restore with new parent folders still works, so the
    // errors above came from their targets.
    EXPECT_TRUE(restore("new/deep/file.txt").has_value());
}

TEST_F(Localfs, the_provider_tree_is_never_reached_through_a_link) {
    const zorvel::test::TempDir outside;
    fs::create_directories(workspace.root() / ".zorvel/providers/localfs");
    // The bucket folder itself is the link, so a check of the last path segment alone would not
    // notice it.
    fs::create_symlink(outside.path(), workspace.root() / ".zorvel/providers/localfs/bkt");
    const auto part = upload_localfs_part(workspace.root(),
                                          {.bucket = "bkt",
                                           .upload_id = "u",
                                           .path = "src/file.bin",
                                           .sha256 = sha256_hex("a"),
                                           .size = 1,
                                           .part_number = 1});
    ASSERT_FALSE(part.has_value());
    EXPECT_THAT(part.error().text(), ::testing::HasSubstr("goes through a symbolic link"));
    // Reading is refused in the same way as writing, and as an error instead of a report that the
    // object doesn't exist.
    EXPECT_FALSE(inspect_localfs_object(workspace.root(), "bkt", "k", std::nullopt, std::nullopt)
                     .has_value());
    // The refusal has to come before the first write, or a folder or part would have appeared at
    // the other end of the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

} // namespace
} // namespace zorvel::objects
