// Verified downloads against a real S3-compatible server (Swift with s3api), which
// checks every request signature.
#include "swift_fixture.hpp"

#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zorvel::provider::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs whole downloads into a temporary workspace and compares the returned result or error with
// what is on disk afterwards. SetUp creates a bucket, put stores an object in it, and a test then
// builds options from that bucket, a key and a target before it starts the download. entries_below
// supplies the disk half of the check: it lists directories as well as files, so a leftover
// temporary name or a needlessly created folder shows up as an extra entry. The bucket and its
// client must exist before put is called, which is why SetUp gives up early when the base fixture
// failed.
std::vector<std::string> entries_below(const fs::path& dir) {
    std::vector<std::string> out;
    // With an error code, a directory that does not exist yields an empty walk and so an empty
    // list, where the other overload would throw. The mismatch and cancel tests need this, as
    // their target directory may not be there.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        out.push_back(fs::relative(entry.path(), dir).string());
    // Directory iteration has no fixed order; sorting lets a test compare the result with a
    // literal list.
    std::sort(out.begin(), out.end());
    return out;
}

class Download : public SwiftTest {
protected:
    void SetUp() override {
        SwiftTest::SetUp();
        // A fatal assertion returns only from the function it stands in, so a failure in the base
        // SetUp has to be asked for here before `swift` is used.
        if (HasFatalFailure())
            return; // no server: the base already reported why
        if (HasFatalFailure())
            return;
        bucket = fresh_bucket("dl");
        const auto created = swift->create_bucket(bucket);
        ASSERT_TRUE(created.has_value()) << created.error();
    }

    // Returns void because ASSERT_TRUE needs that. A failed upload marks the test as failed but
    // returns only from this helper, not from the test that called it.
    void put(const std::string& key, const std::string& bytes) {
        const auto stored = swift->put_object(bucket, key, bytes);
        ASSERT_TRUE(stored.has_value()) << stored.error();
    }

    std::string bucket;
};

struct KeyCase {
    std::string name;
    std::string key;
    // `target` is what the caller passes in; `expected_target` is what the result must report and
    // where the file must lie. They differ when the path is cleaned up on the way.
    std::string target;
    std::string expected_target;
};

class DownloadKeys : public Download, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DownloadKeys, signs_and_sends_the_key_exactly_and_links_the_verified_file) {
    const KeyCase& c = GetParam();
    // The key is part of the body, so cases have different digests and content fetched from
    // another key could not pass.
    const std::string body = "content of " + c.key;
    put(c.key, body);
    auto opts = options(bucket, c.key, c.target);
    opts.expected_sha256 = sha256_hex(body);
    opts.expected_size = body.size();
    const auto restored = download_provider_object_with_progress(workspace.root(), opts);
    ASSERT_TRUE(restored.has_value()) << restored.error().display_chain();
    EXPECT_EQ(restored->target_path, c.expected_target);
    EXPECT_EQ(restored->sha256, sha256_hex(body));
    EXPECT_EQ(restored->size, body.size());
    EXPECT_EQ(restored->provider_kind, "custom");
    // The object path holds the key as given, with no escaping or collapsing: `double//slash.txt`
    // keeps both slashes here.
    EXPECT_EQ(restored->object_path, "custom://" + bucket + "/" + c.key);
    EXPECT_FALSE(restored->overwrote_existing);
    EXPECT_EQ(files::read_file(workspace.root() / c.expected_target).value_or(""), body);
    // Only the target remains: no temporary name beside it.
    const auto parent = (workspace.root() / c.expected_target).parent_path();
    // For a target such as `p.txt` the parent is the workspace root itself, so this also shows
    // that nothing else was left at the top level.
    EXPECT_EQ(entries_below(parent).size(), 1U) << ::testing::PrintToString(entries_below(parent));
}

