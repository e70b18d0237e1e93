// The config files mise reads in a folder, named once for detection and for the probes'
// refusal: the TOML files of its own documentation (`mise.toml`, `.mise.toml`,
// `.config/mise.toml`, `.config/mise/config.toml`, `mise/config.toml`, `.mise/config.toml`,
// the legacy `.rtx.toml`, their `.local` and per-environment forms, every `conf.d/*.toml`)
// and `.tool-versions`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

inline constexpr std::string_view k_tool_versions_file = ".tool-versions";

// Which per-environment files (`mise.<env>.toml`, `config.<env>.local.toml`, ...) count.
enum class MiseEnvironments {
    selected, // only those of the environments `MISE_ENV` names in this process
    every,    // every one present, whatever environment it is for
};

// Whether `relative` (a path below a project folder, `/`-separated) is a mise TOML config
// file name; `.tool-versions` is not.
[[nodiscard]] bool is_mise_config_file(std::string_view relative, MiseEnvironments environments);

// The mise TOML config files present in `dir` (regular files or links, not followed here),
// relative and `/`-separated, in byte order.
[[nodiscard]] std::vector<std::string> mise_config_files(const std::filesystem::path& dir,
                                                         MiseEnvironments environments);

// A version a mise config or `.tool-versions` entry may give for the probes to run: a
// plain version or alias (`20`, `3.11.7`, `lts`, `latest`, `system`), optionally after
// `prefix:` or `sub-N:`. Anything else (`path:`, `ref:`, a URL, a folder) is the project
// choosing what runs.
[[nodiscard]] bool is_plain_mise_version(std::string_view version);

} // namespace zorvel::setup
