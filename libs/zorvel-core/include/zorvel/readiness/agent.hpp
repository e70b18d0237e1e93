// What an agent is told before it takes over a worktree session: whether the session is
// usable here and the commands that enter, inspect and clean it. Metadata only.
#pragma once

#include <zorvel/env/check.hpp>
#include <zorvel/error.hpp>
#include <zorvel/git/freshness.hpp>
#include <zorvel/git/worktree.hpp>
#include <zorvel/readiness/worktree_records.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/rules/doctor_report.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vault/health.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::readiness {

struct AgentPrepareChecks {
    bool setup_ready = false;
    bool setup_machine_ready = false;
    std::optional<bool> setup_versions_ready{};
    bool env_ready = false;
    bool rules_ready = false;
    bool git_ready = false;
};

struct AgentEnvReport {
    bool exists = false; // anything is where the contract would be, readable or not
    // `missing`, `link`, `unreadable` or `present` (`env::read_project_contract`).
    files::Presence state = files::Presence::missing;
    std::filesystem::path path{};
    std::optional<env::LocalVaultHealthSummary> vault_health{};
    std::optional<env::EnvCheckReport> report{};
    std::optional<std::string> note{};
};

struct AgentWorktreeReport {
    git::WorktreePlan plan{};
    bool executed = false;
};

struct AgentPrepareReport {
    std::string project;
    std::string task;
    bool ready = false;
    AgentPrepareChecks checks{};
    setup::SetupReport setup{};
    std::optional<setup::SetupVersionVerifyReport> setup_version_verification{};
    AgentEnvReport env{};
    rules::RuleDoctorReport rules{};
    git::RepoFreshness git{};
    AgentWorktreeReport worktree{};
    std::vector<std::string> next_actions{};
    std::vector<setup::SetupRepairAction> setup_repair_actions{};
    std::vector<setup::SetupActionGroup> setup_action_groups{};
    std::string setup_readiness_state{};
    std::string setup_readiness_headline{};
    std::vector<std::string> setup_next_actions{};
    std::vector<env::EnvActionGroup> env_action_groups{};
    std::vector<env::EnvRepairAction> env_repair_actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct AgentHandoffCommands {
    std::string enter_worktree;
    std::string inspect_session;
    std::string clean_session;
};

struct AgentHandoffReport {
    StateWorktreeSession session{};
    bool ready = false;
    bool active = false;
    bool target_exists = false;
    AgentHandoffCommands commands{};
    std::vector<std::string> next_actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// One argument of a shown command line, quoted by the one rule of every hint,
// `text::quote_command_arg`.
[[nodiscard]] std::string quote_arg(std::string_view value);

// Writes nothing unless `verify_setup` is set: then the state database is opened for
// writing and the project's version cache row may be stored.
[[nodiscard]] Result<AgentPrepareReport>
prepare_agent_report_with_options(const std::filesystem::path& root,
                                  const std::filesystem::path& project,
                                  std::string_view task,
                                  bool fetch,
                                  bool verify_setup);
// The same inside a request: the version cache row goes through its one handle.
[[nodiscard]] Result<AgentPrepareReport>
prepare_agent_report_with_options(request::Context& context,
                                  const std::filesystem::path& root,
                                  const std::filesystem::path& project,
                                  std::string_view task,
                                  bool fetch,
                                  bool verify_setup);

// A cached verification at most 30 seconds old, else a fresh run that is stored.
[[nodiscard]] Result<setup::SetupVersionVerifyReport>
verify_setup_versions_for_readiness(const std::filesystem::path& root,
                                    const std::filesystem::path& project);
[[nodiscard]] Result<setup::SetupVersionVerifyReport>
verify_setup_versions_for_readiness(request::Context& context,
                                    const std::filesystem::path& root,
                                    const std::filesystem::path& project);

// Every check matches, and there is at least one; a pin that could not be compared is not
// met.
[[nodiscard]] bool setup_version_verification_ready(const setup::SetupVersionVerifyReport& report);

// The readiness part of every audit that runs a prepare (24 keys: the verdicts, the
// version and vault findings, the counts of actions).
[[nodiscard]] json::Json agent_readiness_audit_detail(const AgentPrepareReport& report);

// The flat audit detail of a prepare run (41 keys).
[[nodiscard]] json::Json agent_prepare_audit_detail(std::string_view surface,
                                                    const AgentPrepareReport& report);

[[nodiscard]] json::OrderedJson to_json(const AgentPrepareReport& report);

// Never fails: a missing worktree directory is reported, not raised.
[[nodiscard]] AgentHandoffReport agent_handoff_report(const std::filesystem::path& root,
                                                      StateWorktreeSession session);

// The flat audit detail of a hand-off (12 keys; no repository path, no readiness summary).
[[nodiscard]] json::Json agent_handoff_audit_detail(std::string_view surface,
                                                    const AgentHandoffReport& report);

[[nodiscard]] json::OrderedJson to_json(const AgentHandoffReport& report);

} // namespace zorvel::readiness
