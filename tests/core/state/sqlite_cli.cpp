#include "sqlite_cli.hpp"

#include <zorvel/support/process.hpp>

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

} // namespace zorvel::test
