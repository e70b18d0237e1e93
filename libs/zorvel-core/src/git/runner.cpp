#include "git/child_sandbox_detail.hpp"
#include "git/hardening_detail.hpp"

#include <zorvel/git/runner.hpp>
#include <zorvel/support/path_screen.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zorvel::git {
namespace fs = std::filesystem;

namespace {

// The first word of the arguments: git's subcommand.
std::string_view subcommand(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (!arg.starts_with("-"))
            return arg;
    return {};
}

// "git `worktree add`": the subcommand, and its own subcommand when it has one.
std::string command_words(const std::vector<std::string>& args) {
    std::string words;
    for (const auto& arg : args) {
        if (arg == "--")
            break; // what follows is the caller's: paths, names
        if (arg.starts_with("-"))
            continue;
        const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '-';
        });
        if (!words.empty()) {
            if (plain)
                words += " " + arg;
            break;
        }
        words = arg;
    }
    return "git `" + words + "`";
}

// Subcommands that talk to a remote.
bool is_network_command(const std::vector<std::string>& args) {
    const auto sub = subcommand(args);
    if (sub == "fetch" || sub == "clone" || sub == "ls-remote" || sub == "pull" || sub == "push")
        return true;
    if (sub != "remote")
        return false;
    for (const auto& arg : args)
        if (arg == "update" || arg == "show" || arg == "prune")
            return true;
    return false;
}

// Local subcommands that write a work tree or refs: they may take longer than a read.
bool is_local_write(const std::vector<std::string>& args) {
    const auto sub = subcommand(args);
    return sub == "worktree" || sub == "branch" || sub == "checkout" || sub == "switch"
           || sub == "reset";
}

detail::GitChildKind child_kind(const std::vector<std::string>& args) {
    return is_network_command(args) ? detail::GitChildKind::network
                                    : detail::local_child_kind(args);
}

std::chrono::milliseconds deadline_for(const std::vector<std::string>& args) {
    if (!is_network_command(args))
        return is_local_write(args) ? k_local_git_write_deadline : k_local_git_deadline;
    // A shorter bound may be asked for (tests, slow links the user gives up on sooner);
    // never a longer one.
    if (const char* given = std::getenv("LARKSPAN_GIT_NETWORK_TIMEOUT_SECONDS")) {
        const std::string_view text(given);
        unsigned seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error == std::errc() && end == text.data() + text.size() && seconds > 0) {
            const std::chrono::milliseconds asked = std::chrono::seconds(seconds);
            if (asked < k_network_git_deadline)
                return asked;
        }
    }
    return k_network_git_deadline;
}

// git never enters a submodule's work tree, whatever `.gitmodules` says (its per-submodule
// `ignore` wins over every config form): a status or diff compares only the commit the
// submodule has checked out with the one the superproject records, so a changed or staged
// pointer is a change. A fetch never recurses (its per-submodule setting wins over
// `fetch.recurseSubmodules`).
std::vector<std::string> without_submodules(const std::vector<std::string>& args) {
    const auto sub = subcommand(args);
    const char* flag = nullptr;
    if (sub == "status" || sub == "diff" || sub == "diff-index" || sub == "diff-files")
        flag = "--ignore-submodules=dirty";
    else if (sub == "fetch" || sub == "pull")
        flag = "--no-recurse-submodules";
    if (flag == nullptr)
        return args;
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    bool placed = false;
    for (const auto& arg : args) {
        out.push_back(arg);
        if (!placed && arg == sub) {
            out.emplace_back(flag);
            placed = true;
        }
    }
    return out;
}

// Where the user's own config lives: git reads it in every command.
constexpr const char* k_config_variables[] = {
    "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"};

// What network git needs besides: the agent ssh signs in through, the proxies and the
// certificate bundles https goes through.
constexpr const char* k_network_variables[] = {"SSH_AUTH_SOCK",
                                               "http_proxy",
                                               "https_proxy",
                                               "HTTPS_PROXY",
                                               "all_proxy",
                                               "ALL_PROXY",
                                               "no_proxy",
                                               "NO_PROXY",
                                               "GIT_SSL_CAINFO",
                                               "GIT_SSL_CAPATH",
                                               "SSL_CERT_FILE",
                                               "SSL_CERT_DIR",
                                               "CURL_CA_BUNDLE"};

