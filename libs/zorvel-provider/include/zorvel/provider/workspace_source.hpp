// The workspace's own hydration source for tree hydration: plans from the virtual file
// system's real-directory provider, leases from the workspace state database (one
// connection per thread).
#pragma once

#include <zorvel/provider/tree.hpp>
#include <zorvel/vfs/hydration_plans.hpp>

namespace zorvel::provider {

class WorkspaceHydrationSource final : public ProviderHydrationSource {
public:
    [[nodiscard]] Result<std::vector<ProviderHydrationPlan>>
    hydration_plans_under(const std::filesystem::path& root, std::string_view path) const override;
    [[nodiscard]] Result<std::unique_ptr<ProviderHydrationLeases>>
    open_leases(const std::filesystem::path& root) const override;
};

[[nodiscard]] ProviderHydrationPlan provider_plan(const vfs::VfsHydrationPlan& plan);

// Tree hydration of the workspace at `root` through `WorkspaceHydrationSource`.
[[nodiscard]] ProviderResult<ProviderHydrationTreeReport>
hydrate_provider_tree(const std::filesystem::path& root,
                      std::string_view path,
                      const ProviderHydrationTreeOptions& options);

[[nodiscard]] ProviderResult<ProviderHydrationTreeReport>
hydrate_provider_tree_with_control(const std::filesystem::path& root,
                                   std::string_view path,
                                   const ProviderHydrationTreeOptions& options,
                                   const ProviderExecutionControl& control);

} // namespace zorvel::provider
