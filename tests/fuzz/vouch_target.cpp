// This machine's key and what it vouches for, as they may stand on disk: the key file in the
// user's state folder (any bytes, mode and kind of file), a settings file under
// `.zorvel/local/` with its `.mac` sidecar (hand-written, changed after writing, another
// setting's, a link), the state database's `state_id` and its MAC, and a decision row with
// its vouch. The property: nothing
// reads as vouched that this machine's key did not write, and what the writers wrote, unchanged,
// does. What "written by this key" means is modelled here apart from the code: HMAC-SHA256 of
// the purpose word, a NUL and the message, under the key file's bytes.
#include "fuzz_targets.hpp"

#include <zorvel/state/database.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/machine_key.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan::fuzz {
namespace {

namespace fs = std::filesystem;

// The purpose words the code MACs under; a MAC of one is never taken for another.
constexpr std::string_view k_settings_purpose = "larkspan workspace settings";
constexpr std::string_view k_database_purpose = "larkspan workspace state database";
constexpr std::string_view k_answer_purpose = "larkspan answer";
constexpr std::string_view k_fuzz_purpose = "larkspan fuzz";

// The settings files Larkspan writes as the person's.
constexpr std::array<std::string_view, 4> k_settings_names = {
    "sync-provider.yaml",
    "cloud-policy.yaml",
    "hosted-vault-recipient-approvals.yaml",
    "desktop-cloud-access.json",
};

// The input, read front to back: single bytes, fields of a length byte and that many bytes,
// and the rest. Past the end every read is empty.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : text_(reinterpret_cast<const char*>(data), size) {}

    unsigned byte() {
        if (text_.empty())
            return 0;
        const auto value = static_cast<unsigned char>(text_.front());
        text_.remove_prefix(1);
        return value;
    }

    std::string field() {
        const std::size_t wanted = byte(); // before the size: it takes the length byte
        const std::size_t size = std::min(wanted, text_.size());
        std::string out(text_.substr(0, size));
        text_.remove_prefix(size);
        return out;
    }

    std::string rest() {
        std::string out(text_);
        text_ = {};
        return out;
    }

private:
    std::string_view text_;
};

std::string model_mac(std::string_view key, std::string_view purpose, std::string_view message) {
    std::string input(purpose);
    input.push_back('\0');
    input.append(message);
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    HMAC(EVP_sha256(),
         key.data(),
         static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(input.data()),
         input.size(),
         out.data(),
         &size);
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(k_digits[out[i] >> 4]);
        hex.push_back(k_digits[out[i] & 0xf]);
    }
    return hex;
}

// Each part with its length first.
void frame(std::string& out, std::string_view part) {
    out += std::to_string(part.size());
    out.push_back(':');
    out.append(part);
}

// The workspace as a vouch names it: the root's real path and its file identity.
std::string model_binding(const fs::path& root) {
    struct stat st {};

    const fs::path real = fs::canonical(root);
    if (::stat(real.c_str(), &st) != 0)
        property_broken("a workspace root cannot be examined");
    std::string out;
    frame(out, real.native());
    frame(out, std::to_string(static_cast<unsigned long long>(st.st_dev)));
    frame(out, std::to_string(static_cast<unsigned long long>(st.st_ino)));
    return out;
}

std::optional<std::string> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        property_broken("a fixture file could not be written");
}

// The bytes of this process's own key, made on first need by the code itself.
const std::string& own_key() {
    static const std::string key = [] {
        if (!zorvel::machine_key::mac(k_fuzz_purpose, ""))
            property_broken("this machine's key could not be made");
        const auto path = zorvel::machine_key::key_path();
        auto bytes = path ? file_bytes(*path) : std::nullopt;
        if (!bytes || bytes->size() != 32)
            property_broken("this machine's key is not where it was made");
        return *bytes;
    }();
    return key;
}

// `HOME` names `home` (and `XDG_STATE_HOME` its state folder) while the scope lives.
class StateHomeScope {
public:
    explicit StateHomeScope(const fs::path& home)
        : home_(saved("HOME"))
        , state_(saved("XDG_STATE_HOME")) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
    }

    StateHomeScope(const StateHomeScope&) = delete;
    StateHomeScope& operator=(const StateHomeScope&) = delete;

    ~StateHomeScope() {
        restore("HOME", home_);
        restore("XDG_STATE_HOME", state_);
    }

