#include <zorvel/setup/child_environment.hpp>
#include <zorvel/setup/version_probe.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace zorvel::setup {

namespace {

struct ToolFamily {
    std::vector<std::string_view> programs;
    std::vector<std::string_view> variables;
};

// Each toolchain with the programs it answers for and the variables it reads to find its
// installs and the version selected.
const std::vector<ToolFamily>& tool_families() {
    static const std::vector<ToolFamily> k_families{
        {{"rustup",
          "rustc",
          "cargo",
          "rustfmt",
          "cargo-fmt",
          "clippy-driver",
          "cargo-clippy",
          "rustdoc",
          "rust-analyzer",
          "rust-gdb",
          "rust-gdbgui",
          "rust-lldb",
          "cargo-miri",
          "rls"},
         {"RUSTUP_HOME", "CARGO_HOME", "RUSTUP_TOOLCHAIN"}},
        {{"python", "python3", "pip", "pip3", "pyenv", "poetry", "uv", "uvx", "pipx"},
         {"PYENV_ROOT",
          "PYENV_VERSION",
          "VIRTUAL_ENV",
          "UV_PYTHON_INSTALL_DIR",
          "UV_CACHE_DIR",
          "POETRY_HOME",
          "PIPX_HOME"}},
        {{"node", "npm", "npx", "corepack", "pnpm", "pnpx", "yarn", "volta", "nodenv"},
         {"NVM_DIR",
          "NVM_BIN",
          "NODENV_ROOT",
          "NODENV_VERSION",
          "VOLTA_HOME",
          "COREPACK_HOME",
          "PNPM_HOME"}},
        {{"bun", "bunx"}, {"BUN_INSTALL"}},
        {{"deno"}, {"DENO_DIR", "DENO_INSTALL_ROOT"}},
        {{"ruby", "gem", "bundle", "bundler", "rbenv"},
         {"RBENV_ROOT", "RBENV_VERSION", "GEM_HOME", "GEM_PATH"}},
        {{"go", "gofmt"}, {"GOROOT", "GOPATH", "GOENV"}},
        {{"java", "javac", "mvn", "gradle", "sdk"}, {"JAVA_HOME", "SDKMAN_DIR"}},
        {{"nix", "nix-shell"}, {"NIX_PATH", "NIX_PROFILES"}},
        {{"docker", "docker-compose", "devcontainer"}, {"DOCKER_HOST", "DOCKER_CONTEXT"}},
    };
    return k_families;
}

// Any program may be a shim of these managers, which find their installs through them.
constexpr std::string_view k_shim_manager_variables[] = {"MISE_DATA_DIR",
                                                         "MISE_CONFIG_DIR",
                                                         "MISE_CACHE_DIR",
                                                         "MISE_STATE_DIR",
                                                         "MISE_ENV",
                                                         "ASDF_DIR",
                                                         "ASDF_DATA_DIR",
                                                         "ASDF_CONFIG_FILE",
                                                         "XDG_CONFIG_HOME",
                                                         "XDG_DATA_HOME",
                                                         "XDG_CACHE_HOME",
                                                         "XDG_STATE_HOME"};

// What a download of a reviewed install needs from this machine.
constexpr std::string_view k_network_variables[] = {"HTTP_PROXY",
                                                    "HTTPS_PROXY",
                                                    "NO_PROXY",
                                                    "ALL_PROXY",
                                                    "http_proxy",
                                                    "https_proxy",
                                                    "no_proxy",
                                                    "all_proxy",
                                                    "SSL_CERT_FILE",
                                                    "SSL_CERT_DIR",
                                                    "NODE_EXTRA_CA_CERTS",
                                                    "REQUESTS_CA_BUNDLE",
                                                    "CURL_CA_BUNDLE"};

// A proxy URL may carry a user and password; such a value stays behind.
bool holds_credentials(std::string_view value) {
    const auto scheme = value.find("://");
    const std::string_view authority =
        value.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
    return authority.substr(0, authority.find('/')).find('@') != std::string_view::npos;
}

} // namespace

std::vector<std::string> setup_tool_variables(std::string_view program) {
    const std::string name = std::filesystem::path(program).filename().string();
    std::vector<std::string> out;
    for (const ToolFamily& family : tool_families()) {
        if (std::find(family.programs.begin(), family.programs.end(), name) == family.programs.end()
            && !(name.starts_with("cargo-") && family.programs.front() == "rustup"))
            continue;
        out.insert(out.end(), family.variables.begin(), family.variables.end());
    }
    out.insert(out.end(), std::begin(k_shim_manager_variables), std::end(k_shim_manager_variables));
    return out;
}

void apply_setup_child_environment(process::RunOptions& options,
                                   std::string_view program,
                                   SetupChild kind) {
    options.clear_env = false;
    options.pass_env = setup_tool_variables(program);
    if (kind == SetupChild::probe) {
        for (auto& [name, value] : probe_environment())
            options.env[name] = std::move(value);
        return;
    }
    for (const std::string_view name : k_network_variables) {
        const char* value = std::getenv(std::string(name).c_str());
        if (value && !holds_credentials(value))
            options.env[std::string(name)] = std::string(value);
    }
}

} // namespace zorvel::setup
