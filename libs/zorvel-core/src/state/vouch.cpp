/*
 * Decides whether a workspace's settings files, its state database and the answers recorded there
 * carry a vouch of this machine's key, and writes those vouches. Current messages are framed from
 * the content and the workspace binding, so a vouch holds in one folder. Settings keep their MAC
 * in a sidecar, while the database and its answers keep theirs in the metadata table. An earlier
 * unbound form is still accepted under conditions until it is rewritten. Key and file trouble
 * mostly travels as a failed Result, apart from a plain no.
 */
#include "database_vouch.hpp"

#include <zorvel/records/record_file.hpp>
#include <zorvel/state/failure_text.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/machine_key.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::state {

namespace {

namespace fs = std::filesystem;

// Purpose words: the earlier forms (the id alone; a settings file by name and bytes) are
// only ever checked, to bring them forward.
constexpr std::string_view k_settings_purpose_earlier = "larkspan settings";
// The purpose given to machine_key::mac must be the one later given to check, so rewording it
// would cut off the sidecars already written.
constexpr std::string_view k_settings_purpose = "larkspan workspace settings";
constexpr std::string_view k_database_purpose_earlier = "larkspan state database";
constexpr std::string_view k_database_purpose = "larkspan workspace state database";
constexpr std::string_view k_answer_purpose = "larkspan answer";

// The id and its vouch are separate metadata rows. The vouch covers the id, so neither can be
// replaced alone.
constexpr std::string_view k_id_key = "state_id";
// Read while a database is still in the earlier form, and deleted once a current vouch is written.
constexpr std::string_view k_earlier_mac_key = "state_id_mac";
constexpr std::string_view k_vouch_key = "state_id_vouch";
// Followed by the answer's event id, as in answer_vouch:42.
constexpr std::string_view k_answer_key_prefix = "answer_vouch:";

constexpr std::string_view k_mac_suffix = ".mac";
constexpr std::string_view k_aside_marker = ".came-with-folder";
constexpr std::string_view k_state_file = ".zorvel/state/larkspan.sqlite";

// The words of a full-mode session, the only voice whose answers count.
constexpr std::string_view k_full_mode = "full";

// Both of these are shared by the whole process and atomic, so they can be set and read from
// different threads. A null probe means git is not asked.
std::atomic<TrackedProbe> g_probe{nullptr};
// Starts as agent, so a process must call set_process_voice before the overload without a voice
// may replace foreign settings.
std::atomic<Voice> g_process_voice{Voice::agent};

fs::path local_folder(const fs::path& root) {
    return root / ".zorvel" / "local";
}

// Each part with its length first, so no two lists of parts make the same message.
void frame(std::string& out, std::string_view part) {
    // The parts ab and c give 2:ab1:c, while a and bc give 1:a2:bc, though both join to abc.
    out += std::to_string(part.size());
    out.push_back(':');
    out.append(part);
}

// Name, a zero byte, then the content. This layout must stay byte for byte, or sidecars of the
// earlier form no longer check.
std::string settings_message_earlier(std::string_view name, std::string_view bytes) {
    std::string message(name);
    message.push_back('\0');
    message.append(bytes);
    return message;
}

// A settings file's MAC message: its name, its workspace and its bytes, so a vouched file
// renamed to another setting's name, or copied into another workspace, is not vouched there.
std::string
settings_message(std::string_view name, std::string_view binding, std::string_view bytes) {
    std::string message;
    frame(message, name);
    frame(message, binding);
    frame(message, bytes);
    return message;
}

// Also serves as the database part of an answer's message, which ties answers to both the id and
// the workspace.
std::string database_message(std::string_view id, std::string_view binding) {
    std::string message;
    frame(message, id);
    frame(message, binding);
    return message;
}

// The marker is looked for anywhere in the name, so a copy set aside that gained a further suffix
// is still passed over when the folder is listed.
bool is_own_helper_file(std::string_view name) {
    return name.ends_with(k_mac_suffix) || name.find(k_aside_marker) != std::string_view::npos
           || name.starts_with(files::k_temporary_prefix);
}

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);

    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. That
    // case, and a buffer too small, fall back to the number.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_name != nullptr)
        return std::string("`") + found->pw_name + "`";
    return "user id " + std::to_string(uid);
}

// A vouch is there but no key is: the key was lost or moved, which is the person's to fix;
// their state never reads as a stranger's meanwhile.
Result<void> require_key(std::string_view what) {
    // A failure to look for the key is passed on as it is, apart from the key being absent.
    ZORVEL_TRY_ASSIGN(const bool present, machine_key::key_exists());
    if (present)
        return {};
    const auto path = machine_key::key_path();
    return fail(ZorvelError::io(
        "this machine's key `" + (path ? path->string() : std::string("(no home)"))
        + "` is missing, yet `" + std::string(what)
        + "` carries a key's vouch: put the key file back from a backup (mode 0600); if that "
          "file came from elsewhere, start afresh instead (nothing was changed)"));
}