private:
    static std::optional<std::string> saved(const char* name) {
        const char* current = std::getenv(name);
        return current != nullptr ? std::optional<std::string>(current) : std::nullopt;
    }

    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> home_;
    std::optional<std::string> state_;
};

// The key file as it may stand: missing, a regular file of any bytes and mode, a link to one,
// or a folder. Only a regular file of exactly 32 bytes that its owner may read and write and
// nobody else may read is a key; anything else vouches for nothing, makes no MAC, and is
// left as it was.
void key_file(Reader& in) {
    static const zorvel::test::TempDir homes;
    static unsigned long next = 0;
    // A folder of its own per input: the code keeps a key it has read by its path.
    const fs::path home = homes.path() / std::to_string(next++);
    const fs::path folder = home / ".local" / "state" / "larkspan";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const fs::path path = folder / "machine.key";
    const unsigned kind = in.byte() % 4;
    const unsigned low = in.byte();
    const unsigned mode = (low | in.byte() << 8) & 0777;
    const std::string bytes = in.field();
    const std::string message = in.rest();
    if (kind == 1) {
        put(path, bytes);
        ::chmod(path.c_str(), mode);
    } else if (kind == 2) {
        put(folder / "elsewhere", bytes);
        ::chmod((folder / "elsewhere").c_str(), mode);
        fs::create_symlink("elsewhere", path);
    } else if (kind == 3) {
        fs::create_directory(path);
    }
    // Its owner reads and writes it and nobody else may, even for root.
    const bool sound =
        kind == 1 && (mode & 077) == 0 && (mode & 0600) == 0600 && bytes.size() == 32;
    const std::string wanted = model_mac(bytes, k_fuzz_purpose, message);
    {
        const StateHomeScope scope(home);
        namespace key = zorvel::machine_key;
        if (key::verify(k_fuzz_purpose, message, wanted) != sound)
            property_broken(sound ? "this user's own key does not vouch for its MAC"
                                  : "a key file that is not this user's alone vouched for a MAC");
        if (key::verify(k_fuzz_purpose, message, "")
            || key::verify(k_settings_purpose, message, wanted))
            property_broken("an empty MAC, or one of another purpose, was vouched for");
        std::error_code ec;
        if (kind == 0 && fs::symlink_status(path, ec).type() != fs::file_type::not_found)
            property_broken("checking a MAC made a key");
        const auto made = key::mac(k_fuzz_purpose, message);
        if (kind == 0) {
            // A key made now is this user's alone and is the one the MAC is under.
            struct stat st {};

            const auto fresh = file_bytes(path);
            if (!made || !fresh || fresh->size() != 32 || ::lstat(path.c_str(), &st) != 0
                || !S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0600
                || *made != model_mac(*fresh, k_fuzz_purpose, message))
                property_broken("a new key is not a 32-byte file of this user alone, or MACs "
                                "under another key");
        } else if (sound) {
            if (!made || *made != wanted)
                property_broken("this user's own key made another MAC");
        } else {
            if (made)
                property_broken("a key file that is not this user's alone made a MAC");
            const bool kept =
                kind == 3 ? fs::is_directory(path, ec)
                          : fs::is_symlink(path, ec) == (kind == 2) && file_bytes(path) == bytes;
            if (!kept)
                property_broken("a key file that is not this user's alone was replaced");
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A settings file and its sidecar: hand-written; written, then changed; another setting's
// MAC over the same bytes; the writer's MAC with bytes after it; or a link to a sidecar the
// writer wrote for the same name and bytes elsewhere.
void settings_file(Reader& in) {
    const zorvel::test::TempWorkspace workspace;
    const zorvel::test::TempWorkspace elsewhere;
    const unsigned which = in.byte() % k_settings_names.size();
    const std::string name(k_settings_names[which]);
    const std::string other(k_settings_names[(which + 1) % k_settings_names.size()]);
    const unsigned how = in.byte() % 5;
    const std::string written = in.field();
    const std::string content = in.field();
    const std::string extra = in.rest();
    const fs::path local = workspace.root() / ".zorvel" / "local";
    const fs::path mac = local / (name + ".mac");
    fs::create_directories(local);
    switch (how) {
    case 0:
        put(mac, extra);
        break;
    case 1:
        (void)workspace.write_settings(name, written);
        break;
    case 2:
        (void)workspace.write_settings(other, content);
        fs::rename(local / (other + ".mac"), mac);
        break;
    case 3: {
        (void)workspace.write_settings(name, written);
        std::ofstream(mac, std::ios::binary | std::ios::app) << extra;
        break;
    }
    default:
        (void)elsewhere.write_settings(name, content);
        fs::create_symlink(elsewhere.root() / ".zorvel" / "local" / (name + ".mac"), mac);
        break;
    }
    put(local / name, content);

    const bool vouched = zorvel::state::settings_vouched(workspace.root(), name, content);
    std::error_code ec;
    const bool regular = fs::symlink_status(mac, ec).type() == fs::file_type::regular;
    const auto sidecar = file_bytes(mac);
    std::string message;
    frame(message, name);
    frame(message, model_binding(workspace.root()));
    frame(message, content);
    const std::string expected = model_mac(own_key(), k_settings_purpose, message);
    // A write under way leaves the old and the new MAC, one a line.
    const auto holds = [&](const std::string& text) {
        const auto first = text.find('\n');
        return trimmed_line(text.substr(0, first)) == expected
               || (first != std::string::npos
                   && trimmed_line(text.substr(first + 1, text.find('\n', first + 1) - first - 1))
                          == expected);
    };
    if (vouched && !(regular && sidecar && holds(*sidecar)))
        property_broken("settings were vouched for that this machine's key did not write");
    if (how == 1 && written == content && !vouched)
        property_broken("settings the writer wrote, unchanged, were not vouched for");
    bool listed = false;
    for (const auto& foreign : zorvel::state::foreign_files(workspace.root()))
        listed = listed || foreign.path == ".zorvel/local/" + name;
    if (listed == vouched)
        property_broken("the state doctor's foreign files disagree with the vouching");
}

// The two metadata rows as they stand; absent for a row that is missing or not text.
struct Stamp {
    std::optional<std::string> id;
    std::optional<std::string> mac;
    bool operator==(const Stamp&) const = default;
};

Stamp read_stamp(sqlite3* db) {
    Stamp out;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT key, value FROM metadata WHERE key IN ('state_id', "
                           "'state_id_vouch')",
                           -1,
                           &query,
                           nullptr)
        != SQLITE_OK)
        return out;
    while (sqlite3_step(query) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        if (key == nullptr || sqlite3_column_type(query, 1) == SQLITE_NULL)
            continue;
        const auto* value = static_cast<const char*>(sqlite3_column_blob(query, 1));
        std::string text(value != nullptr ? value : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(query, 1)));
        (std::string_view(key) == "state_id" ? out.id : out.mac) = std::move(text);
    }
    sqlite3_finalize(query);
    return out;
}

Stamp stamp_of(const fs::path& path) {
    auto db = zorvel::state::Database::open(path, SQLITE_OPEN_READONLY);
    return db ? read_stamp(db->handle()) : Stamp{};
}

// The one workspace the database inputs use, and the bytes of the state database this
// machine made there: each input starts from those bytes at the same path.
struct MadeDatabase {
    MadeDatabase() {
        {
            if (!zorvel::state::LocalState::open(workspace.root(), zorvel::state::Voice::person))
                property_broken("the state database could not be made");
        }
        auto made = file_bytes(workspace.state_db());
        if (!made)
            property_broken("the state database was not written");
        bytes = std::move(*made);
    }

    zorvel::test::TempWorkspace workspace;
    std::string bytes;
};

const MadeDatabase& made_database() {
    static const MadeDatabase made;
    return made;
}

// The made database back at its path, nothing beside it.
const zorvel::test::TempWorkspace& fresh_database() {
    const auto& made = made_database();
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        fs::remove(made.workspace.state_db().native() + suffix, ec);
    put(made.workspace.state_db(), made.bytes);
    return made.workspace;
}

// The state database this machine made, with its id and MAC rows then changed: either one or
// both set to the input's bytes (as text, a blob or a number), the input's bytes put after the
// MAC, or a row removed.
void database_file(Reader& in) {
    const auto& workspace = fresh_database();
    const unsigned how = in.byte();
    const std::string id = in.field();
    const std::string mac = in.rest();
    {
        auto db = zorvel::state::Database::open(workspace.state_db(), SQLITE_OPEN_READWRITE);
        if (!db)
            property_broken("the state database this machine made does not open");
        const Stamp original = read_stamp(db->handle());
        sqlite3_stmt* change = nullptr;
        const char* sql = nullptr;
        switch (how % 5) {
        case 0:
            sql = "UPDATE metadata SET value = ?1 WHERE key = 'state_id'";
            break;
        case 1:
            sql = "UPDATE metadata SET value = ?1 WHERE key = 'state_id_vouch'";
            break;
        case 2:
            sql = "UPDATE metadata SET value = CASE key WHEN 'state_id' THEN ?1 ELSE ?2 END "
                  "WHERE key IN ('state_id', 'state_id_vouch')";
            break;
        case 3:
            sql = "UPDATE metadata SET value = value || ?2 WHERE key = 'state_id_vouch'";
            break;
        default:
            sql = (how & 8) != 0 ? "DELETE FROM metadata WHERE key = 'state_id'"
                                 : "DELETE FROM metadata WHERE key = 'state_id_vouch'";
            break;
        }
        if (sqlite3_prepare_v2(db->handle(), sql, -1, &change, nullptr) != SQLITE_OK)
            property_broken("the stamp change does not prepare");
        const auto bind = [&](int index, const std::string& value) {
            if (index > sqlite3_bind_parameter_count(change))
                return;
            switch ((how >> 4) % 3) {
            case 0:
                sqlite3_bind_text(
                    change, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
                break;
            case 1:
                sqlite3_bind_blob(
                    change, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
                break;
            default:
                sqlite3_bind_int64(change, index, static_cast<sqlite3_int64>(value.size()));
                break;
            }
        };
        bind(1, id);
        bind(2, mac);
        sqlite3_step(change);
        sqlite3_finalize(change);
        if (read_stamp(db->handle()) == original) {
            // Nothing changed: what this machine stamped is its own.
            db = zorvel::fail(zorvel::ZorvelError::io("closed"));
            const auto origin = zorvel::state::state_database_origin(workspace.root());
            if (!origin || *origin != zorvel::state::DatabaseOrigin::ours)
                property_broken("the state database this machine stamped is not vouched for");
            return;
        }
    }

    const Stamp stamp = stamp_of(workspace.state_db());
    std::string message;
    if (stamp.id) {
        frame(message, *stamp.id);
        frame(message, model_binding(workspace.root()));
    }
    const bool stamped_here = stamp.id && stamp.mac && !stamp.id->empty()
                              && *stamp.mac == model_mac(own_key(), k_database_purpose, message);
    const auto origin = zorvel::state::state_database_origin(workspace.root());
    const bool ours = origin && *origin == zorvel::state::DatabaseOrigin::ours;
    if (ours && !stamped_here)
        property_broken("a state database was vouched for that this machine's key did not stamp");
    const auto read = zorvel::state::LocalState::open_read_only(workspace.root());
    if (read && *read && !ours)
        property_broken("a state database not vouched for was read as the person's state");
    if (!ours) {
        // An agent's write neither takes it nor stamps it as ours.
        if (zorvel::state::LocalState::open(workspace.root(), zorvel::state::Voice::agent))
            property_broken("an agent's write opened a state database not vouched for");
        if (stamp_of(workspace.state_db()) != stamp)
            property_broken("an agent's write changed a state database not vouched for");
    }
}

// What the answer's vouch covers, read as stored.
std::string answer_rows_text(sqlite3* db) {
    std::string out;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT quote(kind), quote(subject), quote(detail_json), "
                           "quote(created_at) FROM events ORDER BY id",
                           -1,
                           &query,
                           nullptr)
        != SQLITE_OK)
        property_broken("the events do not read");
    while (sqlite3_step(query) == SQLITE_ROW)
        for (int i = 0; i < 4; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, i));
            out += text != nullptr ? text : "";
            out.push_back('\n');
        }
    sqlite3_finalize(query);
    if (sqlite3_prepare_v2(db,
                           "SELECT quote(value) FROM metadata WHERE key LIKE 'answer_vouch:%'",
                           -1,
                           &query,
                           nullptr)
        == SQLITE_OK)
        while (sqlite3_step(query) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
            out += text != nullptr ? text : "";
        }
    sqlite3_finalize(query);
    return out;
}

