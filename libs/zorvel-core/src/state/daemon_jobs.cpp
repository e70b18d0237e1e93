/*
 * Decodes rows of `daemon_jobs` into `StateDaemonJob` values and looks up single values in
 * `metadata` by key. One tuple, `k_job_columns`, supplies both the column list of the SELECT and
 * the decoding of its rows, so a column added there reaches both. The two job readers run the same
 * statement under the same capped limit and differ in how they treat a row that does not convert:
 * `list_daemon_jobs` leaves the whole read to `read_rows`, while `scan_daemon_jobs` steps the
 * query itself, counts such a row and goes on.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>

#include <algorithm>
#include <string>

namespace zorvel::state {

namespace {

constexpr std::string_view k_out_of_range = "out of range integral type conversion attempted";

// Tests the range of a byte before that of a percentage, because the two refusals carry different
// words: -1 or 300 is an out-of-range conversion, 101 to 255 breaks the 0..=100 rule, and 0 to 100
// passes. After both tests the narrowing cast cannot change the value.
Result<std::uint8_t> read_progress(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_int64(index));
    if (value < 0 || value > 255)
        return fail(conversion_error(row, index, "Integer", k_out_of_range));
    if (value > 100)
        return fail(conversion_error(
            row,
            index,
            "Integer",
            ZorvelError::invalid_command("daemon job progress is outside 0..=100").message()));
    return static_cast<std::uint8_t>(value);
}

// SQL NULL gives an empty optional, but text that is present has to parse, and the parser's own
// message becomes the conversion error.
Result<std::optional<json::Json>> read_json(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto text, row.column_optional_text(index));
    if (!text)
        return std::optional<json::Json>{};
    auto parsed = json::parse(*text);
    if (!parsed)
        return fail(conversion_error(row, index, "Text", parsed.error().text()));
    return std::optional<json::Json>(std::move(*parsed));
}

// Unlike a count, a negative byte count refuses the row.
Result<std::optional<std::uint64_t>> read_transfer_bytes(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_optional_int64(index));
    if (!value)
        return std::optional<std::uint64_t>{};
    if (*value < 0)
        return fail(conversion_error(row, index, "Integer", k_out_of_range));
    // The sign was tested first because the cast would turn -1 into 18446744073709551615 and
    // report it as a real size.
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value));
}

using Job = StateDaemonJob;

// The checked conversions (progress and the JSON columns) are read first: a row with a bad
// one fails with it whatever else is wrong.
constexpr auto k_job_columns = std::tuple{
    column("id", &Job::id),
    column("kind", &Job::kind),
    column("subject", &Job::subject),
    column("status", &Job::status),
    checked_first(column("progress_percent", &Job::progress_percent, read_progress)),
    column("message", &Job::message),
    column("created_at", &Job::created_at),
    column("started_at", &Job::started_at),
    column("finished_at", &Job::finished_at),
    column("cancel_requested_at", &Job::cancel_requested_at),
    checked_first(column("result_json", &Job::result_json, read_json)),
    column("error", &Job::error),
    checked_first(column("replay_request_json", &Job::replay_request_json, read_json)),
    checked_first(column("progress_json", &Job::progress_json, read_json)),
    column("updated_at", &Job::updated_at),
    column("file_contents_returned", &Job::file_contents_returned),
    column("secret_values_returned", &Job::secret_values_returned),
    column("transfer_bytes_completed", &Job::transfer_bytes_completed, read_transfer_bytes),
    column("transfer_bytes_total", &Job::transfer_bytes_total, read_transfer_bytes)};

// The newest rows, handed back oldest first: a busy daemon keeps its recent jobs visible.
const std::string& select_jobs() {
    // The inner query takes the highest ids and the outer one turns them round: with ids 1 to 5
    // and a limit of 2 it picks 5 and 4, then returns 4, 5.
    static const std::string sql =
        "SELECT " + column_names<k_job_columns>()
        + "\nFROM (SELECT * FROM daemon_jobs ORDER BY id DESC LIMIT ?1)\n"
          "ORDER BY id ASC";
    return sql;
}

} // namespace

// A key without a row is an empty optional, not an error.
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
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, select_jobs()));
    // The cap is applied while the limit is still unsigned. Cast first, the largest 64-bit limit
    // would become -1, which SQLite takes as no limit at all. A limit of 0 stays 0 and yields no
    // rows.
    ZORVEL_TRY(query.bind_int64(
        1, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, k_max_daemon_job_rows))));
    return read_rows<StateDaemonJob>(query, k_job_columns);
}

Result<StateDaemonJobScan> LocalState::scan_daemon_jobs(std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, select_jobs()));
    ZORVEL_TRY(query.bind_int64(
        1, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, k_max_daemon_job_rows))));
    StateDaemonJobScan scan;
    for (;;) {
        // Only a row that fails to convert is counted; a failing step ends the scan with its
        // error, and the jobs gathered so far are dropped.
        ZORVEL_TRY_ASSIGN(const bool row, query.step());
        if (!row)
            break;
        // The limit was spent in SQL before this conversion, so unreadable rows use it up too:
        // with 10 rows fetched and 3 unreadable, `jobs` holds 7.
        auto job = read_row<StateDaemonJob>(query, k_job_columns);
        if (job)
            scan.jobs.push_back(std::move(*job));
        else
            ++scan.unreadable_count;
    }
    return scan;
}

} // namespace zorvel::state