// The first target loses its outer spaces and has its backslash turned into a slash, while
// `a/./b.txt` keeps its dot segment. The keys are ones that URL handling tends to change: a
// dropped `./` or a merged `//` would name another object, and a bare `?` would start a query.
INSTANTIATE_TEST_SUITE_P(
    Keys,
    DownloadKeys,
    ::testing::Values(
        KeyCase{"space", "docs/with space.txt", " docs\\with space.txt ", "docs/with space.txt"},
        KeyCase{"utf8", "unicod\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt", "u/n.txt", "u/n.txt"},
        KeyCase{"dot_segment", "dot/./seg.txt", "a/./b.txt", "a/./b.txt"},
        KeyCase{"double_slash", "double//slash.txt", "d.txt", "d.txt"},
        KeyCase{"reserved_chars", "plus+equals=amp&q?.txt", "p.txt", "p.txt"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Download, a_wrong_secret_is_refused_by_the_server_and_no_credential_shows) {
    put("k.txt", "bytes");
    // The secret holds characters that URL or XML escaping would rewrite. The check below
    // therefore looks only for its leading letters, which survive either escaping; the variable's
    // name has WRONG in capitals and does not match.
    const std::string wrong = "wrong/secret+value&<x>";
    ::setenv("LARKSPAN_TEST_S3_WRONG", wrong.c_str(), 1);
    auto opts = options(bucket, "k.txt", "k.txt");
    opts.secret_key_env = "LARKSPAN_TEST_S3_WRONG";
    const auto restored = download_provider_object_with_progress(workspace.root(), opts);
    ASSERT_FALSE(restored.has_value());
    const std::string shown = restored.error().display_chain();
    EXPECT_THAT(
        shown,
        HasSubstr("provider GetObject failed: service error: HTTP 403: SignatureDoesNotMatch"));
    EXPECT_THAT(shown, Not(HasSubstr("wrong")));
    EXPECT_THAT(shown, Not(HasSubstr("test:tester")));
    // The access key again, in the percent-encoded form it takes inside a URL.
    EXPECT_THAT(shown, Not(HasSubstr("test%3Atester")));
    EXPECT_TRUE(entries_below(workspace.root()).empty());
}

// The target lies in a folder that does not exist yet. Since the listing counts directories too,
// an empty result means that not even `x` was created.
TEST_F(Download, a_missing_key_fails_and_leaves_the_workspace_unchanged) {
    const auto restored = download_provider_object_with_progress(
        workspace.root(), options(bucket, "nope", "x/y.txt"));
    ASSERT_FALSE(restored.has_value());
    EXPECT_THAT(restored.error().message,
                HasSubstr("provider GetObject failed: service error: HTTP 404: NoSuchKey"));
    EXPECT_TRUE(entries_below(workspace.root()).empty());
}

TEST_F(Download, a_size_or_digest_mismatch_leaves_no_file_behind) {
    put("twelve.txt", "twelve bytes");
    auto by_size = options(bucket, "twelve.txt", "dir/t.txt");
    // The object has 12 bytes and no digest is set, hence `unknown` in the expected half of the
    // message.
    by_size.expected_size = 10;
    auto failed = download_provider_object_with_progress(workspace.root(), by_size);
    ASSERT_FALSE(failed.has_value());
    // Cut off at the expected size: what came after was never written or hashed.
    EXPECT_EQ(failed.error().message,
              "provider object `twelve.txt` changed; expected 10 bytes/unknown, found more than "
              "10 bytes");
    // Now the body ends too early, which is known only once it was read in full, so the message
    // can quote the real size and digest. The target is the one from the run before: a file left
    // there would give the `already exists` error instead.
    by_size.expected_size = 14;
    failed = download_provider_object_with_progress(workspace.root(), by_size);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message,
              "provider object `twelve.txt` changed; expected 14 bytes/unknown, found 12 "
              "bytes/"
                  + sha256_hex("twelve bytes"));
    // Fresh options carry no size, so the digest alone decides.
    auto by_digest = options(bucket, "twelve.txt", "dir/t.txt");
    by_digest.expected_sha256 = sha256_hex("other");
    failed = download_provider_object_with_progress(workspace.root(), by_digest);
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().message, HasSubstr("expected unknown bytes/" + sha256_hex("other")));
    EXPECT_EQ(entries_below(workspace.root() / "dir"), std::vector<std::string>{});
}