// The MAC lines of a sidecar: at most two (the old and the new one while a write is under
// way).
std::vector<std::string> mac_lines(std::string_view text) {
    // Blank lines are skipped and do not count toward the two, and trailing carriage returns are
    // cut.
    std::vector<std::string> out;
    while (!text.empty() && out.size() < 2) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            out.emplace_back(line);
        // Without this break, end + 1 would wrap to 0, nothing would be removed, and the last line
        // would be taken twice.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

bool owned_here(const fs::path& path) {
    struct stat st {};

    // lstat looks at a link itself and not its target, so the owner of the link is what counts. A
    // path that cannot be examined is not owned here.
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

} // namespace

void set_tracked_probe(TrackedProbe probe) {
    g_probe.store(probe);
}

// False without a probe and for answers other than tracked; callers then judge by owner and MAC.
bool tracked_by_git(const fs::path& root, const fs::path& relative) {
    const auto probe = g_probe.load();
    return probe != nullptr && probe(root, relative) == Tracking::tracked;
}

void set_process_voice(Voice voice) {
    g_process_voice.store(voice);
}

Voice process_voice() {
    return g_process_voice.load();
}

// Builds the folder's identity from its resolved path, device and inode. A folder that is moved,
// copied or made anew gets another binding, and its old vouches stop holding. Path /w/p on device
// 5 with inode 77 gives 4:/w/p1:52:77.
Result<std::string> workspace_binding(const fs::path& root) {
    char resolved[PATH_MAX];
    // Resolving first gives the same binding when the workspace is reached through a link. The
    // folder must exist.
    if (::realpath(root.c_str(), resolved) == nullptr)
        return fail(ZorvelError::io("the workspace `" + root.string()
                                    + "` cannot be examined: " + std::strerror(errno)));

    struct stat st {};

    if (::stat(resolved, &st) != 0)
        return fail(ZorvelError::io("the workspace `" + root.string()
                                    + "` cannot be examined: " + std::strerror(errno)));
    std::string binding;
    frame(binding, resolved);
    // Written as decimal text, so the binding does not depend on how wide dev_t and ino_t are.
    frame(binding, std::to_string(static_cast<unsigned long long>(st.st_dev)));
    frame(binding, std::to_string(static_cast<unsigned long long>(st.st_ino)));
    return binding;
}

// Three outcomes: true for vouched, false for not vouched, and a failure when that cannot be
// judged. The bytes come from the caller, so the answer is about what was read and not about what
// the file holds later.
Result<bool>
check_settings_vouched(const fs::path& root, std::string_view name, std::string_view bytes) {
    const fs::path relative = fs::path(".zorvel") / "local" / std::string(name);
    if (tracked_by_git(root, relative))
        return false;
    const fs::path sidecar = local_folder(root) / (std::string(name) + std::string(k_mac_suffix));
    ZORVEL_TRY_ASSIGN(const auto text, files::read_regular_file_bounded(sidecar, 512));
    if (!text)
        return false;
    const auto lines = mac_lines(*text);
    if (lines.empty())
        return false;
    // Asked once a sidecar with a MAC is found, so a workspace without vouches reads as not
    // vouched even on a machine that has no key.
    ZORVEL_TRY(require_key(relative.string()));
    ZORVEL_TRY_ASSIGN(const auto binding, workspace_binding(root));
    const std::string message = settings_message(name, binding, bytes);
    // Either line may match, because during a write the sidecar names both the old and the new
    // bytes.
    for (const auto& line : lines) {
        ZORVEL_TRY_ASSIGN(const bool vouched,
                          machine_key::check(k_settings_purpose, message, line));
        if (vouched)
            return true;
    }
    // The earlier form, by name and bytes alone, counts for this user's own file until the
    // first full-mode write brings it forward.
    if (!owned_here(local_folder(root) / std::string(name)) || !owned_here(sidecar))
        return false;
    for (const auto& line : lines) {
        ZORVEL_TRY_ASSIGN(const bool vouched,
                          machine_key::check(k_settings_purpose_earlier,
                                             settings_message_earlier(name, bytes),
                                             line));
        if (vouched)
            return true;
    }
    return false;
}

// Folds a failure into false. A caller that must tell a missing key from a foreign file needs
// check_settings_vouched.
bool settings_vouched(const fs::path& root, std::string_view name, std::string_view bytes) {
    return check_settings_vouched(root, name, bytes).value_or(false);
}

Result<fs::path> move_aside(const fs::path& path) {
    // The marker is added to the file name, not as a new path part, so config.json becomes
    // config.json.came-with-folder in the same folder and the rename stays within one directory.
    const fs::path aside = path.native() + std::string(k_aside_marker);
    // One copy kept aside per file: a later move replaces the earlier copy.
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return fail(ZorvelError::io("`" + path.string()
                                    + "` could not be moved aside: " + std::strerror(errno)));
    return aside;
}

Result<void> write_vouched_settings(const fs::path& root,
                                    std::string_view name,
                                    std::string_view content,
                                    std::optional<unsigned> mode) {
    return write_vouched_settings(root, name, content, process_voice(), mode);
}

// An absent file may be written in any voice, and so may one that is vouched. A file that is
// present but not vouched needs Voice::person, and is moved aside before the new bytes go in.
Result<void> write_vouched_settings(const fs::path& root,
                                    std::string_view name,
                                    std::string_view content,
                                    Voice voice,
                                    std::optional<unsigned> mode) {
    const fs::path path = local_folder(root) / std::string(name);
    const fs::path sidecar = local_folder(root) / (std::string(name) + std::string(k_mac_suffix));
    ZORVEL_TRY_ASSIGN(const auto existing,
                      files::read_regular_file_bounded(path, files::k_max_record_file_bytes));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present. So does a path
    // whose status cannot be read, since its type is then not not_found.
    const bool present = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
    bool ours = false;
    if (existing) {
        // A key problem stops the write before anything moves.
        ZORVEL_TRY_ASSIGN(ours, check_settings_vouched(root, name, *existing));
    }
    if (present && !ours) {
        if (voice != Voice::person)
            return fail(ZorvelError::invalid_command(
                "`.zorvel/local/" + std::string(name) + "` " + std::string(k_foreign_reason)
                + "; only a person's write in full mode replaces it (keeping it aside)"));
        ZORVEL_TRY(move_aside(path));
    }
    ZORVEL_TRY_ASSIGN(const auto binding, workspace_binding(root));
    ZORVEL_TRY_ASSIGN(
        const auto mac,
        machine_key::mac(k_settings_purpose, settings_message(name, binding, content)));
    // The bytes and their MAC change together: first a sidecar vouching for both the old and
    // the new bytes, then the bytes, then the new MAC alone. A kill at any step leaves the
    // old or the new settings vouched.
    if (ours && existing) {
        // Computed from the bytes just judged and not copied from the sidecar, so settings vouched
        // in the earlier form also get a current MAC for the old bytes.
        ZORVEL_TRY_ASSIGN(
            const auto old_mac,
            machine_key::mac(k_settings_purpose, settings_message(name, binding, *existing)));
        // Two lines are as many as mac_lines reads back, so no third may be added here.
        ZORVEL_TRY(files::write_file_atomic(sidecar, old_mac + "\n" + mac + "\n"));
    } else {
        // With no vouched bytes to keep valid, the sidecar still goes first, so the new bytes do
        // not appear before their MAC.
        ZORVEL_TRY(files::write_file_atomic(sidecar, mac + "\n"));
    }
    ZORVEL_TRY(files::write_file_atomic(path, content, mode));
    // Drops the old MAC, after which the earlier bytes, if put back, are no longer vouched.
    return files::write_file_atomic(sidecar, mac + "\n");
}

// Looks at the state folder as well as the database file, because either may belong to someone
// else. A path that is missing is passed over, so a workspace without state gives nullopt.
std::optional<std::string> another_users_state(const fs::path& root) {
    for (const fs::path& path : {root / ".zorvel" / "state", root / k_state_file}) {
        struct stat st {};

        if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            return "`" + std::string(k_state_file) + "` is another user's state (owner "
                   + user_name(st.st_uid) + ")";
    }
    return std::nullopt;
}

// The refusals come before the first rename, so each of them leaves the folder as it was. With no
// database there the result is an empty list and not a failure.
Result<std::vector<MovedAside>> start_afresh(const fs::path& root, Voice voice) {
    if (voice != Voice::person)
        return fail(ZorvelError::invalid_command(
            "only the person, in a full-mode session, starts the state afresh; nothing was moved"));
    if (const auto other = another_users_state(root))
        return fail(ZorvelError::invalid_command(
            *other + ": it is never moved or written from this account; nothing was moved"));
    if (tracked_by_git(root, k_state_file))
        return fail(ZorvelError::invalid_command(
            "`" + std::string(k_state_file)
            + "` is tracked by git, so it is the repository's; nothing was moved"));
    // A failure to judge the origin, such as a missing key, also ends here, before anything moves.
    ZORVEL_TRY_ASSIGN(const auto origin, state_database_origin(root));
    std::vector<MovedAside> moved;
    if (origin == DatabaseOrigin::ours)
        return fail(ZorvelError::invalid_command(
            "`" + std::string(k_state_file)
            + "` is this machine's own state; starting afresh moves only a database that came "
              "with the folder, and nothing was moved"));
    const fs::path path = root / k_state_file;
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found)
        return moved;
    ZORVEL_TRY_ASSIGN(const auto aside, move_aside(path));
    moved.push_back({.from = std::string(k_state_file),
                     .to = std::string(k_state_file) + std::string(k_aside_marker)});
    (void)aside;
    // SQLite looks for these names beside the database, so one left behind could be taken for part
    // of a new database of the same name. They follow the database under matching names: the -wal
    // file becomes larkspan.sqlite-wal.came-with-folder.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const fs::path beside = path.native() + suffix;
        const fs::path old_aside = beside.native() + std::string(k_aside_marker);
        if (fs::symlink_status(beside, ec).type() == fs::file_type::not_found) {
            // No stale companion is left beside the copy it no longer belongs to.
            ::unlink(old_aside.c_str());
            continue;
        }
        ZORVEL_TRY(move_aside(beside));
        moved.push_back({.from = std::string(k_state_file) + suffix,
                         .to = std::string(k_state_file) + suffix + std::string(k_aside_marker)});
    }
    return moved;
}

