/*
 * Diagnoses whether this machine has a usable device identity and renders the finding as JSON. The
 * device_doctor overloads reduce their inputs to a state pointer plus an optional reason why the
 * state could not be read, and device_doctor_of does the work from there. It gathers counts from
 * the local state, adds issues through push_issue and ends on each reporting path with
 * finalize_report, which derives the totals and the ready flags. summarize condenses a finished
 * report, and the field tables at the end drive the to_json functions.
 */
#include <zorvel/device/doctor.hpp>
#include <zorvel/env/actions.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/sandbox.hpp>

#include <algorithm>
#include <utility>

namespace zorvel::device {

namespace {

using json::OrderedJson;

// unscoped is a subset of active, not a separate group: three leases of which one lacks a device
// id give 3 and 1.
struct LeaseCounts {
    std::uint64_t active = 0;
    std::uint64_t unscoped = 0;
};

#if defined(__linux__)
constexpr std::string_view k_os = "linux";
#elif defined(__APPLE__)
constexpr std::string_view k_os = "macos";
#elif defined(_WIN32)
constexpr std::string_view k_os = "windows";
#else
constexpr std::string_view k_os = "unknown";
#endif

#if defined(__x86_64__)
constexpr std::string_view k_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view k_arch = "aarch64";
#else
constexpr std::string_view k_arch = "unknown";
#endif

// Active file-hydration leases: not revoked, not consumed, live by the lease clock rule.
Result<LeaseCounts> count_active_hydration_leases(state::LocalState& local) {
    // Each lease the list returns is counted as active, so the filtering rests on this call and
    // its false argument.
    ZORVEL_TRY_ASSIGN(const auto leases, local.list_vfs_hydration_leases(false));
    LeaseCounts counts;
    for (const auto& lease : leases) {
        ++counts.active;
        if (!lease.device_id)
            ++counts.unscoped;
    }
    return counts;
}

// Records an issue and, when it has an action, offers that action in next_actions too. The list
// keeps the order of first appearance and drops exact repeats, so two issues with the same remedy
// show it once. An issue without an action still counts towards the totals.
void push_issue(DeviceDoctorReport& report,
                std::string code,
                std::string severity,
                std::string message,
                std::optional<std::string> action) {
    // This has to come before the issue is built, because action is moved from there.
    if (action
        && std::find(report.next_actions.begin(), report.next_actions.end(), *action)
               == report.next_actions.end())
        report.next_actions.push_back(*action);
    report.issues.push_back(DeviceDoctorIssue{
        .code = std::move(code),
        .severity = std::move(severity),
        .message = std::move(message),
        .action = std::move(action),
    });
}

// Derives the totals and flags from the issues gathered so far, so an issue pushed afterwards
// would be missing from them. Severity is compared as text: a string other than "error" or
// "warning" would raise issue_count alone.
DeviceDoctorReport finalize_report(DeviceDoctorReport report) {
    report.issue_count = report.issues.size();
    report.error_count = static_cast<std::uint64_t>(
        std::count_if(report.issues.begin(), report.issues.end(), [](const auto& i) {
            return i.severity == "error";
        }));
    report.warning_count = static_cast<std::uint64_t>(
        std::count_if(report.issues.begin(), report.issues.end(), [](const auto& i) {
            return i.severity == "warning";
        }));
    // Warnings don't block readiness. A report with two warnings and no error has issue_count 2,
    // warning_count 2, error_count 0 and ready true.
    report.ready = report.error_count == 0;
    // Judged from the device record alone, so it can be true while some other error keeps ready
    // false.
    report.current_device_ready = report.current_device && !report.current_device->revoked_at;
    return report;
}

} // namespace

DeviceMachineContext current_device_machine_context() {
    std::vector<std::string> tags{std::string(k_os), std::string(k_arch)};
    // unique removes neighbouring repeats, hence the sort first. On a platform where both names
    // are "unknown" one tag remains; Linux on x86_64 gives "linux", "x86_64".
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    return DeviceMachineContext{
        .os = std::string(k_os),
        .arch = std::string(k_arch),
        .suggested_tags = std::move(tags),
    };
}

namespace {

// Declared ahead of its body because the overloads below call it.
Result<DeviceDoctorReport> device_doctor_of(const std::filesystem::path& root,
                                            state::LocalState* state,
                                            const std::optional<std::string>& unread_reason);

} // namespace

// Opens the state read-only, so a diagnosis doesn't create or change it. The opened result stays
// in this function while the report is built, since the callee gets a bare pointer into it.
Result<DeviceDoctorReport> device_doctor(const std::filesystem::path& root) {
    auto opened = state::LocalState::open_read_only(root);
    // The failure is passed on rather than returned, so that the other overload alone decides
    // which errors become a report.
    if (!opened)
        return device_doctor(root, Result<state::LocalState*>(fail(opened.error())));
    // A successful open can still hold nothing, which means there is no state; that becomes a null
    // pointer and later the state_missing issue.
    return device_doctor(root, Result<state::LocalState*>(*opened ? &**opened : nullptr));
}

// Three outcomes are kept apart: a busy state yields a report with an error issue, another failure
// is returned as a failure, and success goes on with a pointer that may be null.
Result<DeviceDoctorReport> device_doctor(const std::filesystem::path& root,
                                         const Result<state::LocalState*>& opened) {
    // Held by another program: the report says what it could not read, never "no state".
    if (!opened && opened.error().reason() == FailureReason::state_busy)
        return device_doctor_of(root, nullptr, opened.error().text());
    if (!opened)
        return fail(opened.error());
    return device_doctor_of(root, *opened, std::nullopt);
}

// For a caller that already has the state open. Null stands for state that does not exist, not for
// state that could not be read.
Result<DeviceDoctorReport> device_doctor(const std::filesystem::path& root,
                                         state::LocalState* state) {
    return device_doctor_of(root, state, std::nullopt);
}

namespace {

Result<DeviceDoctorReport> device_doctor_of(const std::filesystem::path& root,
                                            state::LocalState* state,
                                            const std::optional<std::string>& unread_reason) {
    DeviceDoctorReport report;
    // Filled before the early returns below, so a report without readable state still names the
    // machine and root.
    report.machine = current_device_machine_context();
    report.root = display_path(root);
    // The root and device id keep their raw form in hints unless pasting them would run
    // something.
    const std::string root_arg = env::guard_action_arg(report.root);
    // Shared by the issues whose remedy is a plain device init. It carries no --id, unlike the
    // hints that must keep the current id.
    const std::string base_action = "zorvel device init --root " + root_arg;

    // Without the sandbox git and probes still run, behind the allow-lists alone: the
    // person hears it here. Switched off on purpose (LARKSPAN_SANDBOX=off) it is no finding.
    if (const auto sandbox = process::sandbox_status();
        sandbox.state == process::SandboxState::unavailable)
        push_issue(
            report, "sandbox_unavailable", "warning", process::sandbox_line(sandbox), std::nullopt);

    // Tested before the null check, because a busy state also arrives with a null pointer and
    // would otherwise be reported as missing. The device and lease counts keep their defaults
    // here, so they say nothing about the real contents.
    if (unread_reason) {
        report.state_exists = true;
        push_issue(report,
                   "state_held",
                   "error",
                   "the device identity could not be read: " + *unread_reason,
                   std::nullopt);
        return finalize_report(std::move(report));
    }
    // Returns before the lookups below, which need a state to read from.
    if (state == nullptr) {
        push_issue(report,
                   "state_missing",
                   "error",
                   "local Larkspan state does not exist, so this machine has no device identity",
                   base_action);
        return finalize_report(std::move(report));
    }
    auto& local = *state;
    report.state_exists = true;

    ZORVEL_TRY_ASSIGN(report.current_device_id, local.current_device_id());
    // Leaves three situations to tell apart later: no current id, an id whose record is absent,
    // and an id with a record, which may be revoked.
    if (report.current_device_id) {
        ZORVEL_TRY_ASSIGN(report.current_device, local.get_device(*report.current_device_id));
    }
    // Revoked devices must be included, or revoked_device_count would stay at its start value.
    ZORVEL_TRY_ASSIGN(const auto devices, local.list_devices(state::IncludeRevoked::Yes));
    for (const auto& device : devices) {
        if (device.revoked_at)
            ++report.revoked_device_count;
        else
            ++report.active_device_count;
    }
    ZORVEL_TRY_ASSIGN(const auto leases, local.list_secret_leases(state::LeaseSelection::Active));
    report.active_secret_lease_count = leases.size();
    // Counts within the same list, so this number can't exceed active_secret_lease_count.
    report.active_unscoped_secret_lease_count = static_cast<std::uint64_t>(
        std::count_if(leases.begin(), leases.end(), [](const auto& l) { return !l.device_id; }));
    ZORVEL_TRY_ASSIGN(const auto hydration, count_active_hydration_leases(local));
    report.active_hydration_lease_count = hydration.active;
    report.active_unscoped_hydration_lease_count = hydration.unscoped;

    // The branches exclude one another, so the identity adds at most one issue. The test for an
    // absent record comes before the tags branch, which dereferences current_device without
    // checking it again.
    if (!report.current_device_id) {
        push_issue(report,
                   "current_device_missing",
                   "error",
                   "no current Larkspan device is registered for this machine",
                   base_action);
    } else if (report.current_device && report.current_device->revoked_at) {
        // The hint leaves out --id on purpose: register_device refuses an id that is revoked, so
        // repeating the current one would fail.
        push_issue(report,
                   "current_device_revoked",
                   "error",
                   "the current Larkspan device has been revoked",
                   base_action);
    } else if (!report.current_device) {
        // Here the stored id is repeated in the hint, so that the new record gets the id the
        // metadata already points at.
        push_issue(report,
                   "current_device_record_missing",
                   "error",
                   "current device metadata points at a missing device record",
                   "zorvel device init --id " + env::guard_action_arg(*report.current_device_id)
                       + " --root " + root_arg);
    } else if (report.current_device->tags.empty()) {
        // Just a warning, so a device without tags can still be ready. The hint proposes the
        // operating system name as a first tag, for example "--tag linux".
        push_issue(report,
                   "device_tags_missing",
                   "warning",
                   "current device has no tags, which makes machine-specific rules and routing "
                   "harder to reason about",
                   "zorvel device init --id " + env::guard_action_arg(*report.current_device_id)
                       + " --tag " + report.machine.os + " --root " + root_arg);
    }
    // The lease checks stand apart from the identity chain and can add to its issue. Being
    // warnings, they leave ready as it is.
    if (report.active_unscoped_secret_lease_count > 0)
        push_issue(report,
                   "unscoped_secret_leases",
                   "warning",
                   "active secret leases exist without a device scope",
                   "zorvel env leases " + root_arg + " --all --json");
    if (report.active_unscoped_hydration_lease_count > 0)
        push_issue(report,
                   "unscoped_hydration_leases",
                   "warning",
                   "active ZorvelFS hydration leases exist without a device scope",
                   "zorvel fs leases --root " + root_arg + " --all --json");
    return finalize_report(std::move(report));
}

} // namespace

// Copies the figures as they stand, so the report must have been through finalize_report. The
// issues, the root and the unscoped counts are left behind, while next_actions still tells the
// reader what to do. The two disclosure flags are fixed at false because the summary carries just
// flags, counts, the device id and action hints.
DeviceHealthSummary summarize(const DeviceDoctorReport& report) {
    return DeviceHealthSummary{
        .ready = report.ready,
        .state_exists = report.state_exists,
        .current_device_ready = report.current_device_ready,
        .current_device_id = report.current_device_id,
        .active_device_count = report.active_device_count,
        .revoked_device_count = report.revoked_device_count,
        .active_secret_lease_count = report.active_secret_lease_count,
        .active_hydration_lease_count = report.active_hydration_lease_count,
        .issue_count = report.issue_count,
        .error_count = report.error_count,
        .warning_count = report.warning_count,
        .next_actions = report.next_actions,
        .file_contents_returned = false,
        .secret_values_returned = false,
    };
}

namespace {

// Pairs each JSON key with a member. The key text is what readers of the output depend on, so
// changing it changes the format even if the member stays the same.
constexpr auto k_device_machine_fields =
    std::tuple{fields::field("os", &DeviceMachineContext::os),
               fields::field("arch", &DeviceMachineContext::arch),
               fields::field("suggested_tags", &DeviceMachineContext::suggested_tags)};

// Has to precede k_device_doctor_fields, which nests it for the elements of issues.
constexpr auto k_device_issue_fields =
    std::tuple{fields::field("code", &DeviceDoctorIssue::code),
               fields::field("severity", &DeviceDoctorIssue::severity),
               fields::field("message", &DeviceDoctorIssue::message),
               fields::field("action", &DeviceDoctorIssue::action)};

using DoctorReport = DeviceDoctorReport;

// A member added to the report stays out of its JSON until it gets an entry here. The issues and
// machine entries reuse the tables above, so their shape matches what the separate to_json
// overloads write.
constexpr auto k_device_doctor_fields = std::tuple{
    fields::field("root", &DoctorReport::root),
    fields::field("state_exists", &DoctorReport::state_exists),
    fields::field("ready", &DoctorReport::ready),
    fields::field("current_device_ready", &DoctorReport::current_device_ready),
    fields::field("current_device_id", &DoctorReport::current_device_id),
    fields::field("current_device", &DoctorReport::current_device),
    fields::field("active_device_count", &DoctorReport::active_device_count),
    fields::field("revoked_device_count", &DoctorReport::revoked_device_count),
    fields::field("active_secret_lease_count", &DoctorReport::active_secret_lease_count),
    fields::field("active_unscoped_secret_lease_count",
                  &DoctorReport::active_unscoped_secret_lease_count),
    fields::field("active_hydration_lease_count", &DoctorReport::active_hydration_lease_count),
    fields::field("active_unscoped_hydration_lease_count",
                  &DoctorReport::active_unscoped_hydration_lease_count),
    fields::field("issue_count", &DoctorReport::issue_count),
    fields::field("error_count", &DoctorReport::error_count),
    fields::field("warning_count", &DoctorReport::warning_count),
    fields::nested("issues", &DoctorReport::issues, k_device_issue_fields),
    fields::field("next_actions", &DoctorReport::next_actions),
    fields::nested("machine", &DoctorReport::machine, k_device_machine_fields),
    fields::disclosure_flags<DoctorReport>()};

using HealthSummary = DeviceHealthSummary;

// Goes hand in hand with summarize: a new summary member needs a value there and an entry here.
constexpr auto k_device_health_fields = std::tuple{
    fields::field("ready", &HealthSummary::ready),
    fields::field("state_exists", &HealthSummary::state_exists),
    fields::field("current_device_ready", &HealthSummary::current_device_ready),
    fields::field("current_device_id", &HealthSummary::current_device_id),
    fields::field("active_device_count", &HealthSummary::active_device_count),
    fields::field("revoked_device_count", &HealthSummary::revoked_device_count),
    fields::field("active_secret_lease_count", &HealthSummary::active_secret_lease_count),
    fields::field("active_hydration_lease_count", &HealthSummary::active_hydration_lease_count),
    fields::field("issue_count", &HealthSummary::issue_count),
    fields::field("error_count", &HealthSummary::error_count),
    fields::field("warning_count", &HealthSummary::warning_count),
    fields::field("next_actions", &HealthSummary::next_actions),
    fields::disclosure_flags<HealthSummary>()};

} // namespace

OrderedJson to_json(const DeviceMachineContext& machine) {
    return fields::write(machine, k_device_machine_fields);
}

OrderedJson to_json(const DeviceDoctorIssue& issue) {
    return fields::write(issue, k_device_issue_fields);
}

// Writes the stored totals without recomputing them, so they are right only for a finalized
// report.
OrderedJson to_json(const DeviceDoctorReport& r) {
    return fields::write(r, k_device_doctor_fields);
}

OrderedJson to_json(const DeviceHealthSummary& s) {
    return fields::write(s, k_device_health_fields);
}

} // namespace zorvel::device
