#include "vault_recipient_records.hpp"

#include <array>
#include <string_view>

#include <larkspan/desktop/cloud_access/vault_recipients.hpp>
#include <larkspan/desktop/support/record_reader.hpp>

namespace larkspan::desktop::cloud {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace records {

using schema::Kind;
using schema::Presence;
using schema::Schema;

const Schema& hosted_vault_device_key_metadata() {
    static const Schema k{
        "DesktopHostedVaultDeviceKeyMetadata",
        {{"recipient_fingerprint", Kind::string}, {"device_revoked", Kind::boolean}}};
    return k;
}

const Schema& hosted_vault_key_list_response() {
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

OrderedJson to_json(const DesktopHostedVaultKeyListRequest& body) {
    OrderedJson out = OrderedJson::object();
    out["workspace_id"] = body.workspace_id;
    out["device_id"] = body.device_id;
    return out;
}

OrderedJson to_json(const DesktopVaultRecipientApprovalResult& result) {
    OrderedJson out = OrderedJson::object();
    out["endpoint"] = result.endpoint;
    out["workspace_id"] = result.workspace_id;
    out["device_id"] = result.device_id;
    out["project"] = result.project;
    out["key"] = result.key;
    out["recipient_count"] = result.recipient_count;
    out["recipient_fingerprint_prefixes"] = result.recipient_fingerprint_prefixes;
    out["recipient_fingerprint_prefixes_returned"] = result.recipient_fingerprint_prefixes_returned;
    out["raw_recipient_fingerprints_returned"] = result.raw_recipient_fingerprints_returned;
    out["approval"] = agent_inbox::to_json(result.approval);
    out["approved_now"] =
        result.approved_now ? agent_inbox::to_json(*result.approved_now) : OrderedJson(nullptr);
    out["token_value_returned"] = result.token_value_returned;
    out["token_hash_returned"] = result.token_hash_returned;
    out["token_path_returned"] = result.token_path_returned;
    out["private_identity_returned"] = result.private_identity_returned;
    out["ciphertext_returned"] = result.ciphertext_returned;
    out["ciphertext_hex_returned"] = result.ciphertext_hex_returned;
    out["plaintext_values_returned"] = result.plaintext_values_returned;
    out["file_contents_returned"] = result.file_contents_returned;
    out["secret_values_returned"] = result.secret_values_returned;
    return out;
}

} // namespace larkspan::desktop::cloud
