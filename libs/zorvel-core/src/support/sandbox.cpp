#include "process_detail.hpp"

#include <zorvel/support/budget.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace zorvel::process {
namespace fs = std::filesystem;

namespace {

fs::path canonical_or_normal(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool strictly_under(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

bool under_or_at(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// The first folder below `home` on the way to `path`: a toolchain kept in the home
// (`~/.cargo/bin/cargo`) is seen with the files beside its program.
std::optional<fs::path> home_folder_of(const fs::path& path, const fs::path& home) {
    if (!strictly_under(path, home))
        return std::nullopt;
    return home / *path.lexically_relative(home).begin();
}

void add_bind(std::vector<std::string>& out, const char* how, const fs::path& path) {
    out.emplace_back(how);
    out.push_back(path.string());
    out.push_back(path.string());
}

std::string first_line(std::string_view text) {
    text = text::trim(text);
    return std::string(text.substr(0, text.find('\n')));
}

std::mutex g_test_mutex;
std::vector<fs::path> g_test_writable;

std::vector<fs::path> test_writable() {
    const std::lock_guard lock(g_test_mutex);
    return g_test_writable;
}

// The read-only workspaces: each root as given (made absolute) and as its links resolve.
struct ReadOnlyRoot {
    std::uint64_t id = 0;
    fs::path named{};
    fs::path resolved{};
    std::string mode{};
};

std::mutex g_read_only_mutex;
std::vector<ReadOnlyRoot> g_read_only;
std::uint64_t g_next_read_only = 1;

std::vector<ReadOnlyRoot> read_only_now() {
    const std::lock_guard lock(g_read_only_mutex);
    return g_read_only;
}

// The read-only workspace `folder` lies in (at its root or below), by name or by where its
// links lead.
const ReadOnlyRoot* read_only_holding(const fs::path& folder,
                                      const std::vector<ReadOnlyRoot>& roots) {
    std::error_code ec;
    const fs::path named = fs::absolute(folder, ec).lexically_normal();
    const fs::path resolved = canonical_or_normal(named);
    for (const auto& r : roots)
        for (const auto& root : {r.named, r.resolved})
            if (under_or_at(named, root) || under_or_at(resolved, root))
                return &r;
    return nullptr;
}

// The folders of the person's and of the machine's that no child sees: the runtime folder
// with its sockets and tokens (the session bus, ssh and gpg agents, the daemon's token), the
// machine's run folder (the system bus, docker's socket), and the shared temporary folders
// and shared memory, where other programs leave sockets and files of their own. Each is
// replaced by an empty private folder; what a child needs there is bound again by name.
// A read of the user's own config keeps the machine's temporary folders, where a file the
// user's config includes may lie; a fetch or clone sees there only what it names: its local
// remote, the user's agent socket.
std::vector<fs::path> hidden_roots(const Sandbox& sandbox) {
    std::vector<fs::path> out;
    const auto hide = [&out](const fs::path& given) {
        if (given.empty() || !given.is_absolute())
            return;
        const fs::path path = canonical_or_normal(given);
        if (path == path.root_path() || !is_folder(path))
            return;
        for (const auto& h : out)
            if (under_or_at(path, h))
                return;
        std::erase_if(out, [&path](const fs::path& h) { return under_or_at(h, path); });
        out.push_back(path);
    };
    hide("/run");
    hide("/var/run");
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr)
        hide(runtime);
    if (sandbox.network == SandboxNetwork::shared || sandbox.home == SandboxHome::private_home) {
        hide("/tmp");
        hide("/var/tmp");
        hide("/dev/shm");
    }
    return out;
}

bool forced_off() {
    const char* value = std::getenv("LARKSPAN_SANDBOX");
    return value != nullptr && std::string_view(value) == "off";
}

std::mutex g_test_program_mutex;
std::optional<SandboxStatus> g_test_program_status;

} // namespace

namespace detail {

struct SandboxRecordState {
    std::mutex mutex;
    std::optional<SandboxStatus> outside{};
    std::size_t entered = 0; // scopes in force, under `g_records_mutex`
    SandboxHosts hosts;
};

} // namespace detail

namespace {

std::mutex g_records_mutex;
std::vector<detail::SandboxRecordState*> g_entered_records;

void mark_sandbox_outside(detail::SandboxRecordState& state, const SandboxStatus& status) {
    const std::lock_guard lock(state.mutex);
    if (!state.outside)
        state.outside = status;
}

} // namespace

SandboxRecord::SandboxRecord()
    : state_(std::make_shared<detail::SandboxRecordState>()) {}

std::optional<std::string> SandboxRecord::note() const {
    const std::lock_guard lock(state_->mutex);
    if (!state_->outside)
        return std::nullopt;
    return sandbox_line(*state_->outside);
}

void SandboxRecord::note_outside(const SandboxStatus& status) const {
    mark_sandbox_outside(*state_, status);
}

SandboxRecord::Scope::Scope(const SandboxRecord& record)
    : entered_(record.state_) {
    const std::lock_guard lock(g_records_mutex);
    if (entered_->entered++ == 0)
        g_entered_records.push_back(entered_.get());
}

SandboxRecord::Scope::~Scope() {
    bool over = false;
    {
        const std::lock_guard lock(g_records_mutex);
        if (--entered_->entered == 0) {
            std::erase(g_entered_records, entered_.get());
            over = true;
        }
    }
    // The request is over: the sandboxes it kept go with it.
    if (over)
        detail::close_sandbox_hosts(entered_->hosts);
}

detail::SandboxHosts& detail::sandbox_hosts_of(const SandboxRecord& record) {
    return record.state_->hosts;
}

void detail::note_child_outside_sandbox(const SandboxStatus& status) {
    const std::lock_guard lock(g_records_mutex);
    for (auto* state : g_entered_records)
        mark_sandbox_outside(*state, status);
}

std::vector<std::string> sandbox_arguments(const Sandbox& sandbox,
                                           const fs::path& cwd,
                                           const fs::path& program,
                                           const fs::path& home_given,
                                           int git_config_fd) {
    std::vector<std::string> out{"--unshare-all"};
    if (sandbox.network == SandboxNetwork::shared)
        out.emplace_back("--share-net");
    // The child's whole tree ends with the call (a pid namespace ends with its first
    // process), and a new session keeps it from the server's terminal.
    for (const char* arg : {"--die-with-parent", "--new-session"})
        out.emplace_back(arg);
    add_bind(out, "--ro-bind", "/");
    // The devices are the user's own and /proc is the machine's, as outside (a fresh /dev
    // and /proc cost more than a child that reads a repository; in its own user namespace
    // the child can trace none of the user's other processes).
    for (const char* arg : {"--dev-bind", "/dev", "/dev"})
        out.emplace_back(arg);
    const auto hidden = hidden_roots(sandbox);
    const fs::path home = home_given.empty() ? fs::path() : canonical_or_normal(home_given);
    const bool hide_home =
        sandbox.home == SandboxHome::private_home && !home.empty() && home != home.root_path();
    for (const auto& root : hidden) {
        out.emplace_back("--tmpfs");
        out.push_back(root.string());
    }
    // What the child needs inside a hidden folder is seen again, read-only, by name: first
    // what lies in the hidden folders, then the private home over it (a home may lie in a
    // project's folder, as a test's does), then what lies in the home.
    std::vector<fs::path> shown;
    const auto show = [&](const fs::path& given, bool folders_only, bool in_home) {
        if (given.empty())
            return;
        const fs::path path = canonical_or_normal(given);
        std::error_code ec;
        const auto kind = fs::status(path, ec);
        if (ec || !fs::exists(kind) || (folders_only && !fs::is_directory(kind)))
            return;
        const bool under_home = hide_home && under_or_at(path, home);
        const bool under_hidden = std::any_of(hidden.begin(), hidden.end(), [&path](const fs::path& h) {
            return under_or_at(path, h);
        });
        if (in_home ? !under_home : (under_home || !under_hidden))
            return; // seen already, or in the other round
        for (const auto& s : shown)
            if (under_or_at(path, s))
                return;
        shown.push_back(path);
        add_bind(out, "--ro-bind", path);
    };
    const auto show_all = [&](bool in_home) {
        for (const auto& path : sandbox.visible)
            show(path, false, in_home);
        show(cwd, true, in_home);
        // The program with the files beside it: the first folder below the hidden one on its
        // way (a toolchain kept in the home, `~/.cargo/bin/cargo`, or the program's own folder
        // where that first folder is the home itself).
        for (const auto& path : {program, canonical_or_normal(program)}) {
            const fs::path normal = path.lexically_normal();
            if (in_home) {
                if (auto folder = home_folder_of(normal, home))
                    show(*folder, true, true);
                continue;
            }
            for (const auto& root : hidden)
                if (auto folder = home_folder_of(normal, root))
                    show(hide_home && under_or_at(home, *folder) ? normal.parent_path() : *folder,
                         true,
                         false);
        }
        // A child given the user's home sees it read-only wherever it lies (a home in a
        // temporary folder stays the home).
        if (sandbox.home == SandboxHome::user_home && !home.empty() && home != home.root_path())
            show(home, true, in_home);
        // A fetch signs in through the user's agent: its socket, and nothing beside it.
        if (sandbox.network == SandboxNetwork::shared)
            if (const char* agent = std::getenv("SSH_AUTH_SOCK"); agent != nullptr && *agent == '/')
                show(agent, false, in_home);
    };
    show_all(false);
    if (hide_home) {
        out.emplace_back("--tmpfs");
        out.push_back(home.string());
        shown.clear();
        show_all(true);
    }
    auto writable = sandbox.writable;
    for (auto& path : test_writable())
        writable.push_back(std::move(path));
    std::vector<fs::path> bound;
    for (const auto& given : writable) {
        const fs::path path = canonical_or_normal(given);
        if (is_folder(path) && path != path.root_path()) {
            add_bind(out, "--bind", path);
            bound.push_back(path);
        }
    }
    // A read-only workspace is bound read-only again over any writable folder that holds
    // it or lies in it: later mounts win.
    for (const auto& r : read_only_now()) {
        const bool overlaps = std::any_of(bound.begin(), bound.end(), [&](const fs::path& b) {
            return under_or_at(b, r.resolved) || under_or_at(r.resolved, b);
        });
        if (overlaps && is_folder(r.resolved))
            add_bind(out, "--ro-bind", r.resolved);
    }
    if (hide_home && git_config_fd >= 0) {
        out.emplace_back("--ro-bind-data");
        out.push_back(std::to_string(git_config_fd));
        out.push_back((home / ".gitconfig").string());
    }
    if (!cwd.empty()) {
        out.emplace_back("--chdir");
        out.push_back(cwd.string());
    }
    return out;
}

SandboxWritableForTests::SandboxWritableForTests(std::vector<fs::path> folders)
    : folders_(std::move(folders)) {
    const std::lock_guard lock(g_test_mutex);
    g_test_writable.insert(g_test_writable.end(), folders_.begin(), folders_.end());
}

SandboxWritableForTests::~SandboxWritableForTests() {
    const std::lock_guard lock(g_test_mutex);
    for (const auto& folder : folders_)
        if (auto it = std::find(g_test_writable.begin(), g_test_writable.end(), folder);
            it != g_test_writable.end())
            g_test_writable.erase(it);
}

ReadOnlyWorkspace::ReadOnlyWorkspace(const fs::path& root, std::string mode) {
    std::error_code ec;
    auto named = fs::absolute(root, ec).lexically_normal();
    if (ec)
        named = root.lexically_normal();
    ReadOnlyRoot entry{
        .id = 0, .named = named, .resolved = canonical_or_normal(named), .mode = std::move(mode)};
    const std::lock_guard lock(g_read_only_mutex);
    id_ = g_next_read_only++;
    entry.id = id_;
    g_read_only.push_back(std::move(entry));
}

ReadOnlyWorkspace::~ReadOnlyWorkspace() {
    const std::lock_guard lock(g_read_only_mutex);
    std::erase_if(g_read_only, [this](const ReadOnlyRoot& r) { return r.id == id_; });
}

std::optional<std::string> workspace_write_refusal(const Sandbox& sandbox, std::string_view what) {
    if (sandbox.writable.empty())
        return std::nullopt;
    const auto roots = read_only_now();
    if (roots.empty())
        return std::nullopt;
    for (const auto& folder : sandbox.writable)
        if (const auto* held = read_only_holding(folder, roots))
            return std::string(what) + " was not run: the workspace is read-only in this server's "
                   + held->mode + " mode; nothing was written";
    return std::nullopt;
}

namespace {

// A trial and whether it decided anything: one the request's budget never let start, cut
// short or cancelled, or one that ran out of its own time on a busy machine, says nothing of
// whether bubblewrap can start here.
struct Trial {
    SandboxStatus status;
    bool decided = true;
};

Trial trial_of(const fs::path& program) {
    const auto truth = find_executable("true", "/usr/bin:/bin");
    if (!truth)
        return {.status = {.state = SandboxState::unavailable,
                           .reason = "no `true` to try it with"}};
    std::error_code ec;
    if (!fs::is_regular_file(program, ec))
        return {.status = {.state = SandboxState::unavailable,
                           .reason = "`" + program.string() + "` is not installed"}};
    const char* home = std::getenv("HOME");
    RunOptions options{.argv = {program.string()}};
    for (auto& arg : sandbox_arguments(Sandbox{}, "/", *truth, home != nullptr ? home : "", -1))
        options.argv.push_back(std::move(arg));
    options.argv.emplace_back("--");
    options.argv.push_back(truth->string());
    options.timeout = std::chrono::seconds(10);
    const bool budget_left = budget::remaining().value_or(std::chrono::milliseconds(1)).count() > 0
                             && !budget::cancelled();
    const auto ran = run(options);
    if (!ran)
        return {.status = {.state = SandboxState::unavailable, .reason = ran.error().text()},
                .decided = budget_left};
    if (ran->timed_out)
        return {.status = {.state = SandboxState::unavailable,
                           .reason = "bubblewrap did not start within its time"},
                .decided = false};
    if (ran->exit_code != 0) {
        auto said = first_line(text::lossy_utf8(ran->stderr_data));
        return {.status = {.state = SandboxState::unavailable,
                           .reason = said.empty() ? "bubblewrap did not start" : said}};
    }
    return {.status = {.state = SandboxState::on}};
}

} // namespace

SandboxStatus try_sandbox(const fs::path& program) {
    return trial_of(program).status;
}

SandboxProgramForTests::SandboxProgramForTests(const fs::path& program) {
    auto status = try_sandbox(program);
    const std::lock_guard lock(g_test_program_mutex);
    previous_ = std::exchange(g_test_program_status, std::move(status));
}

SandboxProgramForTests::~SandboxProgramForTests() {
    const std::lock_guard lock(g_test_program_mutex);
    g_test_program_status = std::move(previous_);
}

SandboxStatus sandbox_status() {
    if (forced_off())
        return {.state = SandboxState::off, .reason = "LARKSPAN_SANDBOX=off"};
    {
        const std::lock_guard lock(g_test_program_mutex);
        if (g_test_program_status)
            return *g_test_program_status;
    }
    static std::mutex mutex;
    static std::optional<SandboxStatus> found;
    const std::lock_guard lock(mutex);
    if (found)
        return *found;
    auto trial = trial_of(k_sandbox_program);
    if (trial.decided) {
        found = trial.status;
        return *found;
    }
    // Undecided is never "unavailable", which would run every later child without the wall
    // for the rest of the process: children go on through bubblewrap, and fail plainly if it
    // really cannot start; the next call tries again.
    return {.state = SandboxState::on};
}

std::string sandbox_line(const SandboxStatus& status) {
    constexpr std::string_view alone =
        "; git and version probes run behind the config-key and PATH allow-lists alone";
    switch (status.state) {
    case SandboxState::on:
        return "sandbox: on (bubblewrap)";
    case SandboxState::off:
        return "sandbox: off (" + status.reason + ")" + std::string(alone);
    case SandboxState::unavailable:
        break;
    }
    return "sandbox: not available here (" + status.reason + ")" + std::string(alone);
}

} // namespace zorvel::process