// The remote a network command talks to: a clone's URL (after `--`), else the URL of
// the remote it names (`origin` when it names none), as the repository's config gives it.
std::string remote_url(detail::ScopeState& scope,
                       const std::optional<fs::path>& dir,
                       const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size() && subcommand(args) == "clone"; ++i)
        if (args[i] == "--")
            return args[i + 1];
    if (!dir)
        return {};
    auto remote = std::string("origin");
    bool past_subcommand = false;
    for (const auto& arg : args) {
        if (arg.starts_with("-"))
            continue;
        if (past_subcommand) {
            remote = arg;
            break;
        }
        past_subcommand = arg == subcommand(args);
    }
    return detail::repository_remote_url(scope, *dir, remote).value_or(std::string());
}

// git's words (untranslated: LC_ALL=C) when the refused transports stop it.
constexpr std::string_view k_refused_transport = "' not allowed";

} // namespace

detail::GitTraffic detail::traffic_of(ScopeState& scope,
                                      const std::optional<fs::path>& dir,
                                      const std::vector<std::string>& args) {
    if (!is_network_command(args))
        return {};
    // A clone's URL is the caller's own (a manifest entry). Any other command talks to a
    // remote the repository's config names, which a stranger may point anywhere: the
    // user's helpers go only where the manifest names the same host for this project.
    const std::string url = remote_url(scope, dir, args);
    if (subcommand(args) == "clone")
        return {.network = true, .url = url};
    if (!dir)
        return {.network = true};
    return {.network = true, .url = detail::manifest_credential_url(scope, *dir, url).value_or("")};
}

Scope::Scope(const fs::path& root,
             std::optional<std::vector<TrustedRemote>> trusted_remotes,
             std::optional<process::SandboxRecord> sandbox_record)
    : state_(std::make_unique<detail::ScopeState>()) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec)
        canonical = root.lexically_normal();
    state_->root = std::move(canonical);
    state_->fence = std::make_shared<const process::WorkspaceFence>(state_->root);
    state_->trusted_remotes = std::move(trusted_remotes);
    state_->sandbox_record = std::move(sandbox_record);
}

Scope::Scope()
    : state_(std::make_unique<detail::ScopeState>()) {}

Scope::Scope(Scope&&) noexcept = default;
Scope& Scope::operator=(Scope&&) noexcept = default;
Scope::~Scope() = default;

const fs::path& Scope::root() const {
    return state_->root;
}

Scope Scope::sibling() const {
    if (state_->root.empty()) {
        Scope unscoped;
        unscoped.state_->sandbox_record = state_->sandbox_record;
        return unscoped;
    }
    Scope same;
    same.state_->root = state_->root;
    same.state_->fence = state_->fence;
    same.state_->trusted_remotes = state_->trusted_remotes;
    same.state_->sandbox_record = state_->sandbox_record;
    return same;
}

std::map<std::string, std::optional<std::string>> git_child_environment() {
    Scope unscoped;
    return detail::hardened_invocation(unscoped.state(), std::nullopt).env;
}

std::optional<GitRefusal> git_refusal(const fs::path& root, const fs::path& work_tree) {
    Scope scope(root);
    return detail::hardened_invocation(scope.state(), work_tree).refusal;
}

bool is_timed_out(const ZorvelError& error) {
    return error.kind() == ErrorKind::Git && error.code() == RefusalCode::timed_out;
}

