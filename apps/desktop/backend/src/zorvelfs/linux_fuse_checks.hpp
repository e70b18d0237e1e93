// Screens of what the daemon's Linux FUSE plans carry: the planned inode tree, the provider
// read requests derived from it, and the texts of one request.
#pragma once

#include "linux_fuse_records.hpp"

#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

inline constexpr std::size_t k_hydration_preview_limit = 25;

[[nodiscard]] bool linux_fuse_virtual_tree_has_sensitive_disclosure(
    const std::vector<LinuxFuse3VirtualNodeRecord>& nodes);
[[nodiscard]] bool
linux_fuse_provider_hydration_request_has_unsafe_text(const LinuxFuse3ProviderHydrationRequest& r);
// The first 25 read requests of the plan's tree (none without a tree), each screened.
[[nodiscard]] Result<std::vector<LinuxFuse3ProviderHydrationRequest>>
desktop_linux_fuse_provider_hydration_request_preview(const DaemonLinuxFuseMountPlanBrief& plan);

} // namespace larkspan::desktop::zorvelfs::detail
