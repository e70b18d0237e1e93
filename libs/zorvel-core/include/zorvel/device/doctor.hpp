// The device doctor: a read-only check of this machine's device identity and of the
// device scoping of active leases, with ready-to-run `zorvel` hints.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/devices.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::device {

struct DeviceMachineContext {
    std::string os;
    std::string arch;
    std::vector<std::string> suggested_tags; // os and arch, sorted, distinct
    bool operator==(const DeviceMachineContext&) const = default;
};

struct DeviceDoctorIssue {
    std::string code;
    std::string severity; // "error" or "warning"
    std::string message;
    std::optional<std::string> action;
    bool operator==(const DeviceDoctorIssue&) const = default;
};

struct DeviceDoctorReport {
    std::string root;
    bool state_exists = false;
    bool ready = false;
    bool current_device_ready = false;
    std::optional<std::string> current_device_id;
    std::optional<state::StateDevice> current_device;
    std::uint64_t active_device_count = 0;
    std::uint64_t revoked_device_count = 0;
    std::uint64_t active_secret_lease_count = 0;
    std::uint64_t active_unscoped_secret_lease_count = 0;
    std::uint64_t active_hydration_lease_count = 0;
    std::uint64_t active_unscoped_hydration_lease_count = 0;
    std::uint64_t issue_count = 0;
    std::uint64_t error_count = 0;
    std::uint64_t warning_count = 0;
    std::vector<DeviceDoctorIssue> issues;
    std::vector<std::string> next_actions;
    DeviceMachineContext machine;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const DeviceDoctorReport&) const = default;
};

// The condensed form that readiness overviews embed.
struct DeviceHealthSummary {
    bool ready = false;
    bool state_exists = false;
    bool current_device_ready = false;
    std::optional<std::string> current_device_id;
    std::uint64_t active_device_count = 0;
    std::uint64_t revoked_device_count = 0;
    std::uint64_t active_secret_lease_count = 0;
    std::uint64_t active_hydration_lease_count = 0;
    std::uint64_t issue_count = 0;
    std::uint64_t error_count = 0;
    std::uint64_t warning_count = 0;
    std::vector<std::string> next_actions;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const DeviceHealthSummary&) const = default;
};

// This build target's os and arch ("linux", "x86_64" here).
[[nodiscard]] DeviceMachineContext current_device_machine_context();

// Opens the state read-only (never creating it); a missing database is a report with one
// `state_missing` issue. Fails only when the open or a read fails.
[[nodiscard]] Result<DeviceDoctorReport> device_doctor(const std::filesystem::path& root);

// The same over the caller's read-only open of the state database (null: there is none), so
// a call that reads more of it opens the file once.
[[nodiscard]] Result<DeviceDoctorReport> device_doctor(const std::filesystem::path& root,
                                                       state::LocalState* state);

// The same over the caller's open as it answered: a failure is the report's unread reason
// when another program holds the file, else the doctor's failure.
[[nodiscard]] Result<DeviceDoctorReport>
device_doctor(const std::filesystem::path& root, const Result<state::LocalState*>& opened);

[[nodiscard]] DeviceHealthSummary summarize(const DeviceDoctorReport& report);

[[nodiscard]] json::OrderedJson to_json(const DeviceMachineContext& machine);
[[nodiscard]] json::OrderedJson to_json(const DeviceDoctorIssue& issue);
[[nodiscard]] json::OrderedJson to_json(const DeviceDoctorReport& report);
[[nodiscard]] json::OrderedJson to_json(const DeviceHealthSummary& summary);

} // namespace zorvel::device
