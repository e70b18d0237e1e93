/*
 * Checks the content-addressed store: a workspace file is staged under a path made from its
 * SHA-256, and an object already there is verified in place instead of being copied again. The
 * caller states the digest and size it expects, and staging fails when the source doesn't match
 * them. Later tests cover damaged objects, refused kinds of source, permission bits and the text
 * of I/O errors. Many of them end by counting the files in the store's tmp folder, because neither
 * success nor failure may leave one there.
 */
#include <zorvel/objects/store.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace zorvel::objects {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The SHA-256 of empty input, used both to stage an empty file and as a well-formed digest that
// matches no other content here.
const std::string k_empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A folder that doesn't exist counts as empty: the error code overload returns an end iterator
// instead of throwing.
std::size_t tmp_count(const fs::path& root) {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(root / ".zorvel/objects/tmp", ec)) {
        static_cast<void>(entry);
        ++n;
    }
    return n;
}

TEST(ObjectDigest, validates_digest_text_before_the_root_is_looked_at) {
    // One digit short, one too many, and the right length with a letter that isn't hex.
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        const auto staged = stage_workspace_file("/does/not/exist", "a", bad, 0);
        ASSERT_FALSE(staged.has_value());
        EXPECT_EQ(staged.error().text(), "object sha256 must be a 64-character hex digest");
    }
    // Upper case passes this check of the form, although staging with such a digest fails later
    // on.
    EXPECT_TRUE(validate_sha256(std::string(64, 'F')).has_value());
    // The first two hex digits name a subfolder, which spreads the objects over up to 256 folders.
    EXPECT_EQ(object_path_for_sha256(k_empty_sha).value(),
              ".zorvel/objects/sha256/e3/" + k_empty_sha);
}

TEST(ObjectPaths, keep_relative_names_inside_the_workspace) {
    // The first path would end up inside the workspace after resolving, but a parent segment is
    // refused wherever it stands.
    for (const std::string outside : {"a/../b", "/etc/hosts", "../x"}) {
        const auto path = path_from_slash(outside);
        ASSERT_FALSE(path.has_value()) << outside;
        EXPECT_EQ(path.error().kind(), ErrorKind::PathOutsideRoot);
        // This helper isn't given a workspace root, so the error carries the current folder as a
        // placeholder.
        EXPECT_EQ(path.error().root(), fs::path("."));
    }
    EXPECT_EQ(path_from_slash("./a/./b").value(), fs::path("a/b"));
    // Dot segments are dropped, so a path made only of them becomes empty. Callers have to handle
    // that, as staging does with its own message.
    EXPECT_TRUE(path_from_slash("./.").value().empty());
    EXPECT_EQ(normalize_slash_path("a\\b/c"), "a/b/c");
}

class Staging : public ::testing::Test {
protected:
    zorvel::test::TempWorkspace workspace;
};

TEST_F(Staging, stages_once_then_verifies_in_place_without_reading_the_source) {
    workspace.write("src/a.txt", "hello");
    const std::string sha = sha256_hex("hello");
    const auto first = stage_workspace_file(workspace.root(), "./src/a.txt", sha, 5);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_FALSE(first->already_present);
    // The result repeats the path as the caller wrote it, with the leading dot segment that the
    // lookup ignores.
    EXPECT_EQ(first->path, "./src/a.txt");
    EXPECT_EQ(first->object_path, ".zorvel/objects/sha256/" + sha.substr(0, 2) + "/" + sha);
    EXPECT_EQ(files::read_file(workspace.root() / first->object_path).value_or(""), "hello");
    // A source that changed since: the second call verifies the stored object only.
    workspace.write("src/a.txt", "jello");
    const auto second = stage_workspace_file(workspace.root(), "src/a.txt", sha, 5);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_TRUE(second->already_present);
    EXPECT_EQ(second->object_path, first->object_path);
    EXPECT_EQ(tmp_count(workspace.root()), 0U);
    // The digest is valid but neither the object nor the source exists. A missing source is an I/O
    // error that callers can tell apart with is_not_found.
    const auto empty = stage_workspace_file(workspace.root(), "e", k_empty_sha, 0);
    EXPECT_EQ(empty.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(is_not_found(empty.error()));
    workspace.write("e", "");
    EXPECT_TRUE(stage_workspace_file(workspace.root(), "e", k_empty_sha, 0).has_value());
}

TEST_F(Staging, a_changed_file_leaves_no_temporary_file_and_no_object) {
    workspace.write("a.txt", "hello!");
    const std::string sha = sha256_hex("hello");
    // The file has 6 bytes where 5 are expected, and both the size and the digest appear in the
    // message.
    const auto staged = stage_workspace_file(workspace.root(), "a.txt", sha, 5);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text(),
              "`a.txt` changed since the snapshot; expected 5 bytes/" + sha + ", found 6 bytes/"
                  + sha256_hex("hello!"));
    EXPECT_EQ(tmp_count(workspace.root()), 0U);
    EXPECT_FALSE(fs::exists(workspace.root() / object_path_for_sha256(sha).value()));
    // An upper-case digest can never match what is computed.
    std::string upper = sha;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The content is the right one this time, so the refusal comes only from the letter case:
    // digests are compared as exact text.
    workspace.write("b.txt", "hello");
    EXPECT_THAT(stage_workspace_file(workspace.root(), "b.txt", upper, 5).error().text(),
                HasSubstr("changed since the snapshot"));
}