// Gathers a report and changes nothing. A file that cannot be judged is listed with the reason, so
// one bad file does not hide the others.
std::vector<ForeignFile> foreign_files(const fs::path& root, bool database_ours) {
    std::vector<ForeignFile> out;
    if (database_ours) {
        // Judged by the caller's open: nothing to say of the database.
    } else if (const auto other = another_users_state(root)) {
        out.push_back({.path = std::string(k_state_file), .reason = "another user's state"});
    } else if (const auto origin = state_database_origin(root); !origin) {
        out.push_back({.path = std::string(k_state_file),
                       .reason = "not judged: " + origin.error().message()});
    } else if (*origin == DatabaseOrigin::foreign) {
        out.push_back({.path = std::string(k_state_file), .reason = std::string(k_foreign_reason)});
    }
    std::vector<std::string> names;
    std::error_code ec;
    // A missing local folder sets ec and the loop body never runs, which leaves the settings part
    // of the report empty.
    for (fs::directory_iterator it(local_folder(root), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        const std::string name = it->path().filename().string();
        // Links are kept, so they are judged below instead of passing unseen; folders and other
        // kinds of entry are skipped.
        if (!it->is_symlink(type_ec) && !it->is_regular_file(type_ec))
            continue;
        if (!is_own_helper_file(name))
            names.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the report the same from run to run.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto bytes = files::read_regular_file_bounded(local_folder(root) / name,
                                                            files::k_max_record_file_bytes);
        // Without bytes there is nothing to check a MAC against, so such a file is reported as
        // foreign.
        if (!bytes || !*bytes) {
            out.push_back(
                {.path = ".zorvel/local/" + name, .reason = std::string(k_foreign_reason)});
            continue;
        }
        const auto vouched = check_settings_vouched(root, name, **bytes);
        if (!vouched)
            out.push_back({.path = ".zorvel/local/" + name,
                           .reason = "not judged: " + vouched.error().message()});
        else if (!*vouched)
            out.push_back(
                {.path = ".zorvel/local/" + name, .reason = std::string(k_foreign_reason)});
    }
    return out;
}

// --- The database's vouch and its answer rows ---

namespace {

// An empty optional means the row is missing or its value is not text.
struct DatabaseRows {
    std::optional<std::string> id;
    std::optional<std::string> earlier_mac;
    std::optional<std::string> vouch;
};

// Asked before the metadata queries, since preparing a SELECT on a table that does not exist fails
// in SQLite.
Result<bool> metadata_table_present(Database& db) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT 1 FROM sqlite_master "
                                         "WHERE type = 'table' AND name = 'metadata'"));
    return query.step();
}

