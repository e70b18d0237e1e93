// What the audit readers and the audit pruning agree on: the event kinds each audit covers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvel::activity::detail {

// The env-run kinds, as a list and as the SQL condition that selects them.
inline constexpr std::string_view k_env_run_kinds_in =
    "kind IN ('env_run_injected', 'env_run_secret_read_failed', 'env_run_blocked')";

inline std::vector<std::string> env_run_kind_list() {
    return {"env_run_injected", "env_run_secret_read_failed", "env_run_blocked"};
}

inline constexpr std::string_view k_policy_repair_kind = "cloud_policy_repair_requested";
inline constexpr std::string_view k_policy_subject = ".zorvel/local/cloud-policy.yaml";

} // namespace zorvel::activity::detail
