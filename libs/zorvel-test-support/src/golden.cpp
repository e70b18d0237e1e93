/*
 * Compares JSON replies with stored golden files and prepares surroundings in which those replies
 * come out the same on every run. A reply is first put through normalised(), which swaps volatile
 * values and paths for placeholders, and compare() then checks its text against the file or, in
 * accepting mode, rewrites the file. OwnMachine replaces the process's environment for as long as
 * it lives. TemplateWorkspace builds an indexed workspace once, and WorkspaceCopy gives a test its
 * own copy along with a normaliser that knows its paths.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/golden.hpp>
#include <zorvel/workspace/index.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace zorvel::test::golden {
namespace {

using json::OrderedJson;

// Applies the replacements in their listed order, each to the result of the one before, so a
// longer path has to come before a path it starts with.
std::string replaced(std::string text, const Normaliser& normaliser) {
    for (const auto& [from, to] : normaliser.texts) {
        // An empty text is found at every position, so the search below would never come to an
        // end.
        if (from.empty())
            continue;
        // The search goes on behind the inserted text, so a replacement that contains the searched
        // text is not replaced again.
        for (auto at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// Rebuilds the value with its keys in the same order. Numbers, booleans and null come back
// unchanged unless their key is listed.
OrderedJson walk(const OrderedJson& value, const Normaliser& normaliser) {
    if (value.is_object()) {
        OrderedJson out = OrderedJson::object();
        for (const auto& [key, item] : value.items()) {
            // Only a plain value is hidden by its key. A null stays null, so the golden file still
            // shows whether the value was set, and an object or array under such a key is walked
            // like any other.
            const auto placeholder = normaliser.keys.find(key);
            if (placeholder != normaliser.keys.end() && !item.is_null() && !item.is_structured())
                out[key] = placeholder->second;
            else
                out[key] = walk(item, normaliser);
        }
        return out;
    }
    if (value.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& item : value)
            out.push_back(walk(item, normaliser));
        return out;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // A tool result's text is the report dumped: shown parsed, it diffs field by field.
        if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
            // A text that only looks like JSON fails to parse and is treated as plain text below.
            // The wrapper key keeps a parsed text distinct from a value that was an object to
            // begin with.
            if (auto parsed = json::parse_ordered(text); parsed && parsed->is_structured())
                return OrderedJson{{"parsed_text", walk(*parsed, normaliser)}};
        }
        return replaced(text, normaliser);
    }
    return value;
}

// A final line end adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A line diff by the longest common subsequence, each change with two lines of context.
std::string line_diff(const std::string& stored, const std::string& now) {
    const auto a = lines_of(stored);
    const auto b = lines_of(now);
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::uint32_t>> common(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    // common[i][j] is the length of the longest common subsequence of a from i on and b from j on.
    // The extra row and column stay 0 for the empty rest, and filling from the end means the cells
    // to the right and below are ready when needed.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);

    struct Row {
        char mark;
        // Counted from 1: the line in the stored text for a removed row, in the new text for the
        // others.
        std::size_t line;
        // Points into a or b, so those vectors must stay unchanged while the rows are in use.
        const std::string* text;
    };

    std::vector<Row> rows;
    std::size_t i = 0;
    std::size_t j = 0;
    // Walks the table from the start. Equal lines are kept; otherwise it drops the line whose loss
    // leaves the longer common rest. On a tie the removal goes first, so "x" changed to "y" shows
    // as -x, then +y. Testing j == m first keeps the lookup inside the table.
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            rows.push_back({' ', j + 1, &b[j]});
            ++i;
            ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            rows.push_back({'-', i + 1, &a[i]});
            ++i;
        } else {
            rows.push_back({'+', j + 1, &b[j]});
            ++j;
        }
    }
    std::vector<bool> shown(rows.size(), false);
    // Marks each change and two rows on either side, cut off at the ends: a change in row 1 shows
    // rows 0 to 3. The test k >= 2 avoids going below zero with an unsigned number.
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].mark != ' ')
            for (std::size_t c = k >= 2 ? k - 2 : 0; c < std::min(rows.size(), k + 3); ++c)
                shown[c] = true;
    std::string out = "--- stored\n+++ now\n";
    // Starts as true so that the first row shown gets a header too, even when nothing was skipped
    // before it.
    bool gap = true;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!shown[k]) {
            gap = true;
            continue;
        }
        if (gap)
            out += "@@ line " + std::to_string(rows[k].line) + "\n";
        gap = false;
        out += rows[k].mark;
        out += *rows[k].text;
        out += '\n';
    }
    return out;
}

} // namespace

// Lists the keys whose values differ from run to run. They are matched by name at any depth, so
// "created_at": 5 becomes "<volatile>" wherever it stands.
Normaliser default_normaliser() {
    Normaliser normaliser;
    for (const std::string_view key :
         {"created_at",   "updated_at",   "detected_at",  "last_seen_at", "resolved_at",
          "staged_at",    "verified_at",  "generated_at", "checked_at",   "indexed_at",
          "recorded_at",  "started_at",   "finished_at",  "completed_at", "expires_at",
          "requested_at", "decided_at",   "observed_at",  "timestamp",    "duration_ms",
          "elapsed_ms",   "last_indexed", "modified_at",  "mtime",        "now",
          "snapshot_id"})
        normaliser.keys.emplace(key, "<volatile>");
    return normaliser;
}

OrderedJson normalised(const OrderedJson& value, const Normaliser& normaliser) {
    return walk(value, normaliser);
}

// Only the exact value "1" turns this on; "true" or an empty value does not.
bool accepting() {
    const char* accept = std::getenv("LARKSPAN_ACCEPT_GOLDEN");
    return accept != nullptr && std::string_view(accept) == "1";
}

// An empty result means a match, anything else is the message for the failed test. The value is
// compared as it comes, so the caller normalises it first. In accepting mode nothing is compared,
// and only a failed write gives a message.
std::string compare(const std::filesystem::path& file, const OrderedJson& value) {
    const std::string now = json::dump_pretty(value) + "\n";
    if (accepting()) {
        // The error is not looked at: if the directory could not be made, the write that follows
        // fails and reports it.
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        const auto written = files::write_file_atomic(file, now);
        return written ? std::string()
                       : "cannot write " + file.string() + ": " + written.error().message();
    }
    const auto stored = files::read_file(file);
    if (!stored)
        return "no golden reply at " + file.string()
               + "; record it with LARKSPAN_ACCEPT_GOLDEN=1 and review the new file";
    if (*stored == now)
        return {};
    return "the reply differs from " + file.string()
           + " (accept a change made on purpose with LARKSPAN_ACCEPT_GOLDEN=1):\n"
           + line_diff(*stored, now);
}

// Looks at the directory itself, not below it, and gives the names without ".json". A directory
// that is missing or cannot be read gives an empty set.
std::set<std::string> stored_names(const std::filesystem::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json")
            names.insert(it->path().stem().string());
    return names;
}

// Works byte by byte: "a/b c" becomes "a_b_c". Names that differ only in replaced characters end
// up the same, so callers need names that stay distinct.
std::string file_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == '-' || c == '_';
        out.push_back(kept ? c : '_');
    }
    return out;
}

// The environment belongs to the whole process, so no other thread should read or change it while
// this object is made or destroyed.
OwnMachine::OwnMachine(const std::filesystem::path& home) {
    const auto bin = home / "bin";
    std::error_code ec;
    std::filesystem::create_directories(bin, ec);
    for (const char* where : {"/usr/bin/git", "/bin/git", "/usr/local/bin/git"})
        if (std::filesystem::exists(where, ec)) {
            // PATH is set to this directory alone below, so git is the only program found through
            // it. The first git that exists is taken.
            std::filesystem::create_symlink(where, bin / "git", ec);
            break;
        }
    set("HOME", home.string());
    set("PATH", bin.string());
    set("XDG_CONFIG_HOME", (home / ".config").string());
    set("XDG_DATA_HOME", (home / ".local/share").string());
    set("XDG_CACHE_HOME", (home / ".cache").string());
    set("XDG_STATE_HOME", (home / ".local/state").string());
    set("XDG_RUNTIME_DIR", (home / "run").string());
    set("LARKSPAN_UPDATER_ENDPOINT", "http://127.0.0.1:9/downloads/latest.json");
    set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Whether bubblewrap starts is the machine's: a reply is the same where it cannot.
    set("LARKSPAN_SANDBOX", "off");
}

// Goes backwards so that a variable set twice ends with its oldest saved value. One that did not
// exist before is removed, not left empty.
OwnMachine::~OwnMachine() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

// Saves the old value before changing it, and as a copy, because the pointer from getenv may no
// longer hold after setenv. No value means the variable is removed.
void OwnMachine::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// Builds two committed repositories, "app" and "web", inside one workspace, together with a note
// that belongs to neither.
TemplateWorkspace::TemplateWorkspace() {
    const GitRepo app{GitRepo::InDirectory{root() / "app"}};
    app.write("README.md", "# app\n");
    app.write("src/main.c", "int main(void) { return 0; }\n");
    app.write("package.json", "{\"name\": \"app\", \"scripts\": {\"test\": \"true\"}}\n");
    app.write(".env.example", "API_KEY=\n");
    app.write(".zorvel/env.yaml",
              "schema_version: 1\nvariables:\n  - name: API_KEY\n    required: true\n"
              "    secret: true\n    source: {kind: local_encrypted, key: API_KEY}\n"
              "commands: []\ngenerated_from: []\n");
    app.commit_all("first");
    const GitRepo web{GitRepo::InDirectory{root() / "web"}};
    web.write("index.html", "<p>web</p>\n");
    web.commit_all("first");
    workspace_.write("notes/readme.md", "notes\n");
    workspace_.write(".zorvel/workspace.yaml",
                     "schema_version: 1\nname: golden\nroot: /w\nprojects:\n  - path: app\n"
                     "  - path: web\n");
    workspace_.write(".zorvel/env.yaml",
                     "schema_version: 1\nvariables: []\ncommands: []\ngenerated_from: []\n");
    // Comes after all the files are written, so that the index covers them. The state is a local
    // object and is gone when the constructor ends, before any copy can be made from the template.
    auto state = state::LocalState::open(root());
    if (!state)
        throw std::runtime_error("cannot open the template's state: " + state.error().message());
    if (auto indexed = workspace::index_workspace(*state, root()); !indexed)
        throw std::runtime_error("cannot index the template: " + indexed.error().message());
}

WorkspaceCopy::WorkspaceCopy(const TemplateWorkspace& from)
    : root_(dir_.path() / "workspace")
    , template_root_(from.root()) {
    // Links are copied as links, not as the files they point to. A failed copy throws, as no error
    // code is passed.
    std::filesystem::copy(from.root(),
                          root_,
                          std::filesystem::copy_options::recursive
                              | std::filesystem::copy_options::copy_symlinks);
    // The state vouched for where it now lies: a copy is another workspace to this machine.
    if (const auto db_path = state::maintenance::default_state_path(root_);
        std::filesystem::exists(db_path)) {
        // Opened without the flag that creates a file, so only an existing database is stamped. It
        // happens before the times are set below, since writing to the database would change its
        // time again.
        auto db = state::Database::open(db_path, SQLITE_OPEN_READWRITE);
        if (!db || !state::maintenance::stamp_as_ours(*db))
            throw std::runtime_error("cannot vouch for the copy's state");
    }
    // Every copy's files carry the same times, so what is made from them (a snapshot's id)
    // is the same on every run.
    const auto fixed = std::filesystem::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1767225600)));
    std::error_code ec;
    // Links are skipped because setting the time of a link would change its target, which may lie
    // outside the copy.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink(ec))
            std::filesystem::last_write_time(it->path(), fixed, ec);
    // The iterator gives what is inside the root but not the root itself, so that is set on its
    // own.
    std::filesystem::last_write_time(root_, fixed, ec);
}

Normaliser WorkspaceCopy::normaliser() const {
    Normaliser normaliser = default_normaliser();
    // The order matters, as root_ lies inside dir_: with dir_ first, the root's path would turn
    // into "<temp>/workspace" and "<root>" would never appear.
    normaliser.texts = {{root_.string(), "<root>"},
                        {template_root_.string(), "<template>"},
                        {dir_.path().string(), "<temp>"}};
    return normaliser;
}

} // namespace zorvel::test::golden
