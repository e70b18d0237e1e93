// What this machine wrote as the person's, told from what came with a folder: the state
// database and the settings under `.zorvel/local/` count only when this user's key vouches
// for them and git does not track them. Anything else reads as absent.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

// The words the doctor and a refused write give for a file the key does not vouch for.
inline constexpr std::string_view k_foreign_reason = "came with the folder: not used";

// What git says of a file under a root: it tracks it, it does not (or no repository holds
// the root), or it cannot say (a `.git` it cannot read).
enum class Tracking { untracked, tracked, unknown };

// Whether git tracks `relative` (to `root`). git lives above this layer, so each program
// installs its check once at start; until then only the key is judged.
using TrackedProbe = Tracking (*)(const std::filesystem::path& root,
                                  const std::filesystem::path& relative);
void set_tracked_probe(TrackedProbe probe);

// True only when git says it tracks the file. A file of ours already carries this key's MAC,
// which no stranger's file can: when git cannot say, the MAC alone decides, so a `.git` git
// cannot read does not cost this machine its own state.
[[nodiscard]] bool tracked_by_git(const std::filesystem::path& root,
                                  const std::filesystem::path& relative);

// Whom a write speaks for. Only the person (a full-mode session, the desktop) moves a
// foreign file aside to start afresh; any other write over one is refused.
enum class Voice { agent, person };

// Who writes, as a row it vouches for records it: the voice, and the tool (or program)
// named in the row; an empty tool names none.
struct Speaker {
    Voice voice = Voice::agent;
    std::string tool{};
    bool operator==(const Speaker&) const = default;
};

// The voice of a program that is always the same one (the desktop is the person's), for the
// writes that are given none; the agent's until the program says otherwise. Set once at
// start: a request's own voice travels with it (`request::Context`).
void set_process_voice(Voice voice);

// The voice the program set for itself.
[[nodiscard]] Voice process_voice();

// The one test for a settings file `name` under `root/.zorvel/local/` read as `bytes`: true
// only when its MAC beside it (`name.mac`) is this key's for these bytes and git does not
// track the file.
[[nodiscard]] bool
settings_vouched(const std::filesystem::path& root, std::string_view name, std::string_view bytes);

// The same test, with a key problem (unreadable, wrongly owned or permitted, missing where one
// was used) as an `Io` error in plain words instead of a "no".
[[nodiscard]] Result<bool> check_settings_vouched(const std::filesystem::path& root,
                                                  std::string_view name,
                                                  std::string_view bytes);

// Writes the settings file `name` (atomically, `mode` as `write_file_atomic` takes it) and
// its MAC. A file there the key does not vouch for is moved aside first in the person's
// voice and refused in any other (`InvalidCommand` naming it).
[[nodiscard]] Result<void> write_vouched_settings(const std::filesystem::path& root,
                                                  std::string_view name,
                                                  std::string_view content,
                                                  Voice voice,
                                                  std::optional<unsigned> mode = std::nullopt);

// The same in the program's voice (`process_voice`).
[[nodiscard]] Result<void> write_vouched_settings(const std::filesystem::path& root,
                                                  std::string_view name,
                                                  std::string_view content,
                                                  std::optional<unsigned> mode = std::nullopt);

// Renames `path` to `path.came-with-folder` and returns the new path: the one copy kept
// aside of that file, so an earlier copy of it is replaced. Every move aside goes through here.
[[nodiscard]] Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

// Where the state database of `root` stands: missing (or without our schema), vouched for,
// there but not vouched for, or another user's file. Fails as a read-only open does, and
// on a key problem.
enum class DatabaseOrigin { missing, ours, foreign, another_user };
[[nodiscard]] Result<DatabaseOrigin> state_database_origin(const std::filesystem::path& root);

// The words for a state database (or its folder) owned by another user: whose it is.
[[nodiscard]] std::optional<std::string> another_users_state(const std::filesystem::path& root);

// What starting afresh did: the files moved aside, each with where it went.
struct MovedAside {
    std::string from; // relative to the root
    std::string to;
    bool operator==(const MovedAside&) const = default;
};

// The person's explicit word to start afresh: the state database (and the files SQLite keeps
// beside it) that this machine's key does not vouch for is moved aside, one copy at most.
// Only in the person's `voice`; a database of ours, another user's or one git tracks is never
// moved (`InvalidCommand` saying why). Nothing there: nothing moved.
[[nodiscard]] Result<std::vector<MovedAside>> start_afresh(const std::filesystem::path& root,
                                                           Voice voice);

// The workspace a vouch is bound to: the root's real path and its file identity, as text
// for a MAC. `Io` when the root cannot be examined.
[[nodiscard]] Result<std::string> workspace_binding(const std::filesystem::path& root);

class Database;

namespace maintenance {

// Writes a fresh random id and this machine's MAC of it into `db`'s `metadata` table, as a
// new database gets them with its schema; a database made here at an older schema (a test's
// fixture) is vouched for by it. Never for a file that came with a folder. `Sqlite`/`Io`.
[[nodiscard]] Result<void> stamp_as_ours(Database& db);

} // namespace maintenance

// A row that grants something (an approval, a denial, a fulfilment) vouched for in `db`:
// a MAC over the database's id and workspace, the row, the request it answers and the voice
// that wrote it (`speaker`: only the person's counts, naming its tool). Written inside the
// caller's transaction.
[[nodiscard]] Result<void> vouch_answer(Database& db,
                                        std::int64_t answer_event_id,
                                        std::int64_t request_event_id,
                                        const Speaker& speaker);

// Why the answer row does not count as vouched for (no MAC, a MAC for other content, another
// database or request, a voice that is not a full-mode session's), or nothing when it counts.
[[nodiscard]] Result<std::optional<std::string>>
answer_vouch_fault(Database& db, std::int64_t answer_event_id, std::int64_t request_event_id);

struct ForeignFile {
    std::string path; // relative to the root
    std::string reason;
    bool operator==(const ForeignFile&) const = default;
};

// The state database and every settings file under `.zorvel/local/` that read as absent
// because the key does not vouch for them, in name order.
// `database_ours`: the caller holds an open of the database as this machine's own, so it is
// not judged again.
[[nodiscard]] std::vector<ForeignFile> foreign_files(const std::filesystem::path& root,
                                                     bool database_ours = false);

} // namespace zorvel::state
