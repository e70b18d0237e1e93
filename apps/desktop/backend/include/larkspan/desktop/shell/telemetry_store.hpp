// The per-workspace desktop telemetry file: export settings, the launch and crash counters
// and the outcome of the last export. Counting stays on the machine; no crash message,
// file content or secret is ever recorded.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop {

inline constexpr std::string_view k_default_telemetry_service_name = "larkspan.desktop";

// The accepted crash components, in the order the refusal message lists them.
inline constexpr std::array<std::string_view, 3> k_crash_components = {
    "backend_panic", "frontend_error", "bridge_failure"};

struct DesktopTelemetryStore {
    std::uint32_t schema_version = 1;
    bool enabled = false;
    std::optional<std::string> endpoint{};
    std::string service_name{k_default_telemetry_service_name};
    std::uint64_t launch_count = 0;
    std::uint64_t crash_count = 0;
    std::optional<std::int64_t> last_export_at{};
    std::optional<std::string> last_export_status{};

    bool operator==(const DesktopTelemetryStore&) const = default;
};

struct DesktopTelemetrySettingsInput {
    bool enabled = false;
    std::optional<std::string> endpoint{};
    std::optional<std::string> service_name{};

    bool operator==(const DesktopTelemetrySettingsInput&) const = default;
};

struct DesktopTelemetryStatusResult {
    bool enabled = false;
    std::optional<std::string> endpoint{};
    std::string service_name{};
    std::uint64_t launch_count = 0;
    std::uint64_t crash_count = 0;
    std::optional<std::int64_t> last_export_at{};
    std::optional<std::string> last_export_status{};
    bool crash_messages_recorded = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const DesktopTelemetryStatusResult&) const = default;
};

// `desktop-telemetry.json` in the user's state folder (empty when the user has none): the
// counts are this user's, and no folder the desktop looks at is written for them.
[[nodiscard]] std::filesystem::path desktop_telemetry_store_path();

// The stored record, or the default record when the file does not exist (nothing is
// written). An unreadable file is an I/O error; a malformed one fails with "desktop
// telemetry metadata is not valid JSON: {reader message}".
[[nodiscard]] zorvel::Result<DesktopTelemetryStore>
load_desktop_telemetry_store(const std::filesystem::path& root);

// Writes the record (schema version 1, pretty JSON) atomically into the user's state folder
// (made 0700 when missing); a missing `root` is an I/O error, and nothing is made in it.
[[nodiscard]] zorvel::Result<void> save_desktop_telemetry_store(const std::filesystem::path& root,
                                                                const DesktopTelemetryStore& store);

// The store's fields for the web UI, with the three disclosure flags false.
[[nodiscard]] DesktopTelemetryStatusResult
desktop_telemetry_status(const DesktopTelemetryStore& store);

// Adds one launch, saturating; `enabled` is not consulted.
[[nodiscard]] zorvel::Result<void>
record_desktop_launch_for_root(const std::filesystem::path& root);

// Adds one crash, saturating, and returns the new crash count. A component other than the
// three known ones fails with "crash component must be one of: ..." before the file is read.
[[nodiscard]] zorvel::Result<std::uint64_t>
record_desktop_crash_for_root(const std::filesystem::path& root, std::string_view component);

[[nodiscard]] zorvel::Result<DesktopTelemetryStatusResult>
get_desktop_telemetry_for_root(const std::filesystem::path& root);

// Validates and stores the settings; nothing is saved when a check fails.
[[nodiscard]] zorvel::Result<DesktopTelemetryStatusResult>
set_desktop_telemetry_settings_for_root(const std::filesystem::path& root,
                                        const DesktopTelemetrySettingsInput& input);

// Every load-change-save cycle of the store holds this lock, so a crash counted on another
// thread never loses a count. Recursive: the terminate handler may run on a thread that
// is already inside a cycle.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_desktop_telemetry_store();

// Decodes the settings command's `input`; the error is the argument decoder's reason.
[[nodiscard]] std::expected<DesktopTelemetrySettingsInput, std::string>
decode_desktop_telemetry_settings_input(const zorvel::json::Json& value);

// Compact-JSON shape of the status: absent optional keys are left out.
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopTelemetryStatusResult& status);

} // namespace larkspan::desktop
