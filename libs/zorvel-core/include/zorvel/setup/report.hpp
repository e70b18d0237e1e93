// Setup detection: one project directory scanned into a setup report (package manager,
// lockfiles, toolchain and service files, tool checks, issues, repairs and readiness).
#pragma once

#include <zorvel/git/runner.hpp>
#include <zorvel/setup/package_manager.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupIssue {
    std::string kind;
    std::string message;
    std::string fix;

    bool operator==(const SetupIssue&) const = default;
};

struct SetupReport {
    std::string root;
    std::string status;
    std::string readiness_state;
    std::string readiness_headline;
    std::optional<std::string> package_manager;
    std::optional<SetupJavascriptPackageManagerIntent> javascript_package_manager_intent;
    std::vector<std::string> package_files;
    std::vector<std::string> toolchain_files;
    std::vector<std::string> service_files;
    bool machine_ready = true;
    // "ready" only when something was checked and every check passed; "missing" when a
    // tool is unavailable; "not_checked" when no tool was checked or a pin is not compared.
    std::string machine_state;
    // What Larkspan did not check, one line each, naming the file.
    std::vector<std::string> not_checked;
    // Each manifest that is there yet cannot be read, one sentence each naming the file.
    std::vector<std::string> unreadable_files{};
    std::uint64_t tool_unavailable_count = 0;
    std::vector<SetupToolCheck> tool_checks;
    bool ready = false;
    std::vector<SetupIssue> issues;
    std::vector<SetupRepairAction> repair_actions;
    std::vector<SetupActionGroup> action_groups;
    std::vector<std::string> next_actions;
    std::vector<std::string> notes;

    bool operator==(const SetupReport&) const = default;
};

// This process's PATH split at ':' (empty pieces kept as empty paths); unset gives none.
[[nodiscard]] std::vector<std::filesystem::path> current_path_entries();

// Splits a PATH-style value the same way.
[[nodiscard]] std::vector<std::filesystem::path> split_path_list(std::string_view value);

// Detection with this process's PATH.
[[nodiscard]] SetupReport detect_setup(const std::filesystem::path& root);

// Detection with the given search path; reads only, never fails. Files are named under
// `shown_folder` (the project's folder relative to the workspace; empty names them bare).
[[nodiscard]] SetupReport detect_setup_with_paths(const std::filesystem::path& root,
                                                  std::vector<std::filesystem::path> path_entries,
                                                  std::string_view shown_folder = {});

// The same with the git children run in `scope`: the request's, so they share its
// sandboxes and what it found of the repository's config.
[[nodiscard]] SetupReport detect_setup_with_paths(git::Scope& scope,
                                                  const std::filesystem::path& root,
                                                  std::vector<std::filesystem::path> path_entries,
                                                  std::string_view shown_folder = {});

void push_setup_issue(std::vector<SetupIssue>& issues,
                      std::vector<SetupRepairAction>& actions,
                      std::string kind,
                      std::string message,
                      std::string fix,
                      std::string action_code,
                      std::string action_target,
                      bool flag);

// The toolchain files, then the package files not among them: every file whose pins count.
[[nodiscard]] std::vector<std::string> project_files(const SetupReport& report);

// The one judgement of readiness every setup answer reads: "missing" when a tool is
// unavailable, else "not_checked" when anything is in `not_checked`, else "ready".
[[nodiscard]] std::string setup_machine_state(std::uint64_t tool_unavailable_count,
                                              const std::vector<std::string>& not_checked);

[[nodiscard]] json::OrderedJson to_json(const SetupIssue& issue);
[[nodiscard]] json::OrderedJson to_json(const SetupReport& report);

} // namespace zorvel::setup
