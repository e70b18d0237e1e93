/*
 * Judges the variables of an env contract against the names in the process environment and the
 * keys in the local vault, and reports what is missing and how to repair it. Variables are judged
 * first, commands are then checked against those verdicts, and repair actions are drawn from both.
 * The status strings set by judge also steer the report's lists and the choice of action, so a
 * changed status must be changed in those places too. The check is handed names and keys, not
 * values.
 */
#include <zorvel/env/check.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/env/providers.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <map>

namespace zorvel::env {
namespace {

// Built by position in judge, so the member order matters. provider stays empty where no vault is
// involved.
struct Verdict {
    std::string status;
    bool available;
    std::optional<std::string> provider;
    std::string message;
};

// Names the provider behind a source, or nothing for unlinked variables and plain defaults. It
// lets a variable found in the process environment still show where the contract links it.
std::optional<std::string> source_provider(const EnvSource& source) {
    if (const auto* ext = std::get_if<ExternalVault>(&source))
        return ext->provider;
    if (std::holds_alternative<ZorvelVault>(source))
        return "zorvel";
    if (std::holds_alternative<LocalEncrypted>(source))
        return "local";
    return std::nullopt;
}

// The order of the tests sets the precedence. The process environment comes first, then the source
// kinds are ruled out one at a time, until an external vault is what remains.
Verdict judge(const EnvVarSpec& spec,
              const std::set<std::string>& env_names,
              const std::set<std::string>& vault_keys) {
    // A variable set in the process counts as available even when its linked vault is unreachable,
    // because its source is not examined after this.
    if (env_names.contains(spec.name))
        return {"available_process",
                true,
                source_provider(spec.source),
                "available from process environment"};
    // An unlinked secret has its own status because it is repaired by linking it, while a plain
    // variable just needs a value or a default.
    if (std::holds_alternative<Unlinked>(spec.source)) {
        if (spec.secret)
            return {"unlinked_secret",
                    false,
                    std::nullopt,
                    "secret is not linked to an external vault or encrypted local value"};
        return {"missing",
                false,
                std::nullopt,
                "value is not available in the process environment or contract"};
    }
    if (std::holds_alternative<PlainDefault>(spec.source))
        return {"available_default",
                true,
                std::nullopt,
                "non-secret default hint exists in the contract"};
    // A hosted source is reported unavailable without a look at the machine. Such a variable is
    // available only through the process environment test above.
    if (std::holds_alternative<ZorvelVault>(spec.source))
        return {"provider_unavailable",
                false,
                "zorvel",
                "hosted Zorvel encrypted vault is not configured on this machine"};
    // The lookup uses the key stored in the link, which need not equal the variable's name.
    // Finding the entry is enough, so no passphrase is needed for the check.
    if (const auto* local = std::get_if<LocalEncrypted>(&spec.source)) {
        if (vault_keys.contains(local->key))
            return {"available_local_encrypted",
                    true,
                    "local",
                    "local encrypted vault entry exists; value was not decrypted"};
        return {"missing_local_encrypted",
                false,
                "local",
                "local encrypted vault entry is missing on this machine"};
    }
    // The other kinds have returned by now. A source kind added to the variant needs its own
    // branch above, or std::get throws here.
    const auto& ext = std::get<ExternalVault>(spec.source);
    const std::string quoted = "`" + ext.provider + "`";
    // Tested before the PATH search: a provider without a reader is unsupported even if its
    // program is installed, and installing it would not help.
    if (!provider_capabilities(ext.provider).run_read_supported)
        return {"provider_unsupported",
                false,
                ext.provider,
                "external vault provider " + quoted + " has no supported Larkspan CLI reader yet"};
    // One executable among the candidates is enough. Being on PATH does not show that the vault is
    // unlocked, hence the wording "appears available". With no candidates the provider counts as
    // unavailable.
    for (const auto& candidate : provider_cli_candidates(ext.provider)) {
        if (executable_on_path(candidate))
            return {"linked_external_vault",
                    true,
                    ext.provider,
                    "external vault provider " + quoted + " appears available"};
    }
    return {"provider_unavailable",
            false,
            ext.provider,
            "external vault provider " + quoted + " was not found on PATH"};
}

// Adds one action at most for a variable, chosen by its status. Available variables match no
// branch, and neither does a missing optional one.
void push_variable_action(std::vector<EnvRepairAction>& actions,
                          const EnvVarCheck& check,
                          const std::string& suffix) {
    const std::string quoted = quote_action_arg(check.name);
    const std::string value_env = value_env_name(check.name);
    // Built up front because two branches use it. The command names the variables that hold the
    // value and the passphrase, so neither secret appears in the text.
    const std::string link = "zorvel env link " + quoted + " --local --value-env " + value_env
                             + " --passphrase-env ZORVEL_VAULT_PASSPHRASE" + suffix;
    const auto& s = check.status;
    // Being required matters in this branch alone. An optional secret that is unlinked still gets
    // its link action below.
    if (s == "missing" && check.required) {
        push_repair_action(actions,
                           env_repair_action("set_process_env",
                                             check.name,
                                             std::nullopt,
                                             std::nullopt,
                                             "set " + check.name
                                                 + " in the process environment or add a "
                                                   "non-secret default",
                                             false,
                                             false));
    } else if (s == "unlinked_secret") {
        push_repair_action(
            actions,
            env_repair_action(
                "link_local_encrypted", check.name, std::nullopt, std::nullopt, link, true, true));
    } else if (s == "provider_unavailable" && check.provider == "zorvel") {
        // This branch has to stay ahead of the general one, which tests the same status. Otherwise
        // the user would be told to install a provider CLI for the hosted vault.
        push_repair_action(actions,
                           env_repair_action("configure_zorvel_vault",
                                             check.name,
                                             std::nullopt,
                                             "zorvel",
                                             "configure Zorvel encrypted vault access for "
                                                 + check.name + " or link a local encrypted value",
                                             false,
                                             false));
    } else if (s == "provider_unavailable") {
        const std::string provider = check.provider.value_or("external vault");
        push_repair_action(
            actions,
            env_repair_action("install_provider",
                              check.name,
                              std::nullopt,
                              provider,
                              "install or unlock `" + provider + "` provider CLI for " + check.name,
                              false,
                              false));
    } else if (s == "provider_unsupported") {
        // The repair is to move the value into local encrypted storage, so the text is the link
        // command, and the action is marked as changing state and needing a secret.
        push_repair_action(actions,
                           env_repair_action("replace_unsupported_provider",
                                             check.name,
                                             std::nullopt,
                                             check.provider.value_or("external vault"),
                                             link,
                                             true,
                                             true));
    } else if (s == "missing_local_encrypted") {
        // The contract already links this variable locally, so the step stores the value and
        // leaves the link alone.
        push_repair_action(
            actions,
            env_repair_action("set_local_encrypted",
                              check.name,
                              std::nullopt,
                              "local",
                              "zorvel vault set " + quoted + " --value-env " + value_env
                                  + " --passphrase-env ZORVEL_VAULT_PASSPHRASE" + suffix,
                              true,
                              true));
    }
}

} // namespace

// Both sets are passed in, so a caller can check a contract against names other than those of this
// process. The outcome can still vary by machine, as external providers and the zorvel program
// itself are looked up on PATH.
EnvCheckReport check_with_sources(const EnvContract& contract,
                                  const std::set<std::string>& env_names,
                                  const std::set<std::string>& vault_keys) {
    EnvCheckReport report;
    report.project = contract.project;

    // Inverts the commands' requirements once, so that a variable can list its commands without
    // rescanning them. Names that the contract does not declare also land here and are caught in
    // the command pass.
    std::map<std::string, std::vector<std::string>> commands_by_variable;
    for (const auto& command : contract.commands) {
        for (const auto& name : command.requires_)
            commands_by_variable[name].push_back(command.name);
    }

    for (const auto& spec : contract.variables) {
        Verdict verdict = judge(spec, env_names, vault_keys);
        // Moves the strings out of the verdict, so it must not be read after this point.
        EnvVarCheck check{
            .name = spec.name,
            .required = spec.required,
            .secret = spec.secret,
            .source_kind = std::string(source_kind(spec.source)),
            .status = std::move(verdict.status),
            .available = verdict.available,
            .provider = std::move(verdict.provider),
            .commands = {},
            .message = std::move(verdict.message),
        };
        if (const auto it = commands_by_variable.find(spec.name); it != commands_by_variable.end())
            check.commands = it->second;
        // A malformed name is noted but still judged, so a variable can be both invalid and
        // missing.
        if (!text::is_env_name(spec.name))
            report.invalid.push_back(spec.name);
        // An optional variable that is unavailable goes in neither list. It can be seen in
        // report.variables alone.
        if (check.available)
            report.available.push_back(spec.name);
        else if (spec.required)
            report.missing.push_back(spec.name);
        // Looks at the source and not at the status. An unlinked secret that is set in the process
        // is therefore available and also listed here: it raises the warning below but gets no
        // repair action.
        if (spec.secret && std::holds_alternative<Unlinked>(spec.source))
            report.unlinked_secrets.push_back(spec.name);
        // This one does follow the status, so a variable found in the process environment is left
        // out even if its provider is missing.
        if (check.status == "provider_unavailable" || check.status == "provider_unsupported")
            report.provider_unavailable.push_back(spec.name);
        report.variables.push_back(std::move(check));
    }

    if (!report.unlinked_secrets.empty())
        report.warnings.emplace_back(
            "some secret variables are not linked to a vault or encrypted local source");
    if (!report.provider_unavailable.empty())
        report.warnings.emplace_back(
            "some external vault providers are unavailable or unsupported on this machine");
    if (!report.invalid.empty())
        report.warnings.emplace_back("some env contract variable names are invalid");

    // The later of two same-named variables decides the command verdicts.
    std::map<std::string, bool> availability;
    for (const auto& check : report.variables)
        availability[check.name] = check.available;
    for (const auto& command : contract.commands) {
        EnvCommandCheck check{
            .name = command.name, .command = command.command, .requires_ = command.requires_};
        for (const auto& name : command.requires_) {
            const auto it = availability.find(name);
            // A name that the contract does not declare counts as missing, even if the process has
            // it, since availability is known for declared variables only. With A available and B
            // undeclared, a command that needs both lists B.
            if (it == availability.end() || !it->second)
                check.missing.push_back(name);
        }
        // A command without requirements is ready.
        check.ready = check.missing.empty();
        report.commands.push_back(std::move(check));
    }

    const std::string suffix = env_action_project_suffix(contract.project);
    std::vector<EnvRepairAction> actions;
    // Goes in first and so heads the suggested steps. One action covers the bad names together,
    // with the contract file as its target.
    if (!report.invalid.empty())
        push_repair_action(actions,
                           env_repair_action("fix_invalid_env_names",
                                             ".zorvel/env.yaml",
                                             std::nullopt,
                                             std::nullopt,
                                             "edit .zorvel/env.yaml to fix invalid env "
                                             "names: "
                                                 + text::join(report.invalid, ", "),
                                             true,
                                             false));
    for (const auto& check : report.variables)
        push_variable_action(actions, check, suffix);
    for (const auto& check : report.commands) {
        if (check.ready)
            continue;
        // Comes after the variable actions, since repairing the variables is what makes a command
        // ready. The command's name serves as both target and command.
        push_repair_action(actions,
                           env_repair_action("satisfy_command_env",
                                             check.name,
                                             check.name,
                                             std::nullopt,
                                             "make " + text::join(check.missing, ", ")
                                                 + " available before running `" + check.name + "`",
                                             false,
                                             false));
    }
    // The texts and groups are copied from the list, so both lines must run before it is moved
    // into the report.
    report.next_actions = action_texts(actions);
    report.action_groups = env_action_groups(contract.project, actions);
    report.repair_actions = std::move(actions);
    return report;
}

// Reads the environment names anew on each call, so a variable set earlier in this process is
// seen.
EnvCheckReport check_with_local_vault_keys(const EnvContract& contract,
                                           const std::set<std::string>& vault_keys) {
    return check_with_sources(contract, process_env_names(), vault_keys);
}

namespace {

// Rows cover a variable's name, source and status. Its value is not among the checked data and has
// no row.
constexpr auto k_env_var_check_fields =
    std::tuple{fields::field("name", &EnvVarCheck::name),
               fields::field("required", &EnvVarCheck::required),
               fields::field("secret", &EnvVarCheck::secret),
               fields::field("source_kind", &EnvVarCheck::source_kind),
               fields::field("status", &EnvVarCheck::status),
               fields::field("available", &EnvVarCheck::available),
               fields::field("provider", &EnvVarCheck::provider),
               fields::field("commands", &EnvVarCheck::commands),
               fields::field("message", &EnvVarCheck::message)};

// The member has a trailing underscore because requires is a keyword in C++20, while the JSON key
// goes without it.
constexpr auto k_env_command_check_fields =
    std::tuple{fields::field("name", &EnvCommandCheck::name),
               fields::field("command", &EnvCommandCheck::command),
               fields::field("requires", &EnvCommandCheck::requires_),
               fields::field("missing", &EnvCommandCheck::missing),
               fields::field("ready", &EnvCommandCheck::ready)};

// The same repairs appear in three forms: next_actions as plain text, repair_actions as records
// and action_groups sorted by theme with operations attached.
constexpr auto k_env_check_report_fields =
    std::tuple{fields::field("project", &EnvCheckReport::project),
               fields::field("missing", &EnvCheckReport::missing),
               fields::field("available", &EnvCheckReport::available),
               fields::field("unlinked_secrets", &EnvCheckReport::unlinked_secrets),
               fields::field("provider_unavailable", &EnvCheckReport::provider_unavailable),
               fields::field("invalid", &EnvCheckReport::invalid),
               fields::field("warnings", &EnvCheckReport::warnings),
               fields::field("next_actions", &EnvCheckReport::next_actions),
               fields::field("repair_actions", &EnvCheckReport::repair_actions),
               fields::field("action_groups", &EnvCheckReport::action_groups),
               fields::field("variables", &EnvCheckReport::variables),
               fields::field("commands", &EnvCheckReport::commands)};

} // namespace

json::OrderedJson to_json(const EnvVarCheck& c) {
    return fields::write(c, k_env_var_check_fields);
}

json::OrderedJson to_json(const EnvCommandCheck& c) {
    return fields::write(c, k_env_command_check_fields);
}

json::OrderedJson to_json(const EnvCheckReport& r) {
    return fields::write(r, k_env_check_report_fields);
}

} // namespace zorvel::env
