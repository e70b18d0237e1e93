// A setup child starts from the basics and the few variables its tool needs by name: a
// canary in every other variable of this process never reaches it, whatever it is called.
#include <zorvel/setup/child_environment.hpp>
#include <zorvel/support/process.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

// Sets the variables for one test and puts the old values back.
class ScopedVariables {
public:
    explicit ScopedVariables(std::map<std::string, std::string> values)
        : values_(std::move(values)) {
        for (const auto& [name, value] : values_) {
            const char* old = std::getenv(name.c_str());
            if (old)
                old_[name] = old;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    ~ScopedVariables() {
        for (const auto& [name, value] : values_) {
            if (const auto it = old_.find(name); it != old_.end())
                ::setenv(name.c_str(), it->second.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> old_;
};

// The environment a child of these options sees, as `env` prints it.
std::map<std::string, std::string> child_sees(const process::RunOptions& base) {
    process::RunOptions options = base;
    options.argv = {"/usr/bin/env"};
    auto run = process::run(options);
    EXPECT_TRUE(run && run->exit_code == 0);
    std::map<std::string, std::string> out;
    if (!run)
        return out;
    std::size_t start = 0;
    const std::string& text = run->stdout_data;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (const auto eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

struct ChildCase {
    std::string name;
    std::string program;
    SetupChild kind;
    std::vector<std::string> passes; // of the tool variables set below
};

class SetupChildEnvironment : public testing::TestWithParam<ChildCase> {};

TEST_P(SetupChildEnvironment, carries_no_canary_and_only_what_the_tool_needs) {
    const ChildCase& c = GetParam();
    std::map<std::string, std::string> canaries{
        {"ZORVEL_DAEMON_TOKEN", "canary-1"},
        {"ZORVEL_VAULT_PASSPHRASE", "canary-2"},
        {"ZORVEL_API_KEY_VALUE", "canary-3"},
        {"AWS_SECRET_ACCESS_KEY", "canary-4"},
        {"GITHUB_TOKEN", "canary-5"},
        {"SOME_SETTING", "canary-6"},
        {"MISE_TRUSTED_CONFIG_PATHS", "canary-7"},
        {"NPM_TOKEN", "canary-8"},
        {"ALL_PROXY", "http://user:canary-9@proxy.example:3128"}};
    const std::map<std::string, std::string> tool_variables{
        {"RUSTUP_HOME", "/opt/rustup"},
        {"CARGO_HOME", "/opt/cargo"},
        {"PYENV_ROOT", "/opt/pyenv"},
        {"NVM_DIR", "/opt/nvm"},
        {"MISE_DATA_DIR", "/opt/mise"},
        {"HTTPS_PROXY", "http://proxy.example:3128"}};
    canaries.insert(tool_variables.begin(), tool_variables.end());
    const ScopedVariables scoped(canaries);

    process::RunOptions options;
    apply_setup_child_environment(options, c.program, c.kind);
    const auto seen = child_sees(options);
    for (const auto& [name, value] : seen) {
        EXPECT_EQ(value.find("canary"), std::string::npos) << name << " reached the child";
    }
    for (const auto& [name, value] : tool_variables) {
        const bool expected = std::find(c.passes.begin(), c.passes.end(), name) != c.passes.end();
        EXPECT_EQ(seen.contains(name), expected) << name;
        if (expected) {
            EXPECT_EQ(seen.at(name), value);
        }
    }
    EXPECT_EQ(seen.contains("COREPACK_ENABLE_NETWORK"), c.kind == SetupChild::probe);
}

INSTANTIATE_TEST_SUITE_P(
    Programs,
    SetupChildEnvironment,
    testing::Values(
        ChildCase{"cargo_probe",
                  "cargo",
                  SetupChild::probe,
                  {"RUSTUP_HOME", "CARGO_HOME", "MISE_DATA_DIR"}},
        ChildCase{"clippy_driver_probe",
                  "/home/u/.cargo/bin/clippy-driver",
                  SetupChild::probe,
                  {"RUSTUP_HOME", "CARGO_HOME", "MISE_DATA_DIR"}},
        ChildCase{"python_probe", "python3", SetupChild::probe, {"PYENV_ROOT", "MISE_DATA_DIR"}},
        ChildCase{"node_probe", "node", SetupChild::probe, {"NVM_DIR", "MISE_DATA_DIR"}},
        ChildCase{"unknown_tool_probe", "terraform", SetupChild::probe, {"MISE_DATA_DIR"}},
        ChildCase{"rustup_install",
                  "rustup",
                  SetupChild::install,
                  {"RUSTUP_HOME", "CARGO_HOME", "MISE_DATA_DIR", "HTTPS_PROXY"}},
        ChildCase{"pyenv_install",
                  "pyenv",
                  SetupChild::install,
                  {"PYENV_ROOT", "MISE_DATA_DIR", "HTTPS_PROXY"}}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::setup