TEST_F(Download, an_existing_target_is_never_replaced) {
    put("k.txt", "new bytes");
    workspace.write("keep.txt", "mine");
    // The link points at nothing, so a check that follows links would take the name for free. The
    // `.` target below is the workspace root itself.
    fs::create_symlink(workspace.root() / "missing", workspace.root() / "dangling");
    for (const std::string target : {"keep.txt", "dangling", "."}) {
        const auto restored = download_provider_object_with_progress(
            workspace.root(), options(bucket, "k.txt", target));
        ASSERT_FALSE(restored.has_value()) << target;
        EXPECT_EQ(restored.error().message,
                  "refusing to hydrate `" + target + "` because it already exists");
    }
    EXPECT_EQ(files::read_file(workspace.root() / "keep.txt").value_or(""), "mine");
    EXPECT_TRUE(fs::is_symlink(workspace.root() / "dangling"));

    // A file that appears while the body streams wins; the download's temporary file goes.
    const ProviderDownloadProgress racer = [&](std::uint64_t done,
                                               std::uint64_t) -> ProviderResult<void> {
        // A count above 0 means that the body has begun to arrive, so the first look at the target
        // is already past. The second condition writes the rival file just once.
        if (done > 0 && !fs::exists(workspace.root() / "race.txt"))
            workspace.write("race.txt", "theirs");
        return {};
    };
    const auto raced = download_provider_object_with_progress(
        workspace.root(), options(bucket, "k.txt", "race.txt"), racer);
    ASSERT_FALSE(raced.has_value());
    EXPECT_EQ(raced.error().message, "refusing to hydrate `race.txt` because it already exists");
    EXPECT_EQ(files::read_file(workspace.root() / "race.txt").value_or(""), "theirs");
    EXPECT_EQ(entries_below(workspace.root()),
              (std::vector<std::string>{"dangling", "keep.txt", "race.txt"}));
}

TEST_F(Download, a_failing_progress_callback_stops_the_stream_and_removes_the_temporary_file) {
    // 4 MiB is large enough for the body to arrive in several pieces, so a third progress call
    // comes before the end.
    put("big.bin", std::string(4 * 1024 * 1024, 'x'));
    int calls = 0;
    const ProviderDownloadProgress progress = [&](std::uint64_t,
                                                  std::uint64_t) -> ProviderResult<void> {
        if (++calls == 3)
            return provider_fail(provider_execution_canceled());
        return {};
    };
    const auto restored = download_provider_object_with_progress(
        workspace.root(), options(bucket, "big.bin", "b/big.bin"), progress);
    ASSERT_FALSE(restored.has_value());
    EXPECT_TRUE(restored.error().canceled());
    // Exactly 3 shows that the callback is not called again after it returned an error.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(entries_below(workspace.root() / "b"), std::vector<std::string>{});
}

TEST_F(Download, an_empty_object_gives_an_empty_file_and_one_progress_call) {
    put("empty", "");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto opts = options(bucket, "empty", "e.txt");
    // A size of 0 is an expectation like others, not the same as leaving the size unset.
    opts.expected_size = 0;
    const auto restored = download_provider_object_with_progress(
        workspace.root(),
        opts,
        [&](std::uint64_t done, std::uint64_t total) -> ProviderResult<void> {
            calls.emplace_back(done, total);
            return {};
        });
    ASSERT_TRUE(restored.has_value()) << restored.error().display_chain();
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
    EXPECT_EQ(fs::file_size(workspace.root() / "e.txt"), 0U);
}

} // namespace
} // namespace zorvel::provider::test

namespace zorvel::provider::test {
namespace {

// The options name the environment variable and not the token. Success means that the request
// still passes the server's signature check with a token set.
TEST_F(Download, a_session_token_is_signed_with_the_request) {
    put("t.txt", "token");
    ::setenv("LARKSPAN_TEST_S3_TOKEN", "session-token-value", 1);
    auto opts = options(bucket, "t.txt", "t.txt");
    opts.session_token_env = "LARKSPAN_TEST_S3_TOKEN";
    const auto restored = download_provider_object_with_progress(workspace.root(), opts);
    ASSERT_TRUE(restored.has_value()) << restored.error().display_chain();
    EXPECT_EQ(restored->size, 5U);
}

} // namespace
} // namespace zorvel::provider::test
