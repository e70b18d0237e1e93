// External vault providers: the built-in catalog, CLI candidates, the PATH lookup (no
// process is ever started) and the per-project provider probe.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::env {

struct EnvProviderWriteBackPolicy {
    std::string mode{};
    bool supported = false;
    bool safe_value_transport = false;
    std::optional<std::string> command_hint{};
    std::string reason{};
    std::vector<std::string> source_docs{};
    bool operator==(const EnvProviderWriteBackPolicy&) const = default;
};

struct EnvProviderCapabilities {
    EnvProviderWriteBackPolicy write_back_policy{};
    std::string read_strategy{};
    std::optional<std::string> auth_check_hint{};
    std::optional<std::string> login_hint{};
    std::optional<std::string> install_hint{};
    bool run_read_supported = false;
    bool provider_write_supported = false;
    bool secret_lease_supported = false;
    bool operator==(const EnvProviderCapabilities&) const = default;
};

// Matched after ASCII lower-casing; unknown names get the "unsupported" entry.
[[nodiscard]] EnvProviderCapabilities provider_capabilities(std::string_view provider);

[[nodiscard]] std::vector<std::string> provider_cli_candidates(std::string_view provider);

[[nodiscard]] EnvProviderWriteBackPolicy
provider_write_back_policy(std::string mode,
                           bool supported,
                           bool safe_value_transport,
                           std::optional<std::string> command_hint,
                           std::string reason,
                           std::vector<std::string> source_docs);

// A name with `/` or `\` is tested as a path; otherwise each PATH entry in order. Only
// existence as a regular file (links followed) counts; nothing is run.
[[nodiscard]] bool executable_on_path(std::string_view command);

[[nodiscard]] std::string provider_probe_message(std::string_view provider,
                                                 std::string_view status);

[[nodiscard]] std::vector<std::string>
provider_probe_next_actions(std::string_view provider,
                            std::string_view status,
                            const std::vector<std::string>& candidates,
                            const std::vector<std::string>& variables);

struct EnvProviderProbe {
    std::string provider{};
    std::string status{};
    bool available = false;
    std::optional<std::string> available_command{};
    std::vector<std::string> candidate_commands{};
    bool probe_supported = false;
    bool run_read_supported = false;
    bool provider_write_supported = false;
    bool secret_lease_supported = false;
    std::string read_strategy{};
    std::optional<std::string> auth_check_hint{};
    std::optional<std::string> login_hint{};
    std::optional<std::string> install_hint{};
    EnvProviderWriteBackPolicy write_back_policy{};
    std::vector<std::string> variables{};
    std::vector<std::string> next_actions{};
    std::string message{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct EnvProviderProbeReport {
    std::optional<std::string> project{};
    std::string path{};
    std::uint64_t provider_count = 0;
    std::uint64_t unavailable_count = 0;
    std::uint64_t variable_count = 0;
    std::vector<EnvProviderProbe> providers{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Loads `<project>/.zorvel/env.yaml` (its error returned unchanged) and probes every
// provider its external-vault variables name.
[[nodiscard]] Result<EnvProviderProbeReport>
probe_env_providers(const std::filesystem::path& project_dir);

[[nodiscard]] json::OrderedJson to_json(const EnvProviderWriteBackPolicy& policy);
[[nodiscard]] json::OrderedJson to_json(const EnvProviderProbe& probe);
[[nodiscard]] json::OrderedJson to_json(const EnvProviderProbeReport& report);

} // namespace zorvel::env
