/*
 * Turns the workspace's local YAML policy file into a validated policy, or reports that none
 * applies. `read_hosted_vault_policy` drives the steps in a fixed order: read the file, check that
 * its text is vouched for, parse it, map its fields, validate the result. The mapping goes from
 * the document down through the runtime section and each rule, and the first error ends the whole
 * read. `load_hosted_vault_policy` is the same read for callers that need only the policy.
 */
#include <zorvel/hosted_vault/policy.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/files.hpp>

#include <array>
#include <string_view>
#include <system_error>

namespace zorvel::hosted_vault {
namespace {

namespace fs = std::filesystem;
namespace rec = records;
using std::string_view_literals::operator""sv;

// The chains that read these fields end in an `else` that takes the one name left over. A name
// added to a list therefore needs its own branch, or its value would be read into that last field,
// here `secret_values_returned`.
constexpr std::array k_policy_fields{"schema_version"sv,
                                     "project"sv,
                                     "runtime"sv,
                                     "rules"sv,
                                     "file_contents_returned"sv,
                                     "secret_values_returned"sv};
// `project` is the one policy field that may be left out.
constexpr std::array k_policy_required{"schema_version"sv,
                                       "runtime"sv,
                                       "rules"sv,
                                       "file_contents_returned"sv,
                                       "secret_values_returned"sv};
constexpr std::array k_runtime_fields{
    "endpoint"sv, "org_id"sv, "workspace_id"sv, "device_id"sv, "token_env"sv};
constexpr std::array k_rule_fields{
    "effect"sv, "keys"sv, "commands"sv, "sessions"sv, "devices"sv, "reason"sv};

// The match is exact and case-sensitive: `allow` is accepted, `Allow` is an error, and so is a
// null or a list.
Result<HostedVaultPolicyEffect> read_effect(const YAML::Node& node) {
    if (!node.IsScalar())
        return fail(rec::invalid_type(node, "`allow` or `deny`"));
    if (node.Scalar() == "allow")
        return HostedVaultPolicyEffect::allow;
    if (node.Scalar() == "deny")
        return HostedVaultPolicyEffect::deny;
    return fail(rec::error_at(node,
                              "unknown variant `" + rec::shown_value(node.Scalar())
                                  + "`, expected `allow` or `deny`"));
}

// Unlike the shared optional reader, a quoted empty text stays a text: an empty reason is
// the owner's choice and is returned as written.
Result<std::optional<std::string>> read_reason(const YAML::Node& node) {
    if (node.IsNull() || (node.IsScalar() && rec::scalar_kind(node) == rec::ScalarKind::Null))
        return std::optional<std::string>{};
    if (!node.IsScalar())
        return fail(rec::invalid_type(node, "a string"));
    // The scalar's text is taken whatever it looks like, so an unquoted `42` becomes the reason
    // "42".
    return std::optional<std::string>{node.Scalar()};
}

Result<HostedVaultRuntimeConfig> read_runtime(const YAML::Node& node) {
    ZORVEL_TRY_ASSIGN(
        const auto fields,
        rec::mapping_fields(node, k_runtime_fields, "struct HostedVaultRuntimeConfig"));
    HostedVaultRuntimeConfig runtime;
    for (const auto& [key, value] : fields) {
        // Starts at `token_env`, the one field without a branch below. All five fields are
        // optional texts, so one read through the pointer serves them all.
        std::optional<std::string>* target = &runtime.token_env;
        if (key == "endpoint")
            target = &runtime.endpoint;
        else if (key == "org_id")
            target = &runtime.org_id;
        else if (key == "workspace_id")
            target = &runtime.workspace_id;
        else if (key == "device_id")
            target = &runtime.device_id;
        ZORVEL_TRY_ASSIGN(*target, rec::read_optional_text(value));
    }
    return runtime;
}

// No field is required here. A list that is left out stays empty, and
// `validate_hosted_vault_policy` then refuses the policy.
Result<HostedVaultPolicyRule> read_rule(const rec::YamlDocument& doc, const YAML::Node& node) {
    ZORVEL_TRY_ASSIGN(const auto fields,
                      rec::mapping_fields(node, k_rule_fields, "struct HostedVaultPolicyRule"));
    HostedVaultPolicyRule rule;
    for (const auto& [key, value] : fields) {
        if (key == "effect") {
            ZORVEL_TRY_ASSIGN(rule.effect, read_effect(value));
        } else if (key == "keys") {
            ZORVEL_TRY_ASSIGN(rule.keys, rec::read_text_list(doc, value));
        } else if (key == "commands") {
            ZORVEL_TRY_ASSIGN(rule.commands, rec::read_text_list(doc, value));
        } else if (key == "sessions") {
            ZORVEL_TRY_ASSIGN(rule.sessions, rec::read_text_list(doc, value));
        } else if (key == "devices") {
            ZORVEL_TRY_ASSIGN(rule.devices, rec::read_text_list(doc, value));
        } else {
            ZORVEL_TRY_ASSIGN(rule.reason, read_reason(value));
        }
    }
    return rule;
}

Result<HostedVaultPolicy> read_policy(const rec::YamlDocument& doc) {
    ZORVEL_TRY_ASSIGN(const auto fields,
                      rec::mapping_fields(doc.root, k_policy_fields, "struct HostedVaultPolicy"));
    HostedVaultPolicy policy;
    // The names are recorded because the values cannot show what was missing: an absent flag would
    // look just like one that was left at its default.
    std::vector<std::string> seen;
    for (const auto& [key, value] : fields) {
        seen.push_back(key);
        if (key == "schema_version") {
            ZORVEL_TRY_ASSIGN(policy.schema_version, rec::read_u32(value));
        } else if (key == "project") {
            ZORVEL_TRY_ASSIGN(policy.project, rec::read_optional_text(value));
        } else if (key == "runtime") {
            ZORVEL_TRY_ASSIGN(policy.runtime, read_runtime(value));
        } else if (key == "rules") {
            ZORVEL_TRY_ASSIGN(const auto items, rec::read_sequence(doc, value));
            for (const auto& item : items) {
                ZORVEL_TRY_ASSIGN(auto rule, read_rule(doc, item));
                // File order is kept, since evaluation takes the first matching rule and reports
                // its index.
                policy.rules.push_back(std::move(rule));
            }
        } else if (key == "file_contents_returned") {
            ZORVEL_TRY_ASSIGN(policy.file_contents_returned, rec::read_bool(value));
        } else {
            ZORVEL_TRY_ASSIGN(policy.secret_values_returned, rec::read_bool(value));
        }
    }
    // Comes after the loop, so a bad value in a present field is reported before a missing field
    // is.
    ZORVEL_TRY(rec::require_fields(doc.root, k_policy_required, seen));
    return policy;
}

} // namespace

// The file name at the end of this path is also the name its text is vouched under, so renaming
// the file affects both.
fs::path hosted_vault_policy_path(const fs::path& root) {
    return root / ".zorvel" / "local" / "hosted-vault-policy.yaml";
}

Result<HostedVaultPolicyRead> read_hosted_vault_policy(const fs::path& root) {
    const fs::path path = hosted_vault_policy_path(root);
    // Only absence means "no policy": a path that cannot be looked at (a folder without
    // search permission, a file where `.zorvel/local` should be) must not let a pull through
    // that the policy might deny. A symlink, FIFO, device or directory is refused.
    ZORVEL_TRY_ASSIGN(auto present, records::read_record_if_present(path));
    if (!present)
        return HostedVaultPolicyRead{};
    std::string text = std::move(*present);
    // A policy this machine's key does not vouch for is no person's: its device is not
    // the fulfilment's, its runtime no route of theirs.
    if (!state::settings_vouched(root, path.filename().string(), text))
        return HostedVaultPolicyRead{.came_with_folder = true};
    // Parsing waits until the text is vouched for, so a malformed file that came with the folder
    // is reported as foreign and not as a YAML error. The vouch covers the raw text, which is why
    // it is moved only now.
    ZORVEL_TRY_ASSIGN(const auto doc, rec::parse_document(std::move(text)));
    ZORVEL_TRY_ASSIGN(auto policy, read_policy(doc));
    // Callers that only load the policy thus never receive one with an empty pattern list or a
    // pattern that does not compile.
    ZORVEL_TRY(validate_hosted_vault_policy(policy));
    return HostedVaultPolicyRead{.policy = std::move(policy)};
}

// An absent policy and one that is not vouched for both come back empty. A caller that must tell
// them apart needs `read_hosted_vault_policy`.
Result<std::optional<HostedVaultPolicy>> load_hosted_vault_policy(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(auto read, read_hosted_vault_policy(root));
    return std::move(read.policy);
}

} // namespace zorvel::hosted_vault
