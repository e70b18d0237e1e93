/*
 * Holds the JSON shapes used when a vault recipient set is reviewed. Two schemas describe the
 * service's device-key list reply, a decoder turns the page's JSON into the approval input, and
 * two to_json functions write the list request and the approval result. The tables carry no
 * decisions of their own; the review code compares, screens and refuses what they read.
 */
#include "vault_recipient_records.hpp"

#include <zorvel/support/fields.hpp>

#include <array>
#include <string_view>

#include <larkspan/desktop/cloud_access/vault_recipients.hpp>
#include <larkspan/desktop/support/record_reader.hpp>

namespace larkspan::desktop::cloud {

using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace fields = zorvel::fields;

namespace records {

using schema::Kind;
using schema::Presence;
using schema::Schema;

// The schema is a function-local static, so it is built once and keeps its address. The list
// schema stores that address, so this must not become a temporary or a per-call value.
const Schema& hosted_vault_device_key_metadata() {
    static const Schema k{
        "DesktopHostedVaultDeviceKeyMetadata",
        {{"recipient_fingerprint", Kind::string}, {"device_revoked", Kind::boolean}}};
    return k;
}

const Schema& hosted_vault_key_list_response() {
    // The `keys` row points at the row schema of a single key. Calling its accessor here builds
    // that schema first, whichever of the two is asked for earlier. The three booleans at the end
    // are declared because the review refuses a reply that has one of them set.
    static const Schema k{
        "DesktopHostedVaultKeyListResponse",
        {{"workspace_id", Kind::string},
         {"device_id", Kind::string},
         {"keys", Kind::records, Presence::required, &hosted_vault_device_key_metadata()},
         {"key_count", Kind::u64},
         {"private_identity_returned", Kind::boolean},
         {"file_contents_returned", Kind::boolean},
         {"secret_values_returned", Kind::boolean}}};
    return k;
}

} // namespace records

zorvel::Result<DesktopVaultRecipientApprovalInput>
decode_desktop_vault_recipient_approval_input(const Json& value) {
    using In = DesktopVaultRecipientApprovalInput;
    // Each row ties a page key to a member. The array size has to change with the rows, as a spare
    // slot would be left blank.
    static constexpr std::array<detail::RecordField<In>, 10> k_fields = {{
        {"endpoint", &In::endpoint},
        {"access_token", &In::access_token},
        {"access_profile_id", &In::access_profile_id},
        {"org_id", &In::org_id},
        {"workspace_id", &In::workspace_id},
        {"device_id", &In::device_id},
        {"project", &In::project},
        {"key", &In::key},
        {"approve", &In::approve},
        {"reason", &In::reason},
    }};
    return detail::read_record_fields(value, "DesktopVaultRecipientApprovalInput", k_fields, 8);
}

namespace {

using VaultKeyListRequest = DesktopHostedVaultKeyListRequest;
// The service must send both values back unchanged; the review refuses a reply that names another
// workspace or device.
constexpr auto k_vault_key_list_request_fields =
    std::tuple{fields::field("workspace_id", &VaultKeyListRequest::workspace_id),
               fields::field("device_id", &VaultKeyListRequest::device_id)};

using VaultApproval = DesktopVaultRecipientApprovalResult;
// Fingerprints go out only as the prefixes held in the result. The `_returned` entries listed here
// copy the result's members and are not constants, so the page shows what the result type holds.
constexpr auto k_vault_recipient_approval_fields = std::tuple{
    fields::field("endpoint", &VaultApproval::endpoint),
    fields::field("workspace_id", &VaultApproval::workspace_id),
    fields::field("device_id", &VaultApproval::device_id),
    fields::field("project", &VaultApproval::project),
    fields::field("key", &VaultApproval::key),
    fields::field("recipient_count", &VaultApproval::recipient_count),
    fields::field("recipient_fingerprint_prefixes", &VaultApproval::recipient_fingerprint_prefixes),
    fields::field("recipient_fingerprint_prefixes_returned",
                  &VaultApproval::recipient_fingerprint_prefixes_returned),
    fields::field("raw_recipient_fingerprints_returned",
                  &VaultApproval::raw_recipient_fingerprints_returned),
    fields::field("approval", &VaultApproval::approval),
    fields::field("approved_now", &VaultApproval::approved_now),
    fields::field("token_value_returned", &VaultApproval::token_value_returned),
    fields::field("token_hash_returned", &VaultApproval::token_hash_returned),
    fields::field("token_path_returned", &VaultApproval::token_path_returned),
    fields::field("private_identity_returned", &VaultApproval::private_identity_returned),
    fields::field("ciphertext_returned", &VaultApproval::ciphertext_returned),
    fields::field("ciphertext_hex_returned", &VaultApproval::ciphertext_hex_returned),
    fields::field("plaintext_values_returned", &VaultApproval::plaintext_values_returned),
    fields::disclosure_flags<VaultApproval>()};

} // namespace

OrderedJson to_json(const DesktopHostedVaultKeyListRequest& body) {
    return fields::write(body, k_vault_key_list_request_fields);
}

OrderedJson to_json(const DesktopVaultRecipientApprovalResult& result) {
    return fields::write(result, k_vault_recipient_approval_fields);
}

} // namespace larkspan::desktop::cloud