// Content that leaves the machine never goes through a link, wherever it sits on the path
// and wherever it points, and only a regular file is read (a FIFO is never waited on).
TEST_F(Staging, refuses_what_is_not_a_regular_file_reached_without_a_link) {
    const zorvel::test::TempDir outside;
    outside.write("secret", "x");
    workspace.write(".env", "x");
    workspace.write("real/inner.txt", "x");
    // Three kinds of link: to a file outside the workspace, to a file inside it, and to a folder
    // in the middle of a path.
    fs::create_symlink(outside.path() / "secret", workspace.root() / "out");
    fs::create_symlink(workspace.root() / ".env", workspace.root() / "env-link");
    fs::create_symlink(workspace.root() / "real", workspace.root() / "linked");
    fs::create_directories(workspace.root() / "dir");
    // Opening a FIFO for reading normally blocks until there is a writer, so a missing check would
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((workspace.root() / "pipe").c_str(), 0600), 0);
    // The files behind the links hold exactly this content, so a wrong digest can't be the reason
    // for their refusal.
    const std::string sha = sha256_hex("x");
    struct Case {
        std::string path;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"out", "path `out` goes through `out`, which is a symbolic link"},
             {"env-link", "path `env-link` goes through `env-link`, which is a symbolic link"},
             {"linked/inner.txt",
              "path `linked/inner.txt` goes through `linked`, which is a symbolic link"},
             {"dir", "`dir` is not a regular file"},
             {"pipe", "`pipe` is not a regular file"}}) {
        const auto staged = stage_workspace_file(workspace.root(), c.path, sha, 1);
        ASSERT_FALSE(staged.has_value()) << c.path;
        EXPECT_EQ(staged.error().text(), c.error);
        // The message names the link but not the place it points to, which lies outside the
        // workspace.
        EXPECT_EQ(staged.error().text().find(outside.path().string()), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(workspace.root() / ".zorvel/objects/sha256" / sha.substr(0, 2) / sha));
    EXPECT_EQ(stage_workspace_file(workspace.root(), "./", sha, 1).error().text(),
              "object staging path must not be empty");
    // On a POSIX system the backslash is an ordinary character, so this is one file and there is
    // no folder a. Staging finds it under that name but reports the path in its slash form.
    workspace.write("a\\b", "x");
    const auto backslash = stage_workspace_file(workspace.root(), "a\\b", sha, 1);
    ASSERT_TRUE(backslash.has_value());
    EXPECT_EQ(backslash->path, "a/b");
}

struct CorruptCase {
    std::string name;
    std::string stored;
    std::string source;
    // Tells whether the damaged object gives way to the source's content; if not, the call has to
    // fail and the stored bytes must stay as they were.
    bool replaced;
};

class CorruptObjects : public Staging, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptObjects, are_staged_again_from_a_matching_source_and_kept_otherwise) {
    const std::string sha = sha256_hex("hello");
    const auto object = workspace.root() / object_path_for_sha256(sha).value();
    fs::create_directories(object.parent_path());
    // Writes the wrong content directly to the path that belongs to the digest, which staging
    // itself would not do.
    files::write_file_atomic(object, GetParam().stored).value();
    workspace.write("a.txt", GetParam().source);
    const auto staged = stage_workspace_file(workspace.root(), "a.txt", sha, 5);
    EXPECT_EQ(staged.has_value(), GetParam().replaced);
    if (staged) {
        // An object that fails its check doesn't count as present, so a successful repair is
        // reported like a first staging.
        EXPECT_FALSE(staged->already_present);
    } else {
        EXPECT_THAT(staged.error().text(), HasSubstr("changed since the snapshot"));
    }
    // When the source doesn't match either, the old object is kept: a replacement may only happen
    // once the new content has been verified.
    EXPECT_EQ(files::read_file(object).value_or(""),
              GetParam().replaced ? "hello" : GetParam().stored);
    EXPECT_EQ(tmp_count(workspace.root()), 0U);
}

