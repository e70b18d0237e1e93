/*
 * Restores files named in a snapshot manifest from the localfs object store into a temporary
 * workspace, and checks the report, the disk and the lease rows left behind. A test stores the
 * object bytes while building the matching manifest lines, writes the manifest, and only then runs
 * hydrate_localfs_tree. Lease rows are read back through a newly opened LocalState, so they show
 * what was stored and not only what the report says.
 */
#include <zorvel/objects/localfs.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/local_hydration.hpp>

#include <gtest/gtest.h>

namespace zorvel::vfs {
namespace {

namespace fs = std::filesystem;

class LocalHydration : public ::testing::Test {
protected:
    // Announces `path` with the digest and size of `body` and stores `body` under `key`.
    std::string announce(const std::string& path, const std::string& body, const std::string& key) {
        ws.write(objects::localfs_object_path("default", key), body);
        return "  - {path: '" + path + "', size: " + std::to_string(body.size())
               + ", sha256: " + sha256_hex(body) + "}\n";
    }

    void manifest(const std::string& entries) {
        ws.write(".zorvel/cloud-snapshot.yaml", "entries:\n" + entries);
    }

    // The rows returned include consumed and revoked ones, which the tests count.
    std::vector<state::StateVfsHydrationLease> leases() {
        auto state = state::LocalState::open(ws.root());
        return state->list_vfs_hydration_leases(true).value();
    }

    zorvel::test::TempWorkspace ws;
};

TEST_F(LocalHydration, restores_files_in_path_order_under_consumed_leases) {
    manifest(announce("d/a.txt", "alpha", "d/a.txt") + announce("d/b.txt", "beta", "d/b.txt")
             + announce("d/c.txt", "gamma", "d/c.txt") + "  - {path: d/nodigest, size: 1}\n");
    const auto report = hydrate_localfs_tree(ws.root(), "d", {.ttl_seconds = 60, .limit = 2});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->candidate_count, 4U);
    EXPECT_EQ(report->planned_count, 2U);
    EXPECT_TRUE(report->truncated);
    ASSERT_EQ(report->entries.size(), 2U);
    EXPECT_EQ(report->entries[0].path, "d/a.txt");
    EXPECT_EQ(report->entries[0].action, "hydrated");
    ASSERT_TRUE(report->entries[0].lease);
    EXPECT_TRUE(report->entries[0].lease->consumed_at);
    EXPECT_EQ(files::read_file(ws.root() / "d/a.txt").value(), "alpha");

    // Files restored by the first run are no longer candidates, so only d/c.txt and d/nodigest
    // remain. The limit of 5000 is cut to 1000.
    const auto rest = hydrate_localfs_tree(ws.root(), "d", {.ttl_seconds = 60, .limit = 5000});
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->limit, 1000U);
    ASSERT_EQ(rest->entries.size(), 2U);
    EXPECT_EQ(rest->entries[1].action, "failed");
    EXPECT_EQ(rest->entries[1].error,
              "invalid command: d/nodigest hydration plan does not include a verified sha256");
    // Two leases come from the first run and one from d/c.txt in the second.
    EXPECT_EQ(leases().size(), 3U); // none for the plan without a digest
}

TEST_F(LocalHydration, dry_run_opens_no_state_and_reports_coordinates) {
    manifest(announce("x.txt", "x", "x.txt"));
    const auto report =
        hydrate_localfs_tree(ws.root(), "", {.bucket = "other", .limit = 0, .dry_run = true});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->path, ".");
    EXPECT_EQ(report->limit, 1U);
    ASSERT_EQ(report->entries.size(), 1U);
    // The object lies in bucket default while the plan names other, so a dry run reports a plan
    // without needing the bytes.
    EXPECT_EQ(report->entries[0].action, "would_hydrate");
    EXPECT_EQ(report->entries[0].bucket, "other");
    EXPECT_EQ(report->entries[0].object_key, "x.txt");
    EXPECT_FALSE(fs::exists(ws.state_db()));
}

TEST_F(LocalHydration, a_failed_restore_revokes_its_lease) {
    manifest(announce("bad.txt", "expected", "bad.txt"));
    // Both bodies are eight bytes long, so the size still matches and only the digest gives the
    // change away.
    ws.write(objects::localfs_object_path("default", "bad.txt"), "tampered");
    const auto report = hydrate_localfs_tree(ws.root(), ".", {.ttl_seconds = 60, .limit = 10});
    ASSERT_TRUE(report);
    ASSERT_EQ(report->entries.size(), 1U);
    EXPECT_EQ(report->entries[0].action, "failed");
    EXPECT_FALSE(fs::exists(ws.root() / "bad.txt"));
    const auto rows = leases();
    // A lease is issued before the bytes are accepted, so a row exists and has to be closed as
    // revoked.
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_TRUE(rows[0].revoked_at);
    EXPECT_FALSE(rows[0].consumed_at);
}

TEST_F(LocalHydration, manifest_targets_never_land_in_state_or_git_folders) {
    // The stored bytes match their digests, so the target path alone causes the refusal. The .git
    // folder lies below p, which a check of the first segment would miss.
    manifest(announce(".zorvel/state/evil", "e", "e1")
             + announce("p/.git/hooks/pre-commit", "h", "e2"));
    const auto report = hydrate_localfs_tree(ws.root(), ".", {.ttl_seconds = 60, .limit = 10});
    ASSERT_TRUE(report);
    ASSERT_EQ(report->entries.size(), 2U);
    for (const auto& entry : report->entries)
        EXPECT_EQ(entry.action, "failed") << entry.path;
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel/state/evil"));
    EXPECT_FALSE(fs::exists(ws.root() / "p/.git/hooks/pre-commit"));
}

} // namespace
} // namespace zorvel::vfs
