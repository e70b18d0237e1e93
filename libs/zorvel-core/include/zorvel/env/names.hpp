// The per-variable value variable of an env name, and the local vault's keys.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace zorvel::env {

// "ZORVEL_{}_VALUE" with the name upper-cased and every other character as `_`.
[[nodiscard]] std::string value_env_name(std::string_view name);

// Keys of `<project>/.zorvel/vault-local/*.age`, read from file names only. An absent
// vault directory is empty; a listing failure is `Io`.
[[nodiscard]] Result<std::set<std::string>>
local_vault_keys_if_present(const std::filesystem::path& project_root);

// Names of the variables set in this process; values are never kept.
[[nodiscard]] std::set<std::string> process_env_names();

} // namespace zorvel::env
