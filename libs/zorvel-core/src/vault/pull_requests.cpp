/*
 * Builds a request to pull a vault key, and the record of the decision on it, as JSON replies and
 * audit details; it never pulls anything. A request goes through cloud_vault_pull_request_report,
 * which settles the project path, checks the key, matches it against the project's env contract
 * and tidies the free-text metadata, stopping at the first refusal. The filled report then passes
 * through one of two field tables, for the reply or for the audit event. A decision gets the same
 * two forms from values its caller already holds.
 */
#include <zorvel/env/contract.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vault/local_vault.hpp>
#include <zorvel/vault/pull_requests.hpp>

#include <system_error>
#include <variant>

namespace zorvel::vault {
namespace {

namespace fs = std::filesystem;

// Counted in bytes after trimming, not in characters: 256 bytes pass and 257 are refused, so text
// outside ASCII reaches the limit sooner.
constexpr std::size_t k_max_metadata_bytes = 256;

ZorvelError invalid(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// A request or decision reply never pulls and names the project's path.
constexpr auto k_closed_flags = std::tuple{fields::constant("pull_performed", false),
                                           fields::constant("project_path_returned", true)};

// Nor does it carry a secret in any form.
constexpr auto k_secret_flags = std::tuple{fields::constant("ciphertext_returned", false),
                                           fields::constant("ciphertext_hex_returned", false),
                                           fields::nothing_returned()};

// Gives the key a variable is stored under, for the two vault-backed kinds of source. nullopt
// means the source is of another kind, which the contract check turns into a refusal. The view is
// meant for use while `source` is alive.
std::optional<std::string_view> vault_source_key(const env::EnvSource& source) {
    if (const auto* zorvel_vault = std::get_if<env::ZorvelVault>(&source))
        return zorvel_vault->key;
    if (const auto* local = std::get_if<env::LocalEncrypted>(&source))
        return local->key;
    return std::nullopt;
}

} // namespace

// Any value other than approved reads as "denied", so an unexpected one can't pass for consent.
// The reply and the audit detail both take their wording from here.
std::string_view decision_name(CloudVaultPullDecision decision) {
    return decision == CloudVaultPullDecision::approved ? "approved" : "denied";
}

namespace {

// Constants state what the reply leaves out and don't depend on the report; the other entries are
// read from its members. A new member of the report stays out of the JSON until it is listed here.
constexpr auto k_cloud_vault_pull_request_report_fields = std::tuple{
    fields::field("project", &CloudVaultPullRequestReport::project),
    fields::field("key", &CloudVaultPullRequestReport::key),
    fields::field("allowed_by_env_contract", &CloudVaultPullRequestReport::allowed_by_env_contract),
    fields::field("env_variable", &CloudVaultPullRequestReport::env_variable),
    fields::field("env_source_kind", &CloudVaultPullRequestReport::env_source_kind),
    fields::field("requested_by", &CloudVaultPullRequestReport::requested_by),
    fields::field("session", &CloudVaultPullRequestReport::session),
    fields::field("reason", &CloudVaultPullRequestReport::reason),
    fields::field("event_id", &CloudVaultPullRequestReport::event_id),
    k_closed_flags,
    fields::constant("env_contract_returned", false),
    k_secret_flags};

constexpr auto k_cloud_vault_pull_decision_report_fields =
    std::tuple{fields::field("request_event_id", &CloudVaultPullDecisionReport::request_event_id),
               fields::field("decision_event_id", &CloudVaultPullDecisionReport::decision_event_id),
               fields::field("project", &CloudVaultPullDecisionReport::project),
               fields::field("key", &CloudVaultPullDecisionReport::key),
               fields::computed("decision",
                                [](const CloudVaultPullDecisionReport& report) {
                                    // The enum is written by name, so the JSON doesn't change if
                                    // the enumerators are renumbered.
                                    return std::string(decision_name(report.decision));
                                }),
               fields::field("reason", &CloudVaultPullDecisionReport::reason),
               fields::field("previous_status", &CloudVaultPullDecisionReport::previous_status),
               fields::field("status", &CloudVaultPullDecisionReport::status),
               k_closed_flags,
               k_secret_flags};

} // namespace

json::OrderedJson to_json(const CloudVaultPullRequestReport& report) {
    return fields::write(report, k_cloud_vault_pull_request_report_fields);
}

json::OrderedJson to_json(const CloudVaultPullDecisionReport& report) {
    return fields::write(report, k_cloud_vault_pull_decision_report_fields);
}

// An absent value succeeds and stays absent, while one that is present but blank is an error, so a
// caller can't send an empty reason and have it taken for none. On success the trimmed copy is
// returned: "  ci  " becomes "ci".
Result<std::optional<std::string>>
normalize_cloud_vault_pull_request_metadata(std::string_view field,
                                            const std::optional<std::string>& value) {
    if (!value)
        return std::optional<std::string>{};
    const auto trimmed = text::trim(*value);
    // Refusals name the field and the rule, never the value, so rejected text that may be a secret
    // isn't repeated in the error.
    const auto refuse = [field](std::string_view rest) {
        return fail(invalid("cloud vault pull request " + std::string(field) + std::string(rest)));
    };
    if (trimmed.empty())
        return refuse(" must not be empty");
    if (trimmed.size() > k_max_metadata_bytes)
        return refuse(" is too long");
    if (text::has_control_character(trimmed))
        return refuse(" must not contain control characters");
    // This check comes last, on text already known to be short and printable. A match refuses the
    // whole request instead of masking the text, because accepted metadata is written to both the
    // reply and the audit detail.
    if (state::looks_like_lease_secret_metadata(trimmed))
        return refuse(" appears to contain secret material; request the key name and let a "
                      "trusted local surface pull the vault blob");
    return std::optional<std::string>(std::string(trimmed));
}

// Expects `project` to be relative to `root` already, with "." for the root itself;
// cloud_vault_pull_request_report sees to both. It only reads the contract, and returns the
// matching variable's name and source kind.
Result<CloudVaultPullContractMatch> validate_cloud_vault_pull_request_contract(
    const fs::path& root, std::string_view project, std::string_view key) {
    const fs::path dir = project == "." ? root : root / fs::path(project);
    const fs::path file = env::contract_path(dir);
    // The key, the project and the contract's names are outside text: quoted through the
    // one screen.
    const std::string k = secrets::shown_text(key);
    const std::string p = secrets::shown_text(project);
    // Only a missing contract is "no env contract"; a link or an unreadable one fails below
    // in the reader's words.
    if (env::contract_missing(dir)) {
        // A hint is offered only for a project shown as it stands.
        const std::string hint =
            p == project ? "; run `zorvel env init " + p + "` first" : std::string();
        return fail(invalid("cloud vault pull request key `" + k + "` is not allowed for project `"
                            + p + "` because no env contract exists" + hint));
    }
    ZORVEL_TRY_ASSIGN(const auto contract, env::EnvContract::load(file));
    // A key matches by variable name or by vault key. With a variable DB_PASSWORD linked to the
    // key db_main, both "DB_PASSWORD" and "db_main" match it. The first match in contract order
    // settles the request, even when it is a refusal; later variables aren't tried.
    for (const auto& variable : contract.variables) {
        const auto source_key = vault_source_key(variable.source);
        if (variable.name != key && (!source_key || *source_key != key))
            continue;
        if (!variable.secret)
            return fail(invalid("cloud vault pull request key `" + k
                                + "` is not allowed for project `" + p + "` because env variable `"
                                + secrets::shown_text(variable.name)
                                + "` is not classified as secret"));
        // Only a match by name can get here, since a match by vault key needs a source key.
        if (!source_key)
            return fail(invalid("cloud vault pull request key `" + k
                                + "` is not allowed for project `" + p + "` because env variable `"
                                + secrets::shown_text(variable.name)
                                + "` is not linked to a Zorvel or local encrypted vault source"));
        // The variable's own name is returned because the requested key may have been the vault
        // key instead.
        return CloudVaultPullContractMatch{
            .env_variable = variable.name,
            .env_source_kind = std::string(env::source_kind(variable.source)),
        };
    }
    return fail(invalid("cloud vault pull request key `" + k
                        + "` is not declared by the env contract for project `" + p + "`"));
}

// Every step can refuse, and the order decides which error the caller sees: project, then key,
// then contract, then metadata in the order requested_by, session, reason. Nothing is stored here,
// so a refusal leaves nothing to undo.
Result<CloudVaultPullRequestReport>
cloud_vault_pull_request_report(const fs::path& root,
                                std::string_view project,
                                std::string_view key,
                                const std::optional<std::string>& requested_by,
                                const std::optional<std::string>& session,
                                const std::optional<std::string>& reason) {
    const auto trimmed = text::trim(project);
    if (trimmed.empty())
        return fail(invalid("cloud vault pull request project must not be empty"));
    ZORVEL_TRY_ASSIGN(const auto canonical, paths::canonical_root(root));
    ZORVEL_TRY_ASSIGN(std::string relative, paths::project_relative_path(canonical, trimmed));
    // An empty relative path means the project is the root. The contract check compares against
    // ".", and the report shows that spelling too.
    if (relative.empty())
        relative = ".";
    ZORVEL_TRY(validate_vault_key(key));
    // Must run before `relative` is moved into the report below, since it reads the path through a
    // view.
    ZORVEL_TRY_ASSIGN(auto match,
                      validate_cloud_vault_pull_request_contract(canonical, relative, key));
    CloudVaultPullRequestReport report;
    report.project = std::move(relative);
    // The key is kept as the caller gave it, even when it matched a variable's name and the value
    // is stored under another key.
    report.key = std::string(key);
    report.env_variable = std::move(match.env_variable);
    report.env_source_kind = std::move(match.env_source_kind);
    ZORVEL_TRY_ASSIGN(report.requested_by,
                      normalize_cloud_vault_pull_request_metadata("requested_by", requested_by));
    ZORVEL_TRY_ASSIGN(report.session,
                      normalize_cloud_vault_pull_request_metadata("session", session));
    ZORVEL_TRY_ASSIGN(report.reason, normalize_cloud_vault_pull_request_metadata("reason", reason));
    return report;
}

namespace {

using PullRequest = CloudVaultPullRequestReport;

// Neither kind of event's detail holds the pull, the project's path, ciphertext or a value.
constexpr auto k_nothing_pulled = std::tuple{fields::constant("pull_performed", false),
                                             fields::constant("project_path_returned", false)};
constexpr auto k_no_ciphertext = std::tuple{fields::constant("ciphertext_returned", false),
                                            fields::constant("ciphertext_hex_returned", false),
                                            fields::nothing_returned()};

// Unlike the reply, the event's detail leaves out the project and the event id. The contract flag
// can be a constant because a report from cloud_vault_pull_request_report exists only once the
// contract check has passed.
constexpr auto k_request_audit_fields =
    std::tuple{fields::field("key", &PullRequest::key),
               fields::constant("allowed_by_env_contract", true),
               fields::field("env_variable", &PullRequest::env_variable),
               fields::field("env_source_kind", &PullRequest::env_source_kind),
               fields::field("requested_by", &PullRequest::requested_by),
               fields::field("session", &PullRequest::session),
               fields::field("reason", &PullRequest::reason),
               k_nothing_pulled,
               fields::constant("env_contract_returned", false),
               k_no_ciphertext};

} // namespace

// `surface` is added on top of the table's fields, so one table serves whichever surface made the
// request.
json::Json cloud_vault_pull_request_audit_detail(std::string_view surface,
                                                 const CloudVaultPullRequestReport& report) {
    return audit::with_surface(fields::write<json::Json>(report, k_request_audit_fields), surface);
}

// Takes loose values, not a decision report, so it can be built before the decision has an event
// id of its own. decision_name is handed on so that the event and the reply use the same word.
json::Json cloud_vault_pull_decision_audit_detail(std::string_view surface,
                                                  std::int64_t request_event_id,
                                                  CloudVaultPullDecision decision,
                                                  const std::optional<std::string>& reason,
                                                  std::string_view previous_status) {
    return audit::decision_detail(
        surface,
        audit::DecisionDetail<CloudVaultPullDecision>{.request_event_id = request_event_id,
                                                      .decision = decision,
                                                      .reason = reason,
                                                      .previous_status = previous_status},
        decision_name,
        std::tuple{k_nothing_pulled, k_no_ciphertext});
}

} // namespace zorvel::vault
