// The children the server starts: none sees a variable of the server's environment beyond
// the allowed ones, whatever it is called, and none outlives the server, however it ends.
#include "mcp_session.hpp"

#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/process_gone.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <larkspan/mcp/catalog.hpp>

extern char** environ;

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using zorvel::json::Json;
using zorvel::test::GitRepo;
using zorvel::test::TempDir;
using zorvel::test::TempWorkspace;

constexpr std::string_view k_canary = "CANARY-7f3a-";

// Named by the calls that need them (each child's `pass_env`, and what git's hardening
// hands over by name) or kept by every child: these keep their real values, every other
// variable carries a canary.
constexpr std::string_view k_kept_for_children[] = {
    // the basics
    "PATH HOME USER LOGNAME LANG LANGUAGE TERM TMPDIR TZ",
    // git's own config; what network git signs in and goes out through
    "XDG_CONFIG_HOME GIT_CONFIG_NOSYSTEM GIT_CONFIG_GLOBAL GIT_CONFIG_SYSTEM SSH_AUTH_SOCK "
    "GIT_SSH_COMMAND http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY "
    "GIT_SSL_CAINFO GIT_SSL_CAPATH SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE",
    // where version managers keep what they installed
    "RUSTUP_HOME CARGO_HOME RUSTUP_TOOLCHAIN PYENV_ROOT PYENV_VERSION NVM_DIR NVM_BIN VOLTA_HOME "
    "ASDF_DIR ASDF_DATA_DIR MISE_DATA_DIR MISE_CONFIG_DIR RBENV_ROOT GOROOT GOPATH JAVA_HOME "
    "SDKMAN_DIR XDG_DATA_HOME XDG_CACHE_HOME",
    // and what each setup child's own tool names (`setup_tool_variables`)
    "VIRTUAL_ENV UV_PYTHON_INSTALL_DIR UV_CACHE_DIR POETRY_HOME PIPX_HOME NODENV_ROOT "
    "NODENV_VERSION COREPACK_HOME PNPM_HOME BUN_INSTALL DENO_DIR DENO_INSTALL_ROOT RBENV_VERSION "
    "GEM_HOME GEM_PATH GOENV NIX_PATH NIX_PROFILES DOCKER_HOST DOCKER_CONTEXT MISE_CACHE_DIR "
    "MISE_STATE_DIR MISE_ENV ASDF_CONFIG_FILE XDG_STATE_HOME",
    // what the loader needs to start the server itself
    "LD_LIBRARY_PATH LD_PRELOAD",
};

bool kept_for_children(std::string_view name) {
    if (name.starts_with("LC_"))
        return true;
    for (const std::string_view group : k_kept_for_children) {
        std::istringstream words{std::string(group)};
        for (std::string word; words >> word;)
            if (word == name)
                return true;
    }
    return false;
}

