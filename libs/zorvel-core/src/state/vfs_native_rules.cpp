// The rules a native operation draft must meet, its key, and its retry and event names.
#include <zorvel/state/devices.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>

namespace zorvel::state {

namespace {

constexpr std::string_view k_rule_context = "VFS availability intent";
// The size is spelled out, so raising it without adding a name leaves an empty string_view at the
// end, and an empty adapter would then match. The comparison is exact, with case.
constexpr std::array<std::string_view, 3> k_adapters = {
    "linux_fuse3", "macos_file_provider", "windows_cloud_files"};
// Compared exactly by the draft check. The same care with the spelled-out size applies here as for
// the adapters.
constexpr std::array<std::string_view, 6> k_actions = {"create_file_placeholder",
                                                       "create_directory_placeholder",
                                                       "serve_virtual_file_placeholder",
                                                       "serve_virtual_directory",
                                                       "mark_pinned",
                                                       "mark_evictable"};

} // namespace

bool is_vfs_native_adapter(std::string_view adapter) {
    return std::find(k_adapters.begin(), k_adapters.end(), adapter) != k_adapters.end();
}

// The rejected name goes through secrets::shown_text before it is put into the message.
Result<void> check_vfs_native_adapter(std::string_view adapter) {
    if (!is_vfs_native_adapter(adapter))
        return fail(ZorvelError::invalid_command("unsupported ZorvelFS native adapter `"
                                                 + secrets::shown_text(adapter) + "`"));
    return {};
}

// The label names the field in the message, while the value is judged after trimming, so blanks
// around it do not count toward the 128. Sizes are bytes, which equal characters for whatever
// passes, as the accepted set is ASCII. For example, linux:dev-1 passes and a/b fails on the
// slash.
Result<void> validate_vfs_native_label(std::string_view label, std::string_view value) {
    const auto trimmed = text::trim(value);
    if (trimmed.empty() || trimmed.size() > 128)
        return fail(ZorvelError::invalid_command("ZorvelFS native operation " + std::string(label)
                                                 + " must be 1-128 characters"));
    for (const char c : trimmed) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '-' || c == '.' || c == ':' || c == '_';
        if (!ok)
            return fail(ZorvelError::invalid_command("ZorvelFS native operation "
                                                     + std::string(label)
                                                     + " contains unsupported characters"));
    }
    return {};
}

// Checks run in order and the first failure is returned. Optional fields are checked when set and
// may be absent.
Result<void> validate_vfs_native_operation_draft(const StateVfsNativeOperationDraft& draft) {
    ZORVEL_TRY(check_vfs_native_adapter(draft.adapter));
    if (std::find(k_actions.begin(), k_actions.end(), draft.action) == k_actions.end())
        return fail(ZorvelError::invalid_command("unsupported ZorvelFS native operation action `"
                                                 + secrets::shown_text(draft.action) + "`"));
    // Run for its failure alone: the draft is const and keeps its path as given.
    ZORVEL_TRY(normalize_vfs_state_path(draft.path));
    if (draft.source != "placeholder_plan" && draft.source != "availability_intent")
        return fail(ZorvelError::invalid_command("unsupported ZorvelFS native operation source `"
                                                 + secrets::shown_text(draft.source) + "`"));
    if (draft.availability_intent && *draft.availability_intent != "pinned"
        && *draft.availability_intent != "evictable")
        return fail(ZorvelError::invalid_command(
            "ZorvelFS native availability intent must be pinned or evictable"));
    if (draft.hydration_trigger)
        ZORVEL_TRY(validate_vfs_native_label("hydration_trigger", *draft.hydration_trigger));
    if (draft.provider)
        ZORVEL_TRY(validate_vfs_native_label("provider", *draft.provider));
    if (draft.sha256) {
        const auto& digest = *draft.sha256;
        // The length is tested first because all_of is true for an empty string. Both letter cases
        // of hex are accepted.
        const bool hex =
            digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            });
        if (!hex)
            return fail(ZorvelError::invalid_command(
                "ZorvelFS native operation sha256 must be a 64-character hex digest"));
    }
    if (draft.device_id) {
        ZORVEL_TRY(validate_device_id(*draft.device_id));
        ZORVEL_TRY(validate_lease_metadata_field(k_rule_context, "device_id", *draft.device_id));
    }
    if (draft.requested_by)
        ZORVEL_TRY(
            validate_lease_metadata_field(k_rule_context, "requested_by", *draft.requested_by));
    if (draft.session)
        ZORVEL_TRY(validate_lease_metadata_field(k_rule_context, "session", *draft.session));
    return {};
}

// Joins what identifies an operation, so drafts that differ just in size, digest or requester
// share a key. Adapter linux_fuse3, path docs\a.txt, action mark_pinned and intent pinned give
// linux_fuse3:docs/a.txt:mark_pinned:pinned; without an intent the last part is placeholder.
std::string vfs_native_operation_key(const StateVfsNativeOperationDraft& draft) {
    std::string path = draft.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return draft.adapter + ":" + path + ":" + draft.action + ":"
           + draft.availability_intent.value_or("placeholder");
}

std::int64_t vfs_native_retry_delay(std::uint64_t attempts) {
    // The zero case keeps the unsigned subtraction from wrapping, which would turn 0 attempts into
    // the longest delay. Capping the shift at 6 keeps the shifted value small for huge counts.
    const auto shift = std::min<std::uint64_t>(attempts == 0 ? 0 : attempts - 1, 6);
    // Attempts 0 and 1 give 30, 2 gives 60, 6 gives 960, and 7 gives 1920, cut to 1800, where it
    // stays.
    return std::min<std::int64_t>(std::int64_t{30} << shift, 1800);
}

// An operation that goes back to pending is logged as retried. A status not named here falls
// through to the claimed event, so a new status needs its own branch.
std::string_view vfs_native_transition_event(std::string_view status) {
    if (status == "completed")
        return "vfs_native_operation_completed";
    if (status == "pending")
        return "vfs_native_operation_retried";
    if (status == "failed")
        return "vfs_native_operation_failed";
    return "vfs_native_operation_claimed";
}

} // namespace zorvel::state
