// Runs the real `sqlite3` command-line tool on a database, for tests that check what
// another program sees in the file.
#pragma once

#include <filesystem>
#include <string>

namespace zorvel::test {

struct CliResult {
    int exit_code = -1;
    std::string output; // stdout and stderr together
};

// `sqlite3 -batch DB SQL` with stdin from /dev/null.
CliResult sqlite3_cli(const std::filesystem::path& db, const std::string& sql);

// Gives a database made by hand at an older schema (with a `metadata` table) the id and MAC
// a database made here carries, so it reads as this machine's.
void stamp_as_ours(const std::filesystem::path& db);

} // namespace zorvel::test
