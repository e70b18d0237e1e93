#include <zorvel/request/context.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::request {
namespace {

namespace fs = std::filesystem;
using test::TempWorkspace;

Context context_for(const fs::path& root, AccessMode mode = AccessMode::full) {
    return Context(Origin{.root = root,
                          .mode = mode,
                          .voice = state::Voice::person,
                          .name = "a_tool",
                          .budget = budget::k_request_budget});
}

void make_state(const TempWorkspace& ws) {
    auto made = state::LocalState::open(ws.root());
    ASSERT_TRUE(made) << made.error().message();
}

TEST(RequestContext, opens_the_state_once_and_reads_through_the_write_handle) {
    TempWorkspace ws;
    make_state(ws);
    auto context = context_for(ws.root());
    auto first = context.state_for_read();
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_NE(*first, nullptr);
    EXPECT_EQ(*context.state_for_read(), *first);
    EXPECT_EQ(context.state_opens(), 1U);

    auto write = context.state_for_write();
    ASSERT_TRUE(write) << write.error().message();
    EXPECT_EQ(*context.state_for_write(), *write);
    EXPECT_EQ(*context.state_for_read(), *write);
    EXPECT_EQ(*context.existing_state_for_write(), *write);
    EXPECT_EQ(context.state_opens(), 2U);
}

// An audit row's write handle is the one the request's reads go through after it.
TEST(RequestContext, one_write_open_of_an_existing_database_serves_the_reads_after_it) {
    TempWorkspace ws;
    make_state(ws);
    auto context = context_for(ws.root());
    auto write = context.existing_state_for_write();
    ASSERT_TRUE(write) << write.error().message();
    ASSERT_NE(*write, nullptr);
    EXPECT_EQ(*context.state_for_read(), *write);
    EXPECT_EQ(*context.state_for_write(), *write);
    EXPECT_EQ(context.state_opens(), 1U);
    EXPECT_TRUE((*write)->record_event("audit", std::nullopt, json::Json::object()));
}

TEST(RequestContext, remembers_a_missing_database_and_creates_none_for_an_audit_row) {
    TempWorkspace ws;
    auto context = context_for(ws.root());
    EXPECT_EQ(*context.existing_state_for_write(), nullptr);
    EXPECT_EQ(context.state_opens(), 0U);
    // The audit row's finding answers the reads after it: nothing is asked again.
    EXPECT_EQ(*context.state_for_read(), nullptr);
    EXPECT_EQ(*context.state_for_read(), nullptr);
    EXPECT_EQ(*context.existing_state_for_write(), nullptr);
    EXPECT_EQ(context.state_opens(), 0U);
    EXPECT_FALSE(fs::exists(ws.state_db()));

    // A write open is the one that makes it.
    auto write = context.state_for_write();
    ASSERT_TRUE(write) << write.error().message();
    EXPECT_TRUE(fs::exists(ws.state_db()));
    EXPECT_EQ(*context.state_for_read(), *write);
}

// A database that came with the folder is no state of ours: an audit row makes none and
// opens nothing for writing.
TEST(RequestContext, an_audit_row_never_writes_a_stranger_s_database) {
    TempWorkspace ws;
    {
        const test::StateHome elsewhere;
        make_state(ws);
    }
    auto context = context_for(ws.root());
    EXPECT_EQ(*context.existing_state_for_write(), nullptr);
    EXPECT_EQ(context.state_opens(), 1U);
    EXPECT_FALSE(context.state_for_write());

    // An empty file holds no state yet: nothing is migrated into it for an audit row.
    TempWorkspace empty;
    empty.write(".zorvel/state/larkspan.sqlite", "");
    auto audit = context_for(empty.root());
    EXPECT_EQ(*audit.existing_state_for_write(), nullptr);
    EXPECT_EQ(fs::file_size(empty.state_db()), 0U);
}

TEST(RequestContext, reads_the_manifest_once_and_names_its_remotes) {
    TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml",
             "schema_version: 1\nname: w\nroot: .\nprojects:\n"
             "  - path: apps/web\n    remote: https://example.com/web.git\n"
             "  - path: scratch\n");
    auto context = context_for(ws.root());
    ASSERT_TRUE(context.manifest()) << context.manifest().error().message();
    EXPECT_EQ(context.trusted_remotes(),
              (std::vector<git::TrustedRemote>{
                  {.project = "apps/web", .url = "https://example.com/web.git"}}));
    // Read once: a manifest changed while the request runs is not read again.
    ws.write(".zorvel/workspace.yaml", "not: [a manifest\n");
    EXPECT_TRUE(context.manifest());
    EXPECT_EQ(context.speaker(), (state::Speaker{.voice = state::Voice::person, .tool = "a_tool"}));

    TempWorkspace bare;
    auto without = context_for(bare.root());
    EXPECT_FALSE(without.manifest());
    EXPECT_TRUE(without.trusted_remotes().empty());
}

} // namespace
} // namespace zorvel::request
