// Hydrating every placeholder under a workspace path from S3-compatible storage: one
// verified download per file under a hydration lease, sequentially or by a work queue of
// worker threads, with progress records and cancellation through an optional control.
// The placeholder plans and the leases come from a `ProviderHydrationSource`, which the
// virtual file system implements over its manifests and the state database.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/provider/download.hpp>
#include <zorvel/provider/error.hpp>
#include <zorvel/support/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::provider {

inline constexpr std::uint64_t k_tree_limit_max = 1000;
inline constexpr std::uint64_t k_tree_concurrency_max = 16;

// The fields of one placeholder's hydration plan that hydration reads, and the whole
// plan record as the entries show it.
struct ProviderHydrationPlan {
    std::string path{};
    std::string provider{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::optional<std::string> bucket{};
    std::optional<std::string> object_key{};
    json::OrderedJson record = json::OrderedJson::object();
    bool operator==(const ProviderHydrationPlan&) const = default;
};

struct ProviderHydrationLease {
    std::int64_t id = 0;
    json::OrderedJson record = json::OrderedJson::object(); // the lease row
    bool operator==(const ProviderHydrationLease&) const = default;
};

struct ProviderHydrationLeaseRequest {
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
    std::uint64_t ttl_seconds = 0;
};

struct ProviderHydrationLeaseUse {
    std::int64_t lease_id = 0;
    std::string path{};
    std::string provider_kind{};
    std::string object_path{};
    std::string sha256{};
    std::uint64_t size = 0;
};

// The hydration leases on one state-database connection; used by one thread.
class ProviderHydrationLeases {
public:
    virtual ~ProviderHydrationLeases() = default;
    [[nodiscard]] virtual Result<ProviderHydrationLease>
    create_lease(const ProviderHydrationPlan& plan,
                 const ProviderHydrationLeaseRequest& request) = 0;
    // Absent when no live lease with that id and path qualified.
    [[nodiscard]] virtual Result<std::optional<ProviderHydrationLease>>
    consume_lease(const ProviderHydrationLeaseUse& use) = 0;
    [[nodiscard]] virtual Result<void> revoke_lease(std::int64_t lease_id) = 0;
    // Several at once, results in order: one write transaction where the store allows
    // it. These defaults take them one by one.
    [[nodiscard]] virtual std::vector<Result<ProviderHydrationLease>>
    create_leases(const std::vector<ProviderHydrationPlan>& plans,
                  const ProviderHydrationLeaseRequest& request);
    [[nodiscard]] virtual std::vector<Result<std::optional<ProviderHydrationLease>>>
    consume_leases(const std::vector<ProviderHydrationLeaseUse>& uses);
};

// Where the plans and leases come from; must be callable from several threads at once.
class ProviderHydrationSource {
public:
    virtual ~ProviderHydrationSource() = default;
    // Plans of the placeholders at or under `path`, sorted by path.
    [[nodiscard]] virtual Result<std::vector<ProviderHydrationPlan>>
    hydration_plans_under(const std::filesystem::path& root, std::string_view path) const = 0;
    // A fresh connection to the workspace state database.
    [[nodiscard]] virtual Result<std::unique_ptr<ProviderHydrationLeases>>
    open_leases(const std::filesystem::path& root) const = 0;
};

struct ProviderHydrationTreeOptions {
    std::string access_key_env{};
    std::string secret_key_env{};
    std::optional<std::string> session_token_env{};
    std::optional<std::string> provider{};
    std::optional<std::string> bucket{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    bool force_path_style = false;
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
    std::uint64_t ttl_seconds = 0;
    std::uint64_t limit = 0;
    std::uint64_t download_concurrency = 0;
    bool dry_run = false;
    S3TransferLimits limits{};
};

struct ProviderHydrationTreeEntry {
    std::string path{};
    std::string action{};
    json::OrderedJson plan = json::OrderedJson::object();
    std::optional<std::string> provider{};
    std::optional<std::string> bucket{};
    std::optional<std::string> object_key{};
    std::optional<ProviderDownloadDryRunReport> dry_run{};
    std::optional<json::OrderedJson> lease{};
    std::optional<ProviderDownloadRestore> restored{};
    std::optional<std::string> error{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProviderHydrationTreeEntry&) const = default;
};

struct ProviderHydrationTreeReport {
    std::string path{};
    bool dry_run = false;
    std::uint64_t limit = 0;
    std::uint64_t candidate_count = 0;
    std::uint64_t planned_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t restored_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t blocked_count = 0;
    bool truncated = false;
    // The provider doctor's warnings for the run's settings (`insecure_endpoint`, ...).
    std::vector<object_providers::ObjectProviderIssue> warnings{};
    // Entries of the files that finished (hydrated or failed), in plan order; a cancelled
    // run keeps them and then says so here.
    std::vector<ProviderHydrationTreeEntry> entries{};
    bool canceled = false;
    std::optional<std::string> error{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProviderHydrationTreeReport&) const = default;
};

struct ProviderExecutionProgress {
    std::string event{};
    std::string message{};
    std::optional<std::string> path{};
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    std::uint8_t percent = 0;
    std::optional<std::uint64_t> bytes_done{};
    std::optional<std::uint64_t> bytes_total{};
    bool operator==(const ProviderExecutionProgress&) const = default;
};

struct ProviderExecutionControl {
    std::function<void(ProviderExecutionProgress)> progress{};
    std::function<bool()> cancel{};
};

[[nodiscard]] ProviderResult<ProviderHydrationTreeReport>
hydrate_provider_tree(const std::filesystem::path& root,
                      std::string_view path,
                      const ProviderHydrationTreeOptions& options,
                      const ProviderHydrationSource& source);

// Fails as a whole on a listing failure, a state database that cannot be opened (real
// runs), a broken worker, or a cancellation before anything ran; single-file failures go
// into their entries. A run cancelled later returns the report of the files finished so
// far with `canceled` set and `error` "provider execution canceled".
[[nodiscard]] ProviderResult<ProviderHydrationTreeReport>
hydrate_provider_tree_with_control(const std::filesystem::path& root,
                                   std::string_view path,
                                   const ProviderHydrationTreeOptions& options,
                                   const ProviderHydrationSource& source,
                                   const ProviderExecutionControl& control);

[[nodiscard]] ProviderResult<ProviderDownloadOptions>
provider_tree_download_options(const ProviderHydrationPlan& plan,
                               const ProviderHydrationTreeOptions& options);

// `lease_error` is set when the file was downloaded and verified but its lease could no
// longer be consumed; `lease` is then the lease as created. The file counts as hydrated.
struct ProviderHydrationOneResult {
    ProviderHydrationLease lease;
    ProviderDownloadRestore restored;
    std::optional<std::string> lease_error{};
};

[[nodiscard]] ProviderResult<ProviderHydrationOneResult>
hydrate_provider_tree_one_with_progress(ProviderHydrationLeases& leases,
                                        const std::filesystem::path& root,
                                        const ProviderHydrationPlan& plan,
                                        const ProviderHydrationTreeOptions& options,
                                        ProviderDownloadOptions download,
                                        const ProviderDownloadProgress& progress,
                                        const std::function<bool()>& stop = {});

[[nodiscard]] ProviderExecutionProgress provider_hydration_progress(std::string event,
                                                                    std::uint64_t completed,
                                                                    std::uint64_t total,
                                                                    std::optional<std::string> path,
                                                                    std::string message);

[[nodiscard]] json::OrderedJson to_json(const ProviderHydrationTreeEntry& entry);
[[nodiscard]] json::OrderedJson to_json(const ProviderHydrationTreeReport& report);

} // namespace zorvel::provider
