/*
 * Keeps setup version reports in a SQL table so that a repeated check can skip the verification
 * itself. A caller's request is reduced to a fingerprint, looked up together with the project, and
 * answered from the stored JSON when the row is recent enough. Otherwise the versions are verified
 * afresh and the result is written back under the same fingerprint. An unusable row counts as a
 * miss, while database errors go back to the caller.
 */
#include <zorvel/setup/version_cache.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>

#include <limits>

namespace zorvel::setup {

namespace {

struct CachedRow {
    std::string report_json;
    std::int64_t created_at = 0;
};

// The SELECT list and the row reader both take their columns from this tuple, so a column added
// here reaches both; the upsert below spells out its columns by hand.
constexpr auto k_cached_columns = std::tuple{state::column("report_json", &CachedRow::report_json),
                                             state::column("created_at", &CachedRow::created_at)};

const std::string& select_sql() {
    static const std::string sql = "SELECT " + state::column_names<k_cached_columns>()
                                   + "\n    FROM setup_version_cache\n"
                                     "    WHERE project = ?1 AND fingerprint = ?2";
    return sql;
}

// The conflict target is the project alone, so a project keeps one row: storing fingerprint A and
// then B leaves only B, and a later lookup for A misses.
constexpr std::string_view k_upsert_sql =
    "INSERT INTO setup_version_cache(project, fingerprint, report_json, created_at)\n"
    "    VALUES(?1, ?2, ?3, ?4)\n"
    "    ON CONFLICT(project) DO UPDATE SET\n"
    "    fingerprint = excluded.fingerprint,\n"
    "    report_json = excluded.report_json,\n"
    "    created_at = excluded.created_at";

// Subtracts without signed overflow, which would be undefined behaviour. With now = 1000 and the
// lowest possible created_at, the true difference does not fit, so the result is the int64
// maximum.
std::int64_t saturating_age(std::int64_t now, std::int64_t created_at) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, created_at, &age))
        return created_at < 0 ? std::numeric_limits<std::int64_t>::max()
                              : std::numeric_limits<std::int64_t>::min();
    return age;
}

} // namespace

Result<std::optional<CachedSetupVersionReport>>
get_setup_version_cache(state::LocalState& state,
                        std::string_view project,
                        std::string_view fingerprint,
                        std::int64_t max_age_seconds) {
    using Miss = std::optional<CachedSetupVersionReport>;
    const std::int64_t now = state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(state::Statement statement,
                      state::Statement::prepare(state.db(), select_sql()));
    ZORVEL_TRY(statement.bind_text(1, project));
    ZORVEL_TRY(statement.bind_text(2, fingerprint));
    ZORVEL_TRY_ASSIGN(const bool has_row, statement.step());
    if (!has_row)
        return Miss();
    // A row whose columns or JSON cannot be read is treated as absent, so the next store
    // replaces it instead of the cache failing every caller.
    const auto row = state::read_row<CachedRow>(statement, k_cached_columns);
    if (!row)
        return Miss();
    const std::int64_t age = saturating_age(now, row->created_at);
    // A negative age means the row is stamped later than the current clock, so it is not used. The
    // limit is inclusive: with a maximum of 60, age 60 hits and 61 misses.
    if (age < 0 || age > max_age_seconds)
        return Miss();
    auto report = read_setup_version_verify_report(row->report_json);
    if (!report)
        return Miss();
    report->cache_hit = true;
    report->cache_age_seconds = age;
    return Miss(CachedSetupVersionReport{.report = std::move(*report), .age_seconds = age});
}

Result<void> store_setup_version_cache(state::LocalState& state,
                                       std::string_view project,
                                       std::string_view fingerprint,
                                       const SetupVersionVerifyReport& report) {
    // Works on a copy because the hit markers belong to one lookup; they are cleared before saving
    // and set again on each hit.
    SetupVersionVerifyReport stored = report;
    stored.cache_hit = false;
    stored.cache_age_seconds.reset();
    const std::string text = setup_version_verify_report_json_text(stored);
    ZORVEL_TRY_ASSIGN(state::Statement statement,
                      state::Statement::prepare(state.db(), k_upsert_sql));
    ZORVEL_TRY(statement.bind_text(1, project));
    ZORVEL_TRY(statement.bind_text(2, fingerprint));
    ZORVEL_TRY(statement.bind_text(3, text));
    ZORVEL_TRY(statement.bind_int64(4, state::unix_timestamp()));
    return statement.run();
}

Result<SetupVersionVerifyReport>
verify_setup_versions_cached(state::LocalState& state,
                             std::string_view project,
                             const std::filesystem::path& root,
                             const std::vector<std::filesystem::path>& path_entries,
                             std::int64_t max_age_seconds) {
    const std::string fingerprint = setup_version_cache_fingerprint_with_paths(root, path_entries);
    ZORVEL_TRY_ASSIGN(auto cached,
                      get_setup_version_cache(state, project, fingerprint, max_age_seconds));
    if (cached) {
        // Must come before the return, which moves the report out.
        remember_verification(root, cached->report);
        return std::move(cached->report);
    }
    SetupVersionVerifyReport report = verify_setup_versions_with_paths(root, path_entries);
    // If the write fails, the caller gets that error instead of the fresh report.
    ZORVEL_TRY(store_setup_version_cache(state, project, fingerprint, report));
    return report;
}

} // namespace zorvel::setup
