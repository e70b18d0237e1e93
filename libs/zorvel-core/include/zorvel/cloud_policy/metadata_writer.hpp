// Writing the synced cloud policy file `.zorvel/local/cloud-policy.yaml`, as the desktop's
// workspace replay builds it. The record is stored exactly as given.
#pragma once

#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/error.hpp>

#include <filesystem>
#include <string>

namespace zorvel::cloud_policy {

// The YAML text of the record, keys in declaration order, absent values as `null`.
[[nodiscard]] Result<std::string> render_cloud_policy_metadata(const CloudPolicyMetadata& metadata);

// Writes the record to `cloud_policy_metadata_path(root)` atomically, creating `.zorvel/local`
// without following links; returns the path. `Io` or `Yaml` on failure.
[[nodiscard]] Result<std::filesystem::path>
save_cloud_policy_metadata(const std::filesystem::path& root, const CloudPolicyMetadata& metadata);

} // namespace zorvel::cloud_policy
