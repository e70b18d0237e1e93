// Env setup from the desktop: plan which contract variables need local vault values, and
// apply values the user typed, which go straight into the encrypted local vault. No value
// or passphrase is ever returned, recorded or put in a message.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vault/age.hpp>
#include <zorvel/vault/setup.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::workspace {

struct DesktopEnvSetupPlanInput {
    std::optional<std::string> project;
};

struct DesktopEnvSetupValueInput {
    std::string name;
    std::string value;
};

struct DesktopEnvSetupApplyInput {
    std::optional<std::string> project;
    std::string passphrase;
    std::vector<DesktopEnvSetupValueInput> values;
};

struct DesktopEnvSetupAction {
    std::string code;
    std::string target;
    std::optional<std::string> provider;
    std::string action;
    bool mutates_local_state = false;
    bool requires_secret_value = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const DesktopEnvSetupAction&) const = default;
};

struct DesktopEnvSetupBlockedAction {
    DesktopEnvSetupAction action;
    std::string reason;

    bool operator==(const DesktopEnvSetupBlockedAction&) const = default;
};

struct DesktopEnvSetupPlanResult {
    std::string root;
    std::string project_path;
    std::optional<std::string> project;
    bool apply = false;
    std::uint64_t planned_action_count = 0;
    std::uint64_t applied_action_count = 0;
    std::uint64_t blocked_action_count = 0;
    std::uint64_t local_values_read = 0;
    std::uint64_t missing_count = 0;
    std::uint64_t unlinked_secret_count = 0;
    std::uint64_t provider_unavailable_count = 0;
    std::uint64_t invalid_count = 0;
    std::string vault_status;
    bool vault_ready = false;
    std::uint64_t vault_missing_count = 0;
    std::uint64_t vault_orphan_count = 0;
    std::vector<DesktopEnvSetupAction> actions;
    std::vector<DesktopEnvSetupBlockedAction> blocked_actions;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const DesktopEnvSetupPlanResult&) const = default;
};

// The page's input records: an object, or an array of the fields in order. A value's
// element may itself be an object or a [name, value] pair. Type errors name the JSON
// type only, never the text that was sent.
[[nodiscard]] zorvel::Result<DesktopEnvSetupPlanInput>
decode_desktop_env_setup_plan_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopEnvSetupApplyInput>
decode_desktop_env_setup_apply_input(const zorvel::json::Json& value);

// The core action without its command line.
[[nodiscard]] DesktopEnvSetupAction desktop_env_setup_action(zorvel::env::EnvRepairAction action);
[[nodiscard]] DesktopEnvSetupBlockedAction
desktop_env_setup_blocked_action(zorvel::env::EnvSetupBlockedAction blocked);

// The page's record of a core report; refuses a report that says anywhere that it
// returned file contents or secret values.
[[nodiscard]] zorvel::Result<DesktopEnvSetupPlanResult>
desktop_env_setup_result(const std::filesystem::path& root,
                         std::string project_path,
                         zorvel::env::EnvSetupReport report);

// Plans without values or passphrase; writes nothing.
[[nodiscard]] zorvel::Result<DesktopEnvSetupPlanResult>
plan_env_setup_for_root(const std::filesystem::path& root, const DesktopEnvSetupPlanInput& input);

// Stores the typed values in the local vault and records one `env_setup_applied` event
// (action codes and counts only). Values already stored stay when a later step fails.
[[nodiscard]] zorvel::Result<DesktopEnvSetupPlanResult>
apply_env_setup_for_root(CommandContext& context,
                         const DesktopEnvSetupApplyInput& input,
                         const zorvel::vault::EncryptOptions& options = {});

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopEnvSetupAction& action);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopEnvSetupPlanResult& result);

} // namespace larkspan::desktop::workspace