// A request and the decision on it, vouched for as a full-mode tool writes it, then one of
// them or the vouch changed to the input's bytes: the decision counts only while every byte
// the vouch covers is as written.
void answer_row(Reader& in) {
    namespace st = zorvel::state;
    const auto& workspace = fresh_database();
    std::int64_t request = 0;
    {
        auto state = st::LocalState::open(workspace.root(), st::Voice::person);
        if (!state)
            property_broken("the state database this machine made does not open for a write");
        auto requested = state->record_event(
            "cloud_vault_pull_requested", "web", zorvel::json::Json{{"key", "API_KEY"}});
        auto approved =
            requested ? state->record_event("cloud_vault_pull_approved",
                                            "web",
                                            zorvel::json::Json{{"request_event_id", *requested}})
                      : requested;
        if (!requested || !approved
            || !st::vouch_answer(
                state->db(), *approved, *requested, {.voice = st::Voice::person, .tool = "fuzz"}))
            property_broken("a decision could not be recorded");
        request = *requested;
    }
    const unsigned how = in.byte() % 5;
    // Printable text: a row of bytes that are not text fails every reader of the log alike,
    // which is the log's rule, not the vouch's.
    std::string bytes = in.rest();
    for (char& c : bytes)
        c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 0x5f);
    std::string before;
    std::string after;
    {
        auto db = st::Database::open(workspace.state_db(), SQLITE_OPEN_READWRITE);
        if (!db)
            property_broken("the state database does not open");
        before = answer_rows_text(db->handle());
        const char* sql = nullptr;
        switch (how) {
        case 0:
            sql = "UPDATE events SET detail_json = ?1 WHERE kind = 'cloud_vault_pull_approved'";
            break;
        case 1:
            sql = "UPDATE events SET detail_json = ?1 WHERE kind = 'cloud_vault_pull_requested'";
            break;
        case 2:
            sql = "UPDATE metadata SET value = ?1 WHERE key LIKE 'answer_vouch:%'";
            break;
        case 3:
            sql = "UPDATE events SET subject = ?1 WHERE kind = 'cloud_vault_pull_requested'";
            break;
        default:
            sql = "UPDATE events SET created_at = length(?1) WHERE kind = "
                  "'cloud_vault_pull_approved'";
            break;
        }
        sqlite3_stmt* change = nullptr;
        if (sqlite3_prepare_v2(db->handle(), sql, -1, &change, nullptr) != SQLITE_OK)
            property_broken("the row change does not prepare");
        sqlite3_bind_text(
            change, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_step(change);
        sqlite3_finalize(change);
        after = answer_rows_text(db->handle());
    }
    auto state = st::LocalState::open_read_only(workspace.root());
    if (!state || !*state)
        property_broken("the state database this machine made does not read");
    bool counted = false;
    const auto visited = st::visit_answers(
        **state, "cloud_vault_pull_approved", request, [&](const st::StateEvent&, std::int64_t) {
            counted = true;
            return true;
        });
    if (!visited)
        property_broken("the answers could not be read: " + visited.error().message());
    if (counted && before != after)
        property_broken("a decision counted after a byte its vouch covers changed");
    if (!counted && before == after)
        property_broken("a decision this machine vouched for, unchanged, did not count");
}

} // namespace

// The first byte chooses the reader: the key file, a settings file and its MAC, the state
// database's stamp, or a decision row and its vouch.
int vouch_files(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    switch (in.byte() % 4) {
    case 0:
        key_file(in);
        break;
    case 1:
        settings_file(in);
        break;
    case 2:
        database_file(in);
        break;
    default:
        answer_row(in);
        break;
    }
    return 0;
}

} // namespace larkspan::fuzz