Result<process::RunResult> run_git_raw(Scope& scope,
                                       const std::optional<fs::path>& dir,
                                       const std::vector<std::string>& args,
                                       std::optional<std::string> stdin_data) {
    if (detail::unbounded_ref_update(args))
        return fail(
            ZorvelError::invalid_command(command_words(args)
                                         + " was not run: it would update refs as the repository's "
                                           "config says"));
    auto& state = scope.state();
    auto invocation = detail::hardened_invocation(state, dir, detail::traffic_of(state, dir, args));
    if (invocation.refusal)
        return fail(ZorvelError::git(invocation.refusal->reason));
    const auto guarded = without_submodules(args);
    process::RunOptions options;
    options.sandbox = detail::git_sandbox(state, child_kind(args), dir, args, invocation);
    options.sandbox_record = state.sandbox_record;
    if (auto refusal = process::workspace_write_refusal(*options.sandbox, command_words(args)))
        return fail(ZorvelError::git(std::move(*refusal)));
    options.argv.reserve(invocation.leading.size() + guarded.size() + 1);
    options.argv.emplace_back("git");
    options.argv.insert(options.argv.end(), invocation.leading.begin(), invocation.leading.end());
    options.argv.insert(options.argv.end(), guarded.begin(), guarded.end());
    options.cwd = std::move(invocation.cwd);
    options.env = std::move(invocation.env);
    options.pass_env.assign(std::begin(k_config_variables), std::end(k_config_variables));
    if (is_network_command(args))
        options.pass_env.insert(
            options.pass_env.end(), std::begin(k_network_variables), std::end(k_network_variables));
    options.stdin_data = std::move(stdin_data);
    options.timeout = deadline_for(args);
    auto result = process::run(options);
    // A local command that tried a transport needed an object the repository does not hold
    // (a partial clone's lazy fetch). git may still exit 0 with an answer made without it
    // (an upstream it could not read reads "gone"): the read failed.
    if (result && !is_network_command(args)
        && result->stderr_data.find(k_refused_transport) != std::string::npos) {
        result->exit_code = 128;
        result->stdout_data.clear();
        result->stderr_data = std::string(k_missing_object_reason);
    }
    return result;
}

namespace {

// git says why at the end of its line ("cannot lock ref …: File exists."), after the ref and
// the path it names: the whole line is kept, within a bound.
constexpr std::size_t k_git_reason_characters = 400;

} // namespace

std::string_view telling_line(std::string_view said) {
    std::string_view last;
    for (std::size_t start = 0; start < said.size();) {
        auto end = said.find('\n', start);
        if (end == std::string_view::npos)
            end = said.size();
        const std::string_view line = text::trim(said.substr(start, end - start));
        start = end + 1;
        if (line.starts_with("remote:"))
            continue;
        if (line.starts_with("fatal:") || line.starts_with("error:"))
            return line;
        if (!line.empty())
            last = line;
    }
    return last;
}

ZorvelError git_failure(const process::RunResult& result, const fs::path& root) {
    if (result.timed_out)
        return ZorvelError::git("git " + std::string(k_timed_out_suffix))
            .with_code(RefusalCode::timed_out);
    // git names paths in its words: the workspace's own are named from inside it, any other
    // is screened. A remote's server speaks through git's stderr too: only the line that says
    // what went wrong is handed on, through the one screen of outside text.
    text::PathScreen screen;
    if (!root.empty())
        screen.roots.push_back(root.string());
    const std::string said = text::lossy_utf8(result.stderr_data);
    return ZorvelError::git(secrets::shown_text(
        text::screen_local_paths(telling_line(said), screen), screen, k_git_reason_characters));
}

namespace {

bool succeeded(const process::RunResult& result) {
    return result.exit_code && *result.exit_code == 0;
}

} // namespace

Result<std::string>
git_output(Scope& scope, const fs::path& dir, const std::vector<std::string>& args) {
    ZORVEL_TRY_ASSIGN(const auto result, run_git_raw(scope, dir, args));
    if (!succeeded(result))
        return fail(git_failure(result, scope.root()));
    return std::string(text::trim(text::lossy_utf8(result.stdout_data)));
}

Result<void> git_status(Scope& scope, const fs::path& dir, const std::vector<std::string>& args) {
    ZORVEL_TRY_ASSIGN(const auto result, run_git_raw(scope, dir, args));
    if (!succeeded(result))
        return fail(git_failure(result, scope.root()));
    return {};
}

} // namespace zorvel::git
