/*
 * Reports which external vault providers a project's env contract relies on and whether a matching
 * command can be found for each. The contract's variables are grouped by provider name, each name
 * is classified into a small set of known providers, and that class supplies fixed capabilities
 * and candidate commands. The candidates are then looked up on `PATH`, and the outcome becomes a
 * status that selects the message and the next steps. No provider command is run: the commands in
 * the tables are hints to show, so an available provider may still need a login.
 */
#include <zorvel/env/contract.hpp>
#include <zorvel/env/providers.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <map>
#include <set>

namespace zorvel::env {
namespace {

// Internal classes behind the free-form provider names of a contract. A new one needs its
// spellings in `classify`, a case in `provider_capabilities` and, if it has a command, one in
// `provider_cli_candidates`, where the `default` would otherwise hide the omission.
enum class Provider { Doppler, OnePassword, Bitwarden, Keychain, Unsupported };

// The name is lowered first, so the spellings compared below must be lower case: `1Password`
// becomes `1password` and matches. Nothing is trimmed, so a name with a leading space is
// unsupported.
Provider classify(std::string_view name) {
    const std::string n = text::ascii_lower(name);
    if (n == "doppler")
        return Provider::Doppler;
    if (n == "op" || n == "1password" || n == "onepassword")
        return Provider::OnePassword;
    if (n == "bws" || n == "bitwarden" || n == "bitwarden-secrets")
        return Provider::Bitwarden;
    if (n == "keychain" || n == "os_keychain" || n == "keychain-services")
        return Provider::Keychain;
    // An unknown name is an ordinary answer, not an error, so a contract may name a provider that
    // has no built-in support.
    return Provider::Unsupported;
}

bool regular_file_at(const std::filesystem::path& path) {
    // The overload taking an error code makes a missing or unreadable path answer false where the
    // other one would throw, so one bad `PATH` entry does not end the search.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// Gives the policy's values named parameters in one place. `supported` and `safe_value_transport`
// are separate answers: a provider can have a fitting way to pass a value while write-back is
// still not offered.
EnvProviderWriteBackPolicy provider_write_back_policy(std::string mode,
                                                      bool supported,
                                                      bool safe_value_transport,
                                                      std::optional<std::string> command_hint,
                                                      std::string reason,
                                                      std::vector<std::string> source_docs) {
    return EnvProviderWriteBackPolicy{std::move(mode),
                                      supported,
                                      safe_value_transport,
                                      std::move(command_hint),
                                      std::move(reason),
                                      std::move(source_docs)};
}

// Returns fixed data for the class of the name; nothing on the machine is consulted. The results
// are positional, and the three booleans at the end would still compile if swapped, so check them
// against the struct's member order when editing.
EnvProviderCapabilities provider_capabilities(std::string_view provider) {
    switch (classify(provider)) {
    case Provider::Doppler:
        // The only entry whose write-back policy is marked supported. The hint leaves the value
        // out of the command line because it is meant to arrive on stdin.
        return {provider_write_back_policy(
                    "safe_stdin",
                    true,
                    true,
                    "doppler secrets set <NAME> --silent",
                    "Doppler supports setting secrets via stdin and `--silent`, so Larkspan can "
                    "later add an explicit opt-in write-back flow without putting values in "
                    "command arguments.",
                    {"https://docs.doppler.com/docs/cli",
                     "https://docs.doppler.com/docs/setting-secrets"}),
                "doppler secrets get <name> --plain",
                "doppler me",
                "run `doppler login`, `doppler setup`, or configure a scoped service token",
                "install the Doppler CLI so `doppler` is on PATH",
                true,
                true,
                true};
    case Provider::OnePassword:
        // Here the transport flag is true while `supported` is false, so a caller deciding whether
        // to write back has to look at `supported`.
        return {provider_write_back_policy(
                    "manual_template",
                    false,
                    true,
                    "op item edit <item> --template <redacted-json-file>",
                    "1Password sensitive edits should use item JSON templates; Larkspan does not "
                    "mutate item templates automatically yet.",
                    {"https://developer.1password.com/docs/cli/secret-references/",
                     "https://developer.1password.com/docs/cli/item-edit/"}),
                "op read <secret-reference>",
                "op account list",
                "sign in with `op signin` or unlock the 1Password app/CLI session",
                "install the 1Password CLI so `op` is on PATH",
                true,
                false,
                true};
    case Provider::Bitwarden:
        // Both policy flags are false because the value would be a command argument, and arguments
        // can show up in process listings and shell history.
        return {provider_write_back_policy(
                    "unsafe_cli_argument_only",
                    false,
                    false,
                    "bws secret create <KEY> <VALUE> <PROJECT_ID>",
                    "Bitwarden Secrets Manager CLI documents create/edit-style writes that take "
                    "the value as a command argument, so Larkspan treats provider write-back as "
                    "unsafe for now.",
                    {"https://bitwarden.com/help/secrets-manager-cli/"}),
                "bws secret get <secret-id>",
                "BWS_ACCESS_TOKEN plus `bws project list`",
                "set `BWS_ACCESS_TOKEN` for a Secrets Manager machine account",
                "install the Bitwarden Secrets Manager CLI so `bws` is on PATH",
                true,
                false,
                true};
    case Provider::Keychain:
        // A recognised name with no flow behind it: every capability flag is false and the hints
        // are empty, so the probe reports it as unsupported just like an unknown name.
        return {provider_write_back_policy(
                    "planned_native",
                    false,
                    true,
                    std::nullopt,
                    "OS keychain support needs native per-platform helpers before Larkspan can "
                    "safely read or write values.",
                    {}),
                "planned native OS keychain helper",
                std::nullopt,
                std::nullopt,
                std::nullopt,
                false,
                false,
                false};
    // Leaves the switch for the shared return below, which also covers a value outside the enum.
    case Provider::Unsupported:
        break;
    }
    return {provider_write_back_policy(
                "unsupported",
                false,
                false,
                std::nullopt,
                "Larkspan has no built-in safe read or write flow for this provider yet.",
                {}),
            "unsupported provider",
            std::nullopt,
            std::nullopt,
            std::nullopt,
            false,
            false,
            false};
}

// The order matters, since the probe takes the first command it finds. Providers without a command
// get an empty list, which also makes them unavailable in the probe.
std::vector<std::string> provider_cli_candidates(std::string_view provider) {
    switch (classify(provider)) {
    case Provider::Doppler:
        return {"doppler"};
    case Provider::OnePassword:
        return {"op"};
    case Provider::Bitwarden:
        return {"bws", "bw"};
    default:
        return {};
    }
}

// A command containing a slash or backslash is taken as a path and tested directly, without a
// `PATH` search, as a shell does for names with a slash.
bool executable_on_path(std::string_view command) {
    if (command.find('/') != std::string_view::npos || command.find('\\') != std::string_view::npos)
        return regular_file_at(std::filesystem::path(command));
    // `getenv` gives null when the variable is unset, and a `string_view` must not be built from
    // null.
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string_view rest{path};
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // An empty entry stands for the current directory, as is the custom on POSIX systems. With
        // `/usr/bin::/opt/bin` and `op`, the files tried are `/usr/bin/op`, `op` and
        // `/opt/bin/op`.
        const std::filesystem::path candidate =
            entry.empty() ? std::filesystem::path(command) : std::filesystem::path(entry) / command;
        if (regular_file_at(candidate))
            return true;
        // Checked only after the entry has been tried, because the last entry has no colon behind
        // it.
        if (colon == std::string_view::npos)
            return false;
        // The colon lies inside `rest`, so removing one more than its index stays in range. A
        // trailing colon leaves an empty view, which is tried as one more empty entry.
        rest.remove_prefix(colon + 1);
    }
}

// The status words must match those chosen in `probe_env_providers`; any other word falls through
// to the not-found text.
std::string provider_probe_message(std::string_view provider, std::string_view status) {
    const std::string p{provider};
    if (status == "available")
        return "external vault provider `" + p + "` appears available";
    if (status == "unsupported")
        return "no built-in CLI probe exists for provider `" + p + "`";
    return "external vault provider `" + p + "` was not found on PATH";
}

// Advice follows the status: none when available, manual setup or local values when unsupported,
// otherwise an install hint. For `bitwarden` with variables `A` and `B`, that last text ends in
// `for A, B (expected command: bws or bw)`.
std::vector<std::string> provider_probe_next_actions(std::string_view provider,
                                                     std::string_view status,
                                                     const std::vector<std::string>& candidates,
                                                     const std::vector<std::string>& variables) {
    const std::string p{provider};
    if (status == "available")
        return {};
    if (status == "unsupported")
        return {"configure provider `" + p + "` manually or link " + text::join(variables, ", ")
                + " to local encrypted values"};
    return {"install or unlock `" + p + "` provider CLI for " + text::join(variables, ", ")
            + " (expected command: " + text::join(candidates, " or ") + ")"};
}

Result<EnvProviderProbeReport> probe_env_providers(const std::filesystem::path& project_dir) {
    // A contract that fails to load ends the probe with that error, before any provider is looked
    // at.
    ZORVEL_TRY_ASSIGN(const auto contract, EnvContract::load(contract_path(project_dir)));
    // The map and sets give a sorted, repeatable order and drop a variable repeated under the same
    // provider. Keys are the names as written, so `op` and `1password` get separate rows although
    // both classify alike.
    std::map<std::string, std::set<std::string>> by_provider;
    for (const auto& v : contract.variables) {
        // `get_if` yields null for variables with any other source, which are left out of the
        // report and its counts.
        if (const auto* ext = std::get_if<ExternalVault>(&v.source))
            by_provider[ext->provider].insert(v.name);
    }
    EnvProviderProbeReport report;
    report.project = contract.project;
    report.path = display_path(project_dir);
    for (const auto& [name, names] : by_provider) {
        const auto caps = provider_capabilities(name);
        EnvProviderProbe probe;
        probe.provider = name;
        probe.candidate_commands = provider_cli_candidates(name);
        for (const auto& candidate : probe.candidate_commands) {
            // Stops at the first hit, so `available_command` is the earliest candidate present.
            if (executable_on_path(candidate)) {
                probe.available_command = candidate;
                break;
            }
        }
        probe.available = probe.available_command.has_value();
        // Read support is tested first, so a provider that cannot be read from is unsupported
        // whatever was found on `PATH`. Only for the others does the search decide between
        // available and unavailable.
        probe.status = !caps.run_read_supported ? "unsupported"
                       : probe.available        ? "available"
                                                : "unavailable";
        // Tells whether there was a command to look for, not whether one was found.
        probe.probe_supported = !probe.candidate_commands.empty();
        probe.run_read_supported = caps.run_read_supported;
        probe.provider_write_supported = caps.provider_write_supported;
        probe.secret_lease_supported = caps.secret_lease_supported;
        probe.read_strategy = caps.read_strategy;
        probe.auth_check_hint = caps.auth_check_hint;
        probe.login_hint = caps.login_hint;
        probe.install_hint = caps.install_hint;
        probe.write_back_policy = caps.write_back_policy;
        // Has to be filled before the next actions are built, because their text lists these
        // variables.
        probe.variables.assign(names.begin(), names.end());
        probe.next_actions = provider_probe_next_actions(
            name, probe.status, probe.candidate_commands, probe.variables);
        probe.message = provider_probe_message(name, probe.status);
        // Unsupported providers without candidates are counted here too, so this number can exceed
        // the rows whose status is `unavailable`.
        if (!probe.available)
            ++report.unavailable_count;
        // Sums the rows: 3 variables under one provider and 2 under another give 5, and a name
        // that appears under both counts twice.
        report.variable_count += probe.variables.size();
        // The move comes last because the lines above still read from `probe`.
        report.providers.push_back(std::move(probe));
    }
    report.provider_count = report.providers.size();
    return report;
}

namespace {

// Keys for the policy object that each probe carries as `write_back_policy`.
constexpr auto k_env_provider_write_back_policy_fields = std::tuple{
    fields::field("mode", &EnvProviderWriteBackPolicy::mode),
    fields::field("supported", &EnvProviderWriteBackPolicy::supported),
    fields::field("safe_value_transport", &EnvProviderWriteBackPolicy::safe_value_transport),
    fields::field("command_hint", &EnvProviderWriteBackPolicy::command_hint),
    fields::field("reason", &EnvProviderWriteBackPolicy::reason),
    fields::field("source_docs", &EnvProviderWriteBackPolicy::source_docs)};

// `status` and `message` are derived from other members during the probe, so code that fills an
// `EnvProviderProbe` elsewhere must set them itself for the JSON to agree.
constexpr auto k_env_provider_probe_fields = std::tuple{
    fields::field("provider", &EnvProviderProbe::provider),
    fields::field("status", &EnvProviderProbe::status),
    fields::field("available", &EnvProviderProbe::available),
    fields::field("available_command", &EnvProviderProbe::available_command),
    fields::field("candidate_commands", &EnvProviderProbe::candidate_commands),
    fields::field("probe_supported", &EnvProviderProbe::probe_supported),
    fields::field("run_read_supported", &EnvProviderProbe::run_read_supported),
    fields::field("provider_write_supported", &EnvProviderProbe::provider_write_supported),
    fields::field("secret_lease_supported", &EnvProviderProbe::secret_lease_supported),
    fields::field("read_strategy", &EnvProviderProbe::read_strategy),
    fields::field("auth_check_hint", &EnvProviderProbe::auth_check_hint),
    fields::field("login_hint", &EnvProviderProbe::login_hint),
    fields::field("install_hint", &EnvProviderProbe::install_hint),
    fields::field("write_back_policy", &EnvProviderProbe::write_back_policy),
    fields::field("variables", &EnvProviderProbe::variables),
    fields::field("next_actions", &EnvProviderProbe::next_actions),
    fields::field("message", &EnvProviderProbe::message),
    fields::disclosure_flags<EnvProviderProbe>()};

// `provider_count` equals the length of `providers`, while `variable_count` is the sum over its
// rows.
constexpr auto k_env_provider_probe_report_fields =
    std::tuple{fields::field("project", &EnvProviderProbeReport::project),
               fields::field("path", &EnvProviderProbeReport::path),
               fields::field("provider_count", &EnvProviderProbeReport::provider_count),
               fields::field("unavailable_count", &EnvProviderProbeReport::unavailable_count),
               fields::field("variable_count", &EnvProviderProbeReport::variable_count),
               fields::field("providers", &EnvProviderProbeReport::providers),
               fields::disclosure_flags<EnvProviderProbeReport>()};

} // namespace

json::OrderedJson to_json(const EnvProviderWriteBackPolicy& p) {
    return fields::write(p, k_env_provider_write_back_policy_fields);
}

json::OrderedJson to_json(const EnvProviderProbe& p) {
    return fields::write(p, k_env_provider_probe_fields);
}

json::OrderedJson to_json(const EnvProviderProbeReport& r) {
    return fields::write(r, k_env_provider_probe_report_fields);
}

} // namespace zorvel::env
