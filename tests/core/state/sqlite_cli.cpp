#include "sqlite_cli.hpp"

#include <zorvel/state/database.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/process.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace zorvel::test {

CliResult sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
    CliResult result;
    const auto run = process::run(process::RunOptions{
        .argv = {"sqlite3", "-batch", db.string(), sql},
        .timeout = std::chrono::milliseconds(30000),
    });
    if (!run)
        return result;
    result.exit_code = run->exit_code.value_or(-1);
    result.output = run->stdout_data + run->stderr_data;
    return result;
}

void stamp_as_ours(const std::filesystem::path& db) {
    auto opened = state::Database::open(db, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(opened) << opened.error().message();
    const auto stamped = state::maintenance::stamp_as_ours(*opened);
    ASSERT_TRUE(stamped) << stamped.error().message();
}

} // namespace zorvel::test
