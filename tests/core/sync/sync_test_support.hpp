// Small helpers shared by the sync tests: a workspace with an open state, counting rows
// and events, and comparing a restored tree with its source.
#pragma once

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/test/sync_plans.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

namespace zorvel::test {

inline std::int64_t query_int(state::LocalState& state, const std::string& sql) {
    auto query = state::Statement::prepare(state.db(), sql);
    EXPECT_TRUE(query.has_value()) << sql;
    if (!query || !query->step().value_or(false))
        return -1;
    return query->column_int64(0).value_or(-1);
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Restores every upload of `operations` from the bucket under `restored/` and expects the
// bytes to equal the workspace source.
inline void expect_restored_tree_equals_source(const std::filesystem::path& root,
                                               std::string_view bucket,
                                               const std::vector<SeedOperation>& operations) {
    for (const auto& op : operations) {
        if (op.kind == "delete")
            continue;
        const auto target = "restored/" + op.path;
        const auto restored = objects::restore_localfs_object(
            root, bucket, op.path, target, *op.sha256, static_cast<std::uint64_t>(*op.size));
        ASSERT_TRUE(restored) << op.path << ": " << restored.error().message();
        ASSERT_TRUE(read_bytes(root / target) == read_bytes(root / op.path)) << op.path;
    }
}

// Workspaces go to memory when the machine has it: the pipeline fsyncs every object and
// commit, which on a shared disk would make the large plans crawl.
inline void prefer_memory_temp_dir() {
    if (::access("/dev/shm", W_OK | X_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
}

struct MemoryTempDir {
    MemoryTempDir() { prefer_memory_temp_dir(); }
};

class SyncTest : public ::testing::Test, private MemoryTempDir {
protected:
    void SetUp() override {
        auto opened = state::LocalState::open(ws_.root());
        ASSERT_TRUE(opened) << opened.error().message();
        state_.emplace(std::move(*opened));
    }

    state::LocalState& local() { return *state_; }

    const std::filesystem::path& root() const { return ws_.root(); }

    SeededPlan seed(const std::vector<SeedOperation>& operations) {
        auto seeded = seed_sync_plan(*state_, operations);
        EXPECT_TRUE(seeded) << seeded.error().message();
        return seeded.value_or(SeededPlan{});
    }

    void exec(const std::string& sql) {
        const auto done = state_->db().exec(sql);
        ASSERT_TRUE(done) << done.error().message();
    }

    std::int64_t count(const std::string& sql) { return query_int(*state_, sql); }

    TempWorkspace ws_;
    std::optional<state::LocalState> state_;
};

} // namespace zorvel::test
