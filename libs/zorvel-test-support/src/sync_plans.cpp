#include <zorvel/state/statement.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/test/sync_plans.hpp>

#include <fstream>

namespace zorvel::test {

SeedOperation
upload_file(const std::filesystem::path& root, std::string_view path, std::string_view content) {
    const auto target = root / path;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
    return SeedOperation{.kind = "upload",
                         .path = std::string(path),
                         .size = static_cast<std::int64_t>(content.size()),
                         .sha256 = sha256_hex(content),
                         .status = "pending"};
}

Result<SeededPlan> seed_sync_plan(state::LocalState& state,
                                  const std::vector<SeedOperation>& operations) {
    const auto now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    ZORVEL_TRY(state.db().exec(
        "INSERT OR IGNORE INTO snapshots(snapshot_id, root, created_at, file_count, "
        "total_bytes, skipped_count) VALUES('snap-base', '.', 0, 0, 0, 0), "
        "('snap-target', '.', 0, 0, 0, 0)"));
    ZORVEL_TRY_ASSIGN(
        auto plan,
        state::Statement::prepare(state.db(),
                                  "INSERT INTO sync_plans(base_snapshot_id, target_snapshot_id, "
                                  "status, operation_count, created_at, updated_at) "
                                  "VALUES('snap-base', 'snap-target', 'pending', ?1, ?2, ?2)"));
    ZORVEL_TRY(plan.bind_int64(1, static_cast<std::int64_t>(operations.size())));
    ZORVEL_TRY(plan.bind_int64(2, now));
    ZORVEL_TRY(plan.run());
    SeededPlan seeded{.plan_id = state.db().last_insert_rowid(), .operation_ids = {}};
    ZORVEL_TRY_ASSIGN(
        auto insert,
        state::Statement::prepare(state.db(),
                                  "INSERT INTO sync_operations(plan_id, operation, path, size, "
                                  "sha256, status, attempts, created_at, updated_at) "
                                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?7)"));
    for (const auto& op : operations) {
        insert.reset();
        ZORVEL_TRY(insert.bind_int64(1, seeded.plan_id));
        ZORVEL_TRY(insert.bind_text(2, op.kind));
        ZORVEL_TRY(insert.bind_text(3, op.path));
        ZORVEL_TRY(insert.bind_optional_int64(4, op.size));
        ZORVEL_TRY(insert.bind_optional_text(
            5, op.sha256 ? std::optional<std::string_view>(*op.sha256) : std::nullopt));
        ZORVEL_TRY(insert.bind_text(6, op.status));
        ZORVEL_TRY(insert.bind_int64(7, now));
        ZORVEL_TRY(insert.run());
        seeded.operation_ids.push_back(state.db().last_insert_rowid());
    }
    ZORVEL_TRY(tx.commit());
    return seeded;
}

} // namespace zorvel::test