// A metadata value as text; what the file holds there in another type is no value of ours.
Result<std::optional<std::string>> metadata_text(Database& db, std::string_view key) {
    // The CASE has no ELSE, so a value of another type comes back as NULL and reads the same as a
    // missing row.
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT CASE WHEN typeof(value) = 'text' THEN value END "
                                         "FROM metadata WHERE key = ?1"));
    ZORVEL_TRY(query.bind_text(1, key));
    ZORVEL_TRY_ASSIGN(const bool row, query.step());
    if (!row)
        return std::optional<std::string>{};
    return query.column_optional_text(0);
}

Result<DatabaseRows> database_rows(Database& db) {
    DatabaseRows rows;
    ZORVEL_TRY_ASSIGN(rows.id, metadata_text(db, k_id_key));
    ZORVEL_TRY_ASSIGN(rows.earlier_mac, metadata_text(db, k_earlier_mac_key));
    ZORVEL_TRY_ASSIGN(rows.vouch, metadata_text(db, k_vouch_key));
    return rows;
}

Result<void> put_metadata(Database& db, std::string_view key, std::string_view value) {
    ZORVEL_TRY_ASSIGN(auto insert,
                      Statement::prepare(db,
                                         "INSERT OR REPLACE INTO metadata(key, value) "
                                         "VALUES(?1, ?2)"));
    ZORVEL_TRY(insert.bind_text(1, key));
    ZORVEL_TRY(insert.bind_text(2, value));
    return insert.run();
}

