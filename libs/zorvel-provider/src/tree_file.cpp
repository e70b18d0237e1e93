// One file of a tree hydration: its download options from the plan, and its hydration
// under a lease that is consumed once the file is verified.
#include "tree_queue_detail.hpp"

namespace zorvel::provider {

namespace fs = std::filesystem;

namespace {

// The match is exact and case-sensitive, so "S3" is refused just as an unknown kind is. The error
// texts below spell out the same four names by hand and have to change together with this list.
bool is_download_kind(std::string_view kind) {
    return kind == "s3" || kind == "r2" || kind == "minio" || kind == "custom";
}

} // namespace

// Returns one result per plan in the order given, with a failed creation kept in its slot instead
// of ending the loop. LeaseBook::make_chunk pairs results with tasks by position and depends on
// that.
std::vector<Result<ProviderHydrationLease>>
ProviderHydrationLeases::create_leases(const std::vector<ProviderHydrationPlan>& plans,
                                       const ProviderHydrationLeaseRequest& request) {
    std::vector<Result<ProviderHydrationLease>> out;
    out.reserve(plans.size());
    for (const auto& plan : plans)
        out.push_back(create_lease(plan, request));
    return out;
}

// Each slot holds one of three outcomes: an error, an empty optional, or the consumed lease.
// with_consumed_lease tells them apart, and LeaseBook::add matches slots to its batch by index.
std::vector<Result<std::optional<ProviderHydrationLease>>>
ProviderHydrationLeases::consume_leases(const std::vector<ProviderHydrationLeaseUse>& uses) {
    std::vector<Result<std::optional<ProviderHydrationLease>>> out;
    out.reserve(uses.size());
    for (const auto& use : uses)
        out.push_back(consume_lease(use));
    return out;
}

// Checks run in sequence and the first one to fail is returned. Provider and bucket may be
// overridden by the run's options, while object key, hash and size come from the plan alone.
ProviderResult<ProviderDownloadOptions>
provider_tree_download_options(const ProviderHydrationPlan& plan,
                               const ProviderHydrationTreeOptions& options) {
    ProviderDownloadOptions out;
    // An override is judged without looking at the plan: "r2" here wins over whatever the plan
    // names, and an unsupported override fails even when the plan's own provider would pass.
    if (options.provider) {
        if (!is_download_kind(*options.provider))
            return provider_fail(
                provider_error("provider must be one of s3, r2, minio, or custom"));
        out.provider = *options.provider;
    } else {
        if (!is_download_kind(plan.provider))
            return provider_fail(provider_error(plan.path + " hydration plan provider `"
                                                + plan.provider
                                                + "` is not directly downloadable; pass --provider "
                                                  "s3|r2|minio|custom"));
        out.provider = plan.provider;
    }
    if (options.bucket)
        out.bucket = *options.bucket;
    else if (plan.bucket)
        out.bucket = *plan.bucket;
    else
        return provider_fail(
            provider_error(plan.path + " hydration plan does not include a provider bucket"));
    if (!plan.object_key)
        return provider_fail(
            provider_error(plan.path + " hydration plan does not include a provider object key"));
    out.object_key = *plan.object_key;
    // Hash and size are both mandatory, so no options leave this function without an expected
    // value for each.
    if (!plan.sha256)
        return provider_fail(
            provider_error(plan.path + " hydration plan does not include a verified sha256"));
    out.expected_sha256 = plan.sha256;
    if (!plan.size)
        return provider_fail(provider_error(plan.path + " hydration plan does not include a size"));
    out.expected_size = plan.size;
    out.target_path = plan.path;
    out.access_key_env = options.access_key_env;
    out.secret_key_env = options.secret_key_env;
    out.session_token_env = options.session_token_env;
    out.endpoint = options.endpoint;
    out.region = options.region;
    out.force_path_style = options.force_path_style;
    out.limits = options.limits;
    return out;
}

ProviderResult<ProviderHydrationOneResult>
hydrate_provider_tree_one_with_progress(ProviderHydrationLeases& leases,
                                        const fs::path& root,
                                        const ProviderHydrationPlan& plan,
                                        const ProviderHydrationTreeOptions& options,
                                        ProviderDownloadOptions download,
                                        const ProviderDownloadProgress& progress,
                                        const std::function<bool()>& stop) {
    // Taking the lease first means a refused lease costs no transfer.
    auto lease = leases.create_lease(plan, detail::lease_request(options));
    if (!lease)
        return provider_fail(from_core(lease.error()));
    auto restored =
        download_provider_object_with_progress(root, std::move(download), progress, stop);
    if (!restored) {
        // The result of the revocation is dropped on purpose, so the caller gets the download's
        // error.
        static_cast<void>(leases.revoke_lease(lease->id));
        return provider_fail(std::move(restored).error());
    }
    // From here on the call succeeds: a failed consumption only fills lease_error in the result.
    // lease_use reads the lease and the restored file before the next statement moves them.
    auto consumed = leases.consume_lease(detail::lease_use(lease->id, plan.path, *restored));
    return detail::with_consumed_lease(
        std::move(*lease), std::move(*restored), std::move(consumed), plan.path);
}

} // namespace zorvel::provider
