// The desktop's setup plan review, version verification and package-manager pin for one
// project of the workspace (or the root): the core reports screened for disclosure flags and
// secret-looking text, and the verification and pin events.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/pin.hpp>
#include <zorvel/setup/plan.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::setup {

struct DesktopSetupPlanInput {
    std::optional<std::string> project;
};

using DesktopSetupVersionVerifyInput = DesktopSetupPlanInput;

struct DesktopPackageManagerPinInput {
    std::optional<std::string> project;
    std::string package_manager;
    bool apply = false;
    bool force = false;
};

[[nodiscard]] std::expected<DesktopSetupPlanInput, std::string>
decode_desktop_setup_plan_input(const zorvel::json::Json& value);
[[nodiscard]] std::expected<DesktopPackageManagerPinInput, std::string>
decode_desktop_package_manager_pin_input(const zorvel::json::Json& value);

struct DesktopSetupPlanAction {
    std::string code;
    std::string target;
    std::string action;
    bool mutates_local_state = false;
    bool requires_user_approval = false;
};

struct DesktopSetupPlanBlockedAction {
    DesktopSetupPlanAction action;
    std::string reason;
};

struct DesktopSetupPlanResult {
    std::string root;
    std::string project_path;
    std::optional<std::string> project;
    bool apply = false;
    bool ready = false;
    std::string status;
    std::string readiness_state;
    std::string readiness_headline;
    std::optional<std::string> package_manager;
    bool machine_ready = false;
    std::string machine_state;
    std::vector<std::string> not_checked;
    std::uint64_t tool_unavailable_count = 0;
    std::uint64_t issue_count = 0;
    std::uint64_t planned_action_count = 0;
    std::uint64_t applied_action_count = 0;
    std::uint64_t blocked_action_count = 0;
    std::uint64_t action_group_count = 0;
    std::vector<std::string> next_actions;
    std::vector<DesktopSetupPlanAction> actions;
    std::vector<DesktopSetupPlanBlockedAction> blocked_actions;
};

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSetupPlanResult& result);

// True when the report carries a disclosure flag or secret-looking repair metadata.
[[nodiscard]] bool setup_report_unsafe(const zorvel::setup::SetupReport& report);

[[nodiscard]] zorvel::Result<DesktopSetupPlanResult>
review_setup_plan_for_root(const std::filesystem::path& root, const DesktopSetupPlanInput& input);

// Runs the probes, refuses an unsafe report, records `setup_version_verified`.
[[nodiscard]] zorvel::Result<zorvel::setup::SetupVersionVerifyReport>
verify_setup_versions_for_root(CommandContext& context,
                               const DesktopSetupVersionVerifyInput& input);

// Previews or applies the pin; records `setup_package_manager_pinned` when it changed.
[[nodiscard]] zorvel::Result<zorvel::setup::SetupPackageManagerPinReport>
pin_package_manager_for_root(CommandContext& context, const DesktopPackageManagerPinInput& input);

} // namespace larkspan::desktop::setup
