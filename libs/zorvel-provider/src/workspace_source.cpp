#include <zorvel/provider/workspace_source.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/vfs/provider.hpp>

#include <limits>

namespace zorvel::provider {

namespace fs = std::filesystem;

namespace {

class StateLeases final : public ProviderHydrationLeases {
public:
    explicit StateLeases(state::LocalState state)
        : state_(std::move(state)) {}

    static vfs::VfsHydrationPlan vfs_plan(const ProviderHydrationPlan& plan) {
        vfs::VfsHydrationPlan out{.path = plan.path,
                                  .source = plan.record.value("source", std::string()),
                                  .provider = plan.provider,
                                  .size = plan.size,
                                  .sha256 = plan.sha256,
                                  .bucket = plan.bucket,
                                  .object_key = plan.object_key};
        out.requires_download_lease = plan.record.value("requires_download_lease", true);
        return out;
    }

    static std::int64_t ttl(const ProviderHydrationLeaseRequest& request) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(request.ttl_seconds, std::numeric_limits<std::int64_t>::max()));
    }

    Result<ProviderHydrationLease>
    create_lease(const ProviderHydrationPlan& plan,
                 const ProviderHydrationLeaseRequest& request) override {
        ZORVEL_TRY_ASSIGN(const auto lease,
                          state_.create_vfs_hydration_lease(vfs_plan(plan),
                                                            request.requested_by,
                                                            request.device_id,
                                                            request.session,
                                                            ttl(request)));
        return ProviderHydrationLease{.id = lease.id, .record = state::to_json(lease)};
    }

    Result<std::optional<ProviderHydrationLease>>
    consume_lease(const ProviderHydrationLeaseUse& use) override {
        ZORVEL_TRY_ASSIGN(const auto lease,
                          state_.consume_vfs_hydration_lease({.id = use.lease_id,
                                                              .path = use.path,
                                                              .provider = use.provider_kind,
                                                              .object_path = use.object_path,
                                                              .sha256 = use.sha256,
                                                              .size = use.size}));
        if (!lease)
            return std::optional<ProviderHydrationLease>{};
        return std::optional<ProviderHydrationLease>{
            ProviderHydrationLease{.id = lease->id, .record = state::to_json(*lease)}};
    }

    std::vector<Result<ProviderHydrationLease>>
    create_leases(const std::vector<ProviderHydrationPlan>& plans,
                  const ProviderHydrationLeaseRequest& request) override {
        std::vector<vfs::VfsHydrationPlan> vfs_plans;
        vfs_plans.reserve(plans.size());
        for (const auto& plan : plans)
            vfs_plans.push_back(vfs_plan(plan));
        auto created = state_.create_vfs_hydration_leases(
            vfs_plans, request.requested_by, request.device_id, request.session, ttl(request));
        // All or none: when one plan is refused, each file gets its own answer instead.
        if (!created)
            return ProviderHydrationLeases::create_leases(plans, request);
        std::vector<Result<ProviderHydrationLease>> out;
        for (const auto& lease : *created)
            out.push_back(ProviderHydrationLease{.id = lease.id, .record = state::to_json(lease)});
        return out;
    }

    std::vector<Result<std::optional<ProviderHydrationLease>>>
    consume_leases(const std::vector<ProviderHydrationLeaseUse>& uses) override {
        std::vector<state::VfsHydrationLeaseUse> state_uses;
        for (const auto& use : uses)
            state_uses.push_back({.id = use.lease_id,
                                  .path = use.path,
                                  .provider = use.provider_kind,
                                  .object_path = use.object_path,
                                  .sha256 = use.sha256,
                                  .size = use.size});
        auto consumed = state_.consume_vfs_hydration_leases(state_uses);
        if (!consumed)
            return ProviderHydrationLeases::consume_leases(uses);
        std::vector<Result<std::optional<ProviderHydrationLease>>> out;
        for (const auto& lease : *consumed)
            out.push_back(lease ? std::optional<ProviderHydrationLease>{ProviderHydrationLease{
                              .id = lease->id, .record = state::to_json(*lease)}}
                                : std::optional<ProviderHydrationLease>{});
        return out;
    }

    Result<void> revoke_lease(std::int64_t lease_id) override {
        ZORVEL_TRY(state_.revoke_vfs_hydration_lease(lease_id));
        return {};
    }

private:
    state::LocalState state_;
};

} // namespace

ProviderHydrationPlan provider_plan(const vfs::VfsHydrationPlan& plan) {
    return ProviderHydrationPlan{.path = plan.path,
                                 .provider = plan.provider,
                                 .size = plan.size,
                                 .sha256 = plan.sha256,
                                 .bucket = plan.bucket,
                                 .object_key = plan.object_key,
                                 .record = vfs::to_json(plan)};
}

Result<std::vector<ProviderHydrationPlan>>
WorkspaceHydrationSource::hydration_plans_under(const fs::path& root, std::string_view path) const {
    const vfs::RealDirectoryProvider provider(root);
    ZORVEL_TRY_ASSIGN(const auto plans, provider.hydration_plans_under(path));
    std::vector<ProviderHydrationPlan> out;
    out.reserve(plans.size());
    for (const auto& plan : plans)
        out.push_back(provider_plan(plan));
    return out;
}

Result<std::unique_ptr<ProviderHydrationLeases>>
WorkspaceHydrationSource::open_leases(const fs::path& root) const {
    ZORVEL_TRY_ASSIGN(auto state,
                      state::LocalState::open_at(state::maintenance::default_state_path(root)));
    return std::unique_ptr<ProviderHydrationLeases>(new StateLeases(std::move(state)));
}

ProviderResult<ProviderHydrationTreeReport> hydrate_provider_tree(
    const fs::path& root, std::string_view path, const ProviderHydrationTreeOptions& options) {
    return hydrate_provider_tree_with_control(root, path, options, ProviderExecutionControl{});
}

ProviderResult<ProviderHydrationTreeReport>
hydrate_provider_tree_with_control(const fs::path& root,
                                   std::string_view path,
                                   const ProviderHydrationTreeOptions& options,
                                   const ProviderExecutionControl& control) {
    const WorkspaceHydrationSource source;
    return hydrate_provider_tree_with_control(root, path, options, source, control);
}

} // namespace zorvel::provider
