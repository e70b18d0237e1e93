#include <zorvel/state/local_state.hpp>
#include <zorvel/state/statement.hpp>

#include <algorithm>
#include <string>

namespace zorvel::state {

namespace {

constexpr std::string_view k_out_of_range = "out of range integral type conversion attempted";

// The newest rows, handed back oldest first: a busy daemon keeps its recent jobs visible.
constexpr std::string_view k_select_jobs =
    "SELECT id, kind, subject, status, progress_percent, message, created_at,\n"
    "    started_at, finished_at, cancel_requested_at, result_json, error,\n"
    "    replay_request_json, progress_json, updated_at, file_contents_returned, "
    "secret_values_returned,\n"
    "    transfer_bytes_completed, transfer_bytes_total\n"
    "FROM (SELECT * FROM daemon_jobs ORDER BY id DESC LIMIT ?1)\n"
    "ORDER BY id ASC";

ZorvelError conversion_error(const Statement& row,
                             int index,
                             std::string_view storage,
                             std::string_view cause) {
    return ZorvelError::sqlite("conversion error from type " + std::string(storage)
                               + " at index: " + std::to_string(index) + " (column `"
                               + row.column_name(index) + "`), " + std::string(cause));
}

Result<std::uint8_t> read_progress(const Statement& row) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_int64(4));
    if (value < 0 || value > 255)
        return fail(conversion_error(row, 4, "Integer", k_out_of_range));
    if (value > 100)
        return fail(conversion_error(
            row,
            4,
            "Integer",
            ZorvelError::invalid_command("daemon job progress is outside 0..=100").message()));
    return static_cast<std::uint8_t>(value);
}

Result<std::optional<json::Json>> read_json(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto text, row.column_optional_text(index));
    if (!text)
        return std::optional<json::Json>{};
    auto parsed = json::parse(*text);
    if (!parsed)
        return fail(conversion_error(row, index, "Text", parsed.error().text()));
    return std::optional<json::Json>(std::move(*parsed));
}

Result<std::optional<std::uint64_t>> daemon_job_transfer_bytes_from_row(const Statement& row,
                                                                        int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_optional_int64(index));
    if (!value)
        return std::optional<std::uint64_t>{};
    if (*value < 0)
        return fail(conversion_error(row, index, "Integer", k_out_of_range));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value));
}

Result<StateDaemonJob> map_daemon_job_row(const Statement& row) {
    StateDaemonJob job;
    ZORVEL_TRY_ASSIGN(job.progress_percent, read_progress(row));
    ZORVEL_TRY_ASSIGN(job.result_json, read_json(row, 10));
    ZORVEL_TRY_ASSIGN(job.replay_request_json, read_json(row, 12));
    ZORVEL_TRY_ASSIGN(job.progress_json, read_json(row, 13));
    ZORVEL_TRY_ASSIGN(job.id, row.column_int64(0));
    ZORVEL_TRY_ASSIGN(job.kind, row.column_text(1));
    ZORVEL_TRY_ASSIGN(job.subject, row.column_optional_text(2));
    ZORVEL_TRY_ASSIGN(job.status, row.column_text(3));
    ZORVEL_TRY_ASSIGN(job.message, row.column_text(5));
    ZORVEL_TRY_ASSIGN(job.created_at, row.column_int64(6));
    ZORVEL_TRY_ASSIGN(job.started_at, row.column_optional_int64(7));
    ZORVEL_TRY_ASSIGN(job.finished_at, row.column_optional_int64(8));
    ZORVEL_TRY_ASSIGN(job.cancel_requested_at, row.column_optional_int64(9));
    ZORVEL_TRY_ASSIGN(job.error, row.column_optional_text(11));
    ZORVEL_TRY_ASSIGN(job.updated_at, row.column_int64(14));
    ZORVEL_TRY_ASSIGN(const auto file_contents, row.column_int64(15));
    ZORVEL_TRY_ASSIGN(const auto secret_values, row.column_int64(16));
    job.file_contents_returned = file_contents != 0;
    job.secret_values_returned = secret_values != 0;
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_completed, daemon_job_transfer_bytes_from_row(row, 17));
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_total, daemon_job_transfer_bytes_from_row(row, 18));
    return job;
}

} // namespace

Result<std::optional<std::string>> LocalState::get_metadata(std::string_view key) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db_, "SELECT value FROM metadata WHERE key = ?1"));
    ZORVEL_TRY(query.bind_text(1, key));
    ZORVEL_TRY_ASSIGN(const bool row, query.step());
    if (!row)
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(auto value, query.column_text(0));
    return std::optional<std::string>(std::move(value));
}

Result<std::vector<StateDaemonJob>> LocalState::list_daemon_jobs(std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, k_select_jobs));
    ZORVEL_TRY(query.bind_int64(
        1, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, k_max_daemon_job_rows))));
    std::vector<StateDaemonJob> jobs;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool row, query.step());
        if (!row)
            break;
        ZORVEL_TRY_ASSIGN(auto job, map_daemon_job_row(query));
        jobs.push_back(std::move(job));
    }
    return jobs;
}

Result<StateDaemonJobScan> LocalState::scan_daemon_jobs(std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, k_select_jobs));
    ZORVEL_TRY(query.bind_int64(
        1, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, k_max_daemon_job_rows))));
    StateDaemonJobScan scan;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool row, query.step());
        if (!row)
            break;
        auto job = map_daemon_job_row(query);
        if (job)
            scan.jobs.push_back(std::move(*job));
        else
            ++scan.unreadable_count;
    }
    return scan;
}

} // namespace zorvel::state