INSTANTIATE_TEST_SUITE_P(Store,
                         CorruptObjects,
                         ::testing::Values(CorruptCase{"wrong_bytes", "jello", "hello", true},
                                           CorruptCase{"truncated", "hel", "hello", true},
                                           CorruptCase{
                                               "source_changed_too", "jello", "yello", false}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(Staging, verifies_a_stored_object_by_size_and_digest) {
    const std::string sha = sha256_hex("hello");
    workspace.write("a.txt", "hello");
    ASSERT_TRUE(stage_workspace_file(workspace.root(), "a.txt", sha, 5).has_value());
    const auto object = workspace.root() / object_path_for_sha256(sha).value();
    // The digest is right and the expected size is wrong, so the message speaks of the size. The
    // next check has the size right and the digest wrong.
    EXPECT_EQ(verify_file(object, sha, 4).error().text(),
              "staged object `" + object.string() + "` has size 5, expected 4");
    EXPECT_EQ(verify_file(object, k_empty_sha, 5).error().text(),
              "staged object `" + object.string() + "` has sha256 " + sha + ", expected "
                  + k_empty_sha);
}

TEST_F(Staging, copies_keep_at_most_the_source_permission_bits) {
    workspace.write("a.sh", "run");
    ::chmod((workspace.root() / "a.sh").c_str(), 0600);
    const auto staged = stage_workspace_file(workspace.root(), "a.sh", sha256_hex("run"), 3);
    ASSERT_TRUE(staged.has_value());

    struct stat info {};

    ASSERT_EQ(::stat((workspace.root() / staged->object_path).c_str(), &info), 0);
    // The source gives no access to group and others, so the stored copy must not add any,
    // whatever the process's umask would permit.
    EXPECT_EQ(info.st_mode & 0077, 0U);
}

TEST(TempFiles, are_created_new_and_unique) {
    const zorvel::test::TempDir dir;
    const auto a = create_tmp_path(dir.path()).value();
    const auto b = create_tmp_path(dir.path()).value();
    EXPECT_NE(a, b);
    // The name of a temporary file contains the process id of its writer, and temporary_writer
    // reads it back from the name alone.
    EXPECT_EQ(files::temporary_writer(a.filename().string()), ::getpid());
    // The file already exists, empty, when the path is returned. That reserves the name, so the
    // second call can't get the same one.
    EXPECT_EQ(fs::file_size(a), 0U);
}

// Every I/O failure names the file it was about, with the system's words as before: a
// missing file, a path through a file, and a write on a full disk (`/dev/full`).
TEST(ObjectFiles, every_io_failure_names_its_file) {
    const test::TempDir dir;
    const auto file = dir.write("file.txt", "some bytes\n");
    // Mode 0666, as /dev/full has: copying narrows no permission bit of the device.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

    struct Case {
        std::string name;
        // Stored as a function so that the call runs inside the loop, under the trace that names
        // the case.
        std::function<Result<void>()> fails;
        fs::path named;
        std::string said;
    };

    // Drops the value and keeps the error, so that calls with different result types fit into one
    // table. verify_file is used without it.
    const auto as_void = [](auto result) -> Result<void> {
        if (!result)
            return fail(result.error());
        return {};
    };
    // The full disk case expects the target's name and not the source's, because it is the write
    // that fails. The number in each message is the errno value on Linux.
    const std::vector<Case> cases{
        {"missing",
         [&] { return as_void(hash_file(dir.path() / "missing.bin")); },
         dir.path() / "missing.bin",
         "No such file or directory (os error 2)"},
        {"through_a_file",
         [&] { return verify_file(file / "inner", k_empty_sha, 0); },
         file / "inner",
         "Not a directory (os error 20)"},
        {"full_disk",
         [&] { return as_void(copy_and_hash(file, "/dev/full")); },
         "/dev/full",
         "No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failed = c.fails();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
        EXPECT_EQ(failed.error().message(),
                  "I/O error: `" + display_path(c.named) + "`: " + c.said);
    }
    // Besides the message, a missing file carries its own code, so callers needn't compare text.
    EXPECT_EQ(hash_file(dir.path() / "missing.bin").error().code(), RefusalCode::not_found);
}

} // namespace
} // namespace zorvel::objects