// Sets variables for as long as it lives and puts every one back as it was.
class ScopedEnvironment {
public:
    void set(const std::string& name, const std::string& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

void write_program(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// Fake programs that write down their environment, one file per run, then behave enough for
// the tool to go on: git hands over to the real git, the others print a version.
void write_recorders(const fs::path& bin, const fs::path& logs) {
    const auto real_git = zorvel::process::find_executable("git", std::getenv("PATH"));
    ASSERT_TRUE(real_git);
    for (const std::string name : {"git", "rustup", "rustc", "cargo", "node", "npm", "mise"}) {
        std::string text = "#!/bin/sh\n/usr/bin/env > '" + (logs / name).string() + ".'$$\n";
        text += name == "git" ? "exec '" + real_git->string() + "' \"$@\"\n"
                              : "echo '" + name + " 1.2.3'\n";
        write_program(bin / name, text);
    }
}

// The arguments a call needs to get past its own checks, naming the project that has
// something for every version probe, and asking for the probes where a tool offers them.
Json plausible_arguments(const zorvel::json::OrderedJson& schema) {
    Json out = Json::object();
    const auto& properties = schema.value("properties", zorvel::json::OrderedJson::object());
    if (properties.contains("project"))
        out["project"] = "app";
    if (properties.contains("verify_setup"))
        out["verify_setup"] = true;
    if (!schema.contains("required"))
        return out;
    for (const auto& name : schema.at("required")) {
        const std::string key = name.get<std::string>();
        const std::string type = schema.at("properties").at(key).value("type", "string");
        if (type == "integer")
            out[key] = 1;
        else if (type == "boolean")
            out[key] = false;
        else if (type == "array")
            out[key] = Json::array();
        else if (key == "project" || key == "task")
            out[key] = "app";
        else if (key == "path")
            out[key] = "app/README.md";
        else
            out[key] = "x";
    }
    return out;
}

TEST(ChildProcesses, see_no_variable_of_the_server_beyond_the_allowed_ones) {
    TempWorkspace workspace;
    GitRepo app(GitRepo::InDirectory{workspace.root() / "app"});
    app.write("README.md", "hello\n");
    app.write(".nvmrc", "20\n");
    app.write("package.json", R"({"name": "app", "engines": {"node": ">=18"}})");
    app.write("rust-toolchain.toml", "[toolchain]\nchannel = \"1.75.0\"\n");
    app.write("Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
    app.write("mise.toml", "[tools]\nnode = \"20\"\n");
    app.commit_all("first");
    TempDir bin;
    TempDir logs;
    TempDir home;
    write_recorders(bin.path(), logs.path());
    {
        ScopedEnvironment env;
        std::vector<std::string> names;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            names.emplace_back(text.substr(0, text.find('=')));
        }
        for (const auto& name : names)
            if (!kept_for_children(name))
                env.set(name, std::string(k_canary) + name);
        // And variables of every kind the server might be given, secret-named or not.
        for (const std::string_view group :
             {"ZORVEL_VAULT_PASSPHRASE ZORVEL_DAEMON_TOKEN AWS_SECRET_ACCESS_KEY AWS_ACCESS_KEY_ID",
              "GITHUB_TOKEN NPM_TOKEN OPENAI_API_KEY DATABASE_URL EDITOR PLAIN_SETTING",
              "GIT_ASKPASS GIT_EXTERNAL_DIFF GIT_TRACE NODE_OPTIONS RUSTFLAGS"}) {
            std::istringstream words{std::string(group)};
            for (std::string name; words >> name;)
                env.set(name, std::string(k_canary) + name);
        }
        env.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
        env.set("HOME", home.path().string());
        // Its recorders write their logs outside any repository.
        env.set("LARKSPAN_SANDBOX", "off");
        for (const auto& flags :
             std::vector<std::vector<std::string>>{{}, {"--read-only"}, {"--cloud-agent"}}) {
            test::McpSession session(workspace.root(), flags);
            for (const auto& tool : catalog::tools()) {
                const std::string name = tool.at("name");
                SCOPED_TRACE(name);
                ASSERT_TRUE(session.call_tool(name, plausible_arguments(tool.at("inputSchema"))))
                    << session.stderr_text();
            }
            for (const auto& resource : catalog::resources())
                ASSERT_TRUE(session.request("resources/read", {{"uri", resource.at("uri")}}));
        }
    }
    std::map<std::string, int> runs;
    for (const auto& entry : fs::directory_iterator(logs.path())) {
        const std::string file = entry.path().filename().string();
        ++runs[file.substr(0, file.find('.'))];
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_EQ(line.find(k_canary), std::string::npos) << file << ": " << line;
        }
    }
    // The sweep reached git and the version probes, so the check above means something.
    EXPECT_GT(runs["git"], 0);
    EXPECT_GT(runs["node"] + runs["rustup"] + runs["rustc"] + runs["cargo"] + runs["mise"], 0);
}

std::optional<pid_t> read_pid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0)
        return pid;
    return std::nullopt;
}

// The processes whose parent is `parent`, from the process table.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && state != 'Z')
            out.push_back(std::stoi(name));
    }
    return out;
}

// A git that never ends, with a grandchild of its own, is running when the server is killed:
// the child, the grandchild and the server's watcher are all gone soon after.
TEST(ChildProcesses, die_with_the_server_grandchildren_included) {
    const test::SandboxOff sandbox_off; // its children leave their marks outside
    TempWorkspace workspace;
    GitRepo app(GitRepo::InDirectory{workspace.root() / "app"});
    app.write("README.md", "hello\n");
    app.commit_all("first");
    TempDir bin;
    TempDir logs;
    write_program(bin.path() / "git",
                  "#!/bin/sh\necho $$ > '" + (logs.path() / "git.pid").string()
                      + "'\nsleep 300 &\necho $! > '" + (logs.path() / "grandchild.pid").string()
                      + "'\nwait\n");
    std::optional<test::McpSession> session;
    {
        ScopedEnvironment env;
        env.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
        session.emplace(workspace.root(), std::vector<std::string>{});
    }
    ASSERT_TRUE(session->send_line(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_repo_status"}})"));
    std::optional<pid_t> child;
    std::optional<pid_t> grandchild;
    for (int i = 0; i < 500 && !grandchild; ++i) {
        std::this_thread::sleep_for(20ms);
        child = read_pid(logs.path() / "git.pid");
        grandchild = read_pid(logs.path() / "grandchild.pid");
    }
    ASSERT_TRUE(child && grandchild) << "the fake git never ran";
    const std::vector<pid_t> direct = children_of(session->pid());
    EXPECT_GE(direct.size(), 2u) << "the watcher and the git child";
    ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
    for (const pid_t pid : direct)
        EXPECT_TRUE(zorvel::test::process_gone_within(pid, 5s)) << pid;
    EXPECT_TRUE(zorvel::test::process_gone_within(*child, 5s));
    EXPECT_TRUE(zorvel::test::process_gone_within(*grandchild, 5s));
}

} // namespace
} // namespace larkspan::mcp
