// How a state database carries this machine's vouch: its id with the key's MAC over the id
// and the workspace (the `metadata` rows), and a MAC per answer row. Shared by the opening
// of the database and the readers of answers.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/database.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::state::vouching {

// The workspace root a database file belongs to: the root of `root/.zorvel/state/larkspan.sqlite`,
// else the file's own folder.
[[nodiscard]] std::filesystem::path root_of(const std::filesystem::path& database);

// What the database's own rows say of it: no vouch at all, the form the key once gave (the id
// alone, before a vouch named its workspace), or this key's vouch for this workspace.
enum class Standing { none, earlier_form, ours };

// The vouch of the database at `path`, read through `db`. A key problem, or a key missing
// where the file carries a vouch, is an `Io` error in plain words; a tracked file is `none`.
[[nodiscard]] Result<Standing> standing(Database& db, const std::filesystem::path& path);

// A fresh id and this key's vouch of it for the database's workspace.
[[nodiscard]] Result<void> stamp(Database& db, const std::filesystem::path& path);

// Brings a database vouched in the earlier form into this one, once, inside one IMMEDIATE
// transaction: its id vouched for this workspace, its answer rows that count vouched as a
// full-mode session's, and the settings files beside it vouched in the earlier form too.
[[nodiscard]] Result<void> bring_forward(Database& db, const std::filesystem::path& path);

// What every answer MAC of one database shares: the database's id and its workspace.
struct AnswerContext {
    std::string database;
};

[[nodiscard]] Result<AnswerContext> answer_context(Database& db);

[[nodiscard]] Result<std::optional<std::string>> answer_fault(Database& db,
                                                              const AnswerContext& context,
                                                              std::int64_t answer_event_id,
                                                              std::int64_t request_event_id);

} // namespace zorvel::state::vouching
