// The read-only setup plan: every repair step of a detection, each left to the user with
// the reason the system does not carry it out.
#pragma once

#include <zorvel/setup/report.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupPlanBlockedAction {
    SetupRepairAction action;
    std::string reason;

    bool operator==(const SetupPlanBlockedAction&) const = default;
};

struct SetupPlanReport {
    std::string path;
    bool apply = false;
    std::vector<SetupRepairAction> planned_actions;
    std::vector<SetupRepairAction> applied_actions;
    std::vector<SetupPlanBlockedAction> blocked_actions;
    SetupReport before;
    SetupReport after;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const SetupPlanReport&) const = default;
};

// Plans with this process's PATH; never fails and changes nothing.
[[nodiscard]] SetupPlanReport plan_setup(const std::filesystem::path& root);
[[nodiscard]] SetupPlanReport
plan_setup_with_paths(const std::filesystem::path& root,
                      std::vector<std::filesystem::path> path_entries);

[[nodiscard]] std::string setup_plan_manual_reason(std::string_view code);

[[nodiscard]] json::OrderedJson to_json(const SetupPlanBlockedAction& blocked);
[[nodiscard]] json::OrderedJson to_json(const SetupPlanReport& plan);

} // namespace zorvel::setup
