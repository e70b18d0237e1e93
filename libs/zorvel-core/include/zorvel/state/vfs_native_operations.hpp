// The persistent queue of native adapter operations. Planners hand drafts to staging,
// which keeps one row per operation key; workers claim rows under leases and report the
// outcome; expired claims return to the queue at the start of the next claim.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

class Transaction;

inline constexpr std::int64_t k_min_native_lease_seconds = 30;
inline constexpr std::int64_t k_max_native_lease_seconds = 3600;

struct StateVfsNativeOperationDraft {
    std::string adapter{};
    std::string path{};
    std::string action{};
    bool is_dir = false;
    std::optional<std::string> hydration_trigger{};
    std::string source{};
    std::optional<std::string> provider{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    bool requires_download_lease = false;
    std::optional<std::string> availability_intent{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateVfsNativeOperationDraft&) const = default;
};

struct StateVfsNativeOperation {
    std::int64_t id = 0;
    std::string operation_key{};
    std::string adapter{};
    std::string path{};
    std::string action{};
    std::string status{};
    bool is_dir = false;
    std::optional<std::string> hydration_trigger{};
    std::string source{};
    std::optional<std::string> provider{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    bool requires_download_lease = false;
    std::optional<std::string> availability_intent{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
    std::uint64_t attempts = 0;
    std::optional<std::string> worker_id{};
    std::optional<std::int64_t> lease_expires_at{};
    std::optional<std::int64_t> next_attempt_at{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> finished_at{};
    std::optional<std::string> last_error{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateVfsNativeOperation&) const = default;
};

struct StateVfsNativeRecoveryReport {
    std::optional<std::string> adapter{};
    bool force = false;
    std::uint64_t recovered_count = 0;
    std::vector<StateVfsNativeOperation> recovered{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// True for "linux_fuse3", "macos_file_provider" and "windows_cloud_files".
[[nodiscard]] bool is_vfs_native_adapter(std::string_view adapter);

// Refuses an adapter that is not one of those, naming it screened.
[[nodiscard]] Result<void> check_vfs_native_adapter(std::string_view adapter);

// The first refusal of a draft (adapter, action, path, source, intent, labels, digest,
// requester metadata), or nothing.
[[nodiscard]] Result<void>
validate_vfs_native_operation_draft(const StateVfsNativeOperationDraft& draft);

// A trimmed copy of `value` must be 1..128 bytes of ASCII letters, digits, '-', '.', ':', '_'.
[[nodiscard]] Result<void> validate_vfs_native_label(std::string_view label,
                                                     std::string_view value);

// "adapter:path:action:intent" with '\' turned into '/' and "placeholder" for no intent.
[[nodiscard]] std::string vfs_native_operation_key(const StateVfsNativeOperationDraft& draft);

// Seconds until a failed row is due again, from its attempts (30 doubling, at most 1800).
[[nodiscard]] std::int64_t vfs_native_retry_delay(std::uint64_t attempts);

// The event kind of a transition to `status`.
[[nodiscard]] std::string_view vfs_native_transition_event(std::string_view status);

[[nodiscard]] Result<std::optional<StateVfsNativeOperation>>
get_vfs_native_operation_tx(Transaction& tx, std::int64_t id);

// Whether a claimed row's lease has run out by `now`: its end has passed, or lies further
// ahead than any claim may last (written by a clock that was ahead). Worker ids here are
// names a caller chose, so the end is all there is to judge by.
[[nodiscard]] bool native_claim_expired(std::optional<std::int64_t> lease_expires_at,
                                        std::int64_t now);

// Returns expired claims (`native_claim_expired`; every claim with a lease when forced) to
// pending inside the caller's transaction; the rows after the change, ascending id.
[[nodiscard]] Result<std::vector<StateVfsNativeOperation>> recover_stale_vfs_native_operations_tx(
    Transaction& tx, const std::optional<std::string>& adapter, std::int64_t now, bool force);

[[nodiscard]] json::OrderedJson to_json(const StateVfsNativeOperationDraft& draft);
[[nodiscard]] json::OrderedJson to_json(const std::vector<StateVfsNativeOperationDraft>& drafts);
[[nodiscard]] json::OrderedJson to_json(const StateVfsNativeOperation& operation);
[[nodiscard]] json::OrderedJson to_json(const std::vector<StateVfsNativeOperation>& operations);
[[nodiscard]] json::OrderedJson to_json(const StateVfsNativeRecoveryReport& report);

} // namespace zorvel::state