Result<void> drop_metadata(Database& db, std::string_view key) {
    ZORVEL_TRY_ASSIGN(auto remove, Statement::prepare(db, "DELETE FROM metadata WHERE key = ?1"));
    ZORVEL_TRY(remove.bind_text(1, key));
    return remove.run();
}

// One event row as a MAC covers it.
Result<std::optional<std::string>> event_text(Database& db, std::int64_t id) {
    ZORVEL_TRY_ASSIGN(
        auto query,
        Statement::prepare(
            db, "SELECT kind, subject, detail_json, created_at FROM events WHERE id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, id));
    ZORVEL_TRY_ASSIGN(const bool row, query.step());
    if (!row)
        return std::optional<std::string>{};
    // Each column is framed, so text cannot shift from one column to the next without changing the
    // result. Changing the order or adding a column breaks the answer vouches already stored.
    std::string out;
    frame(out, std::to_string(id));
    ZORVEL_TRY_ASSIGN(const auto kind, query.column_text(0));
    frame(out, kind);
    ZORVEL_TRY_ASSIGN(const auto subject, query.column_optional_text(1));
    // Tells a NULL subject from an empty one, which would otherwise look alike: NULL gives n0: and
    // empty gives s0:.
    out.push_back(subject ? 's' : 'n');
    frame(out, subject.value_or(""));
    ZORVEL_TRY_ASSIGN(const auto detail, query.column_text(2));
    frame(out, detail);
    ZORVEL_TRY_ASSIGN(const auto created, query.column_int64(3));
    frame(out, std::to_string(created));
    return std::optional<std::string>(std::move(out));
}

// Covers the database, the full text of both events, and the voice, so a change to any of them
// breaks the MAC. Gives nullopt when either event is not in the log.
Result<std::optional<std::string>> answer_message(Database& db,
                                                  const vouching::AnswerContext& context,
                                                  std::int64_t answer,
                                                  std::int64_t request,
                                                  std::string_view mode,
                                                  std::string_view tool) {
    ZORVEL_TRY_ASSIGN(const auto answer_row, event_text(db, answer));
    ZORVEL_TRY_ASSIGN(const auto request_row, event_text(db, request));
    if (!answer_row || !request_row)
        return std::optional<std::string>{};
    std::string message;
    frame(message, context.database);
    frame(message, *answer_row);
    frame(message, *request_row);
    frame(message, mode);
    frame(message, tool);
    return std::optional<std::string>(std::move(message));
}

std::string answer_key(std::int64_t answer) {
    return std::string(k_answer_key_prefix) + std::to_string(answer);
}

// The stored vouch of an answer: its voice (mode and tool) and the MAC, tab-separated.
struct StoredVouch {
    std::string mode;
    std::string tool;
    std::string mac;
};

// Splits at the first and the last tab, so full, desktop and a MAC come apart as three parts. No
// tab, or just one, gives nullopt.
std::optional<StoredVouch> parse_vouch(std::string_view value) {
    const auto first = value.find('\t');
    const auto last = value.rfind('\t');
    if (first == std::string_view::npos || last == first)
        return std::nullopt;
    return StoredVouch{.mode = std::string(value.substr(0, first)),
                       .tool = std::string(value.substr(first + 1, last - first - 1)),
                       .mac = std::string(value.substr(last + 1))};
}

Result<void> write_answer_vouch(Database& db,
                                const vouching::AnswerContext& context,
                                std::int64_t answer,
                                std::int64_t request,
                                std::string_view mode,
                                std::string tool) {
    // Done before the message is built, because the MAC must cover the tool as it is stored and
    // later read back. It also keeps the tab as a separator alone.
    std::replace(tool.begin(), tool.end(), '\t', ' ');
    ZORVEL_TRY_ASSIGN(const auto message, answer_message(db, context, answer, request, mode, tool));
    if (!message)
        return fail(ZorvelError::invalid_command("answer event #" + std::to_string(answer)
                                                 + " or its request is not in the log"));
    ZORVEL_TRY_ASSIGN(const auto mac, machine_key::mac(k_answer_purpose, *message));
    return put_metadata(db, answer_key(answer), std::string(mode) + "\t" + tool + "\t" + mac);
}

// The ids this key brought forward from the earlier form, one a line, in the key's folder:
// an id is brought forward once, so a copy of a database of then (a backup restored at
// another path after the original moved on) stays a stranger's.
std::optional<fs::path> forward_list() {
    const auto key = machine_key::key_path();
    if (!key)
        return std::nullopt;
    return key->parent_path() / "brought-forward";
}

// The list is searched line by line from the start, by whole lines, so an id that merely begins
// another one does not match.
bool brought_forward_before(std::string_view id) {
    const auto list = forward_list();
    if (!list)
        return false;
    const auto text = files::read_regular_file_bounded(*list, 16 * 1024 * 1024);
    if (!text || !*text)
        return false;
    std::string_view rest = **text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (rest.substr(0, end) == id)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

Result<void> note_brought_forward(std::string_view id) {
    const auto list = forward_list();
    if (!list)
        return fail(ZorvelError::io("this machine's key has no folder"));
    // O_APPEND puts each new line at the end even when another process adds one too, and
    // O_NOFOLLOW refuses a link in the list's place.
    const int fd =
        ::open(list->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(ZorvelError::io("`" + list->string()
                                    + "` could not be written: " + std::strerror(errno)));
    const std::string line = std::string(id) + "\n";
    // A short write counts as a failure, and fsync must succeed before the id is taken as noted.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                         && ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
        return fail(ZorvelError::io("`" + list->string() + "` could not be written"));
    return {};
}

} // namespace

namespace vouching {

// The standard layout is matched by name: /w/.zorvel/state/larkspan.sqlite gives /w. A database
// elsewhere is bound to its own folder, so /tmp/x.sqlite gives /tmp.
fs::path root_of(const fs::path& database) {
    const auto state_dir = database.parent_path();
    const auto zorvel_dir = state_dir.parent_path();
    if (database.filename() == "larkspan.sqlite" && state_dir.filename() == "state"
        && zorvel_dir.filename() == ".zorvel")
        return zorvel_dir.parent_path();
    return state_dir;
}

// Judges an open database without writing to it. The result none covers a stranger's database as
// well as one with no vouch at all, while a failure means it could not be judged.
Result<Standing> standing(Database& db, const fs::path& path) {
    const fs::path root = root_of(path);
    // The tracked path is the standard one, so a database opened from somewhere else is not ruled
    // out by it.
    if (tracked_by_git(root, k_state_file) && path == root / k_state_file)
        return Standing::none;
    ZORVEL_TRY_ASSIGN(const bool has_metadata, metadata_table_present(db));
    if (!has_metadata)
        return Standing::none;
    ZORVEL_TRY_ASSIGN(const auto rows, database_rows(db));
    if (!rows.id || rows.id->empty() || (!rows.vouch && !rows.earlier_mac))
        return Standing::none;
    // Comes after the rows are read, so a database that carries no vouch never asks for a key.
    ZORVEL_TRY(require_key(database_label(path)));
    if (rows.vouch) {
        ZORVEL_TRY_ASSIGN(const auto binding, workspace_binding(root));
        ZORVEL_TRY_ASSIGN(const bool ours,
                          machine_key::check(k_database_purpose,
                                             database_message(*rows.id, binding),
                                             *rows.vouch));
        // A vouch of the current form that does not hold is final: the earlier form is
        // never consulted beside it, so a migrated pair copied elsewhere stays a stranger's.
        return ours ? Standing::ours : Standing::none;
    }
    // The earlier MAC covers the id alone and says nothing of the folder, so ownership and the
    // list of ids already brought forward must settle the rest.
    if (!owned_here(path))
        return Standing::none;
    ZORVEL_TRY_ASSIGN(const bool earlier,
                      machine_key::check(k_database_purpose_earlier, *rows.id, *rows.earlier_mac));
    if (!earlier || brought_forward_before(*rows.id))
        return Standing::none;
    return Standing::earlier_form;
}

// Gives the database a new id and a vouch for this workspace. Answers vouched under a previous id
// stop matching, since their message holds that id. No transaction is opened here, so a caller
// that needs the row changes to land together must hold one.
Result<void> stamp(Database& db, const fs::path& path) {
    std::array<std::uint8_t, 16> id_bytes{};
    // RAND_bytes reports success with 1 and nothing else. The 16 bytes become an id of 32 hex
    // digits.
    if (RAND_bytes(id_bytes.data(), static_cast<int>(id_bytes.size())) != 1)
        return fail(ZorvelError::io("no random bytes for the state database's id"));
    const std::string id = hex_encode(id_bytes);
    ZORVEL_TRY_ASSIGN(const auto binding, workspace_binding(root_of(path)));
    ZORVEL_TRY_ASSIGN(const auto mac,
                      machine_key::mac(k_database_purpose, database_message(id, binding)));
    // The random bytes, the binding and the MAC are all in hand by now, so a failure in getting
    // them leaves the rows untouched.
    ZORVEL_TRY(put_metadata(db, k_id_key, id));
    ZORVEL_TRY(put_metadata(db, k_vouch_key, mac));
    return drop_metadata(db, k_earlier_mac_key);
}

// Worked out once and passed along, so checking many answers does not read the id and examine the
// folder for each. A missing id counts as empty text.
Result<AnswerContext> answer_context(Database& db) {
    ZORVEL_TRY_ASSIGN(const auto id, metadata_text(db, k_id_key));
    ZORVEL_TRY_ASSIGN(const auto binding, workspace_binding(root_of(db.file())));
    return AnswerContext{.database = database_message(id.value_or(""), binding)};
}

// An empty optional means the answer holds. Text is the end of a sentence about the answer, for
// the caller to complete, and a failed Result means the check itself could not be made.
Result<std::optional<std::string>> answer_fault(Database& db,
                                                const AnswerContext& context,
                                                std::int64_t answer,
                                                std::int64_t request) {
    ZORVEL_TRY_ASSIGN(const auto stored, metadata_text(db, answer_key(answer)));
    if (!stored)
        return std::optional<std::string>("carries no vouch of this machine's key");
    const auto vouch = parse_vouch(*stored);
    if (!vouch)
        return std::optional<std::string>("carries a vouch this machine's key did not write");
    // Mode and tool are taken from the stored row, and the MAC then shows whether they are the
    // ones that were vouched.
    ZORVEL_TRY_ASSIGN(const auto message,
                      answer_message(db, context, answer, request, vouch->mode, vouch->tool));
    if (!message)
        return std::optional<std::string>("names no request in this log");
    ZORVEL_TRY_ASSIGN(const bool verified,
                      machine_key::check(k_answer_purpose, *message, vouch->mac));
    if (!verified)
        return std::optional<std::string>(
            "does not match its vouch: it was changed, or copied from another database or "
            "request");
    // Comes after the MAC check, so the mode compared here is one the key covered.
    if (vouch->mode != k_full_mode)
        return std::optional<std::string>("was not written in a full-mode session");
    return std::optional<std::string>{};
}

// Rewrites an earlier-form database, its answers and its settings to the current form, keeping the
// database id. Calling it again, or on a database of another standing, changes nothing and
// succeeds.
Result<void> bring_forward(Database& db, const fs::path& path) {
    // An immediate transaction takes the write lock at the start, so what is read next cannot be
    // changed by another writer before the updates.
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db, TransactionKind::Immediate));
    // Read again under the write lock: another process may have brought it forward.
    ZORVEL_TRY_ASSIGN(const auto now, standing(db, path));
    if (now != Standing::earlier_form)
        return tx.commit();
    ZORVEL_TRY_ASSIGN(const auto rows, database_rows(db));
    const fs::path root = root_of(path);
    ZORVEL_TRY_ASSIGN(const auto binding, workspace_binding(root));
    ZORVEL_TRY_ASSIGN(const auto mac,
                      machine_key::mac(k_database_purpose, database_message(*rows.id, binding)));
    // Uses the id already there, unlike stamp, because the list of ids brought forward is searched
    // by it.
    ZORVEL_TRY(put_metadata(db, k_vouch_key, mac));
    ZORVEL_TRY(drop_metadata(db, k_earlier_mac_key));
    const AnswerContext context{.database = database_message(*rows.id, binding)};
    // The answers that counted under the earlier form (a request of the kind each answers,
    // recorded before it) were written by the tools of a full-mode session then.
    std::vector<std::pair<std::int64_t, std::int64_t>> answers;
    {
        // Pairs each answer with the earlier event its detail_json names. The nested CASE keeps
        // json_type and json_extract away from text that is not JSON, and an id that is missing or
        // not an integer gives NULL, which joins to no row. The pairs are collected first, and the
        // block ends the query before metadata is written.
        ZORVEL_TRY_ASSIGN(auto query,
                          Statement::prepare(
                              db,
                              "SELECT a.id, a.kind, r.id, r.kind FROM events AS a JOIN events AS r "
                              "ON r.id = (CASE WHEN json_valid(a.detail_json) THEN (CASE WHEN "
                              "json_type(a.detail_json, '$.request_event_id') = 'integer' THEN "
                              "json_extract(a.detail_json, '$.request_event_id') END) END) "
                              "WHERE a.id > r.id ORDER BY a.id"));
        for (;;) {
            ZORVEL_TRY_ASSIGN(const bool row, query.step());
            if (!row)
                break;
            ZORVEL_TRY_ASSIGN(const auto answer_kind_name, query.column_text(1));
            ZORVEL_TRY_ASSIGN(const auto request_kind_name, query.column_text(3));
            // Skips events that are not answers, and answers that point at a request of another
            // kind.
            const auto known = answer_kind(answer_kind_name);
            if (!known || known->request_kind != request_kind_name)
                continue;
            ZORVEL_TRY_ASSIGN(const auto answer, query.column_int64(0));
            ZORVEL_TRY_ASSIGN(const auto request, query.column_int64(2));
            answers.emplace_back(answer, request);
        }
    }
    for (const auto& [answer, request] : answers) {
        ZORVEL_TRY_ASSIGN(const auto stored, metadata_text(db, answer_key(answer)));
        // An answer that already has a stored vouch keeps it as it is.
        if (!stored)
            ZORVEL_TRY(write_answer_vouch(
                db, context, answer, request, k_full_mode, "recorded before rows were vouched"));
    }
    // The settings beside it that the key vouched for by name and bytes alone.
    std::error_code ec;
    // A file that cannot be read or does not match is passed over and keeps its standing. A
    // failure to make or write a new MAC returns before the commit.
    for (fs::directory_iterator it(local_folder(root), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        // Links are ruled out by name because is_regular_file follows them and would accept a link
        // to a regular file.
        if (is_own_helper_file(name) || it->is_symlink(type_ec) || !it->is_regular_file(type_ec))
            continue;
        const auto bytes =
            files::read_regular_file_bounded(it->path(), files::k_max_record_file_bytes);
        if (!bytes || !*bytes)
            continue;
        const fs::path sidecar = local_folder(root) / (name + std::string(k_mac_suffix));
        const auto text = files::read_regular_file_bounded(sidecar, 512);
        if (!text || !*text || !owned_here(it->path()) || !owned_here(sidecar))
            continue;
        const auto lines = mac_lines(**text);
        const bool earlier = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            // A check that fails counts as no match, so that file is left alone and the rest go
            // on.
            return machine_key::check(
                       k_settings_purpose_earlier, settings_message_earlier(name, **bytes), line)
                .value_or(false);
        });
        if (!earlier)
            continue;
        ZORVEL_TRY_ASSIGN(
            const auto settings_mac,
            machine_key::mac(k_settings_purpose, settings_message(name, binding, **bytes)));
        // One line replaces the sidecar, so the earlier MAC is gone. The new one checks by itself,
        // whether or not the commit below succeeds.
        ZORVEL_TRY(files::write_file_atomic(sidecar, settings_mac + "\n"));
    }
    ZORVEL_TRY(tx.commit());
    // Noted once the database holds the new vouch, so a failure before never costs the
    // person their own state.
    return note_brought_forward(*rows.id);
}

} // namespace vouching

// Both events must already be in the log, since the MAC is taken over their rows as they stand
// now; a later change to either one makes answer_vouch_fault report a mismatch.
Result<void> vouch_answer(Database& db,
                          std::int64_t answer_event_id,
                          std::int64_t request_event_id,
                          const Speaker& speaker) {
    // A decision counts only as a full-mode session's (or the desktop's): in any other voice
    // nothing is recorded.
    if (speaker.voice != Voice::person)
        return fail(ZorvelError::invalid_command(
            "a request is decided only by the person, in a full-mode session or the desktop; "
            "nothing was recorded"));
    ZORVEL_TRY_ASSIGN(const auto context, vouching::answer_context(db));
    return write_answer_vouch(
        db, context, answer_event_id, request_event_id, k_full_mode, speaker.tool);
}

// For a single answer: it builds the context on each call, where a loop over many can build it
// once and call answer_fault directly.
Result<std::optional<std::string>>
answer_vouch_fault(Database& db, std::int64_t answer_event_id, std::int64_t request_event_id) {
    ZORVEL_TRY_ASSIGN(const auto context, vouching::answer_context(db));
    return vouching::answer_fault(db, context, answer_event_id, request_event_id);
}

} // namespace zorvel::state
