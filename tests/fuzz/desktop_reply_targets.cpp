// The desktop's readers of peer replies: the strict reader every daemon job family shares,
// and the hosted service's reply records.
#include "cloud_access/hosted_records.hpp"
#include "cloud_access/vault_recipient_records.hpp"
#include "fuzz_targets.hpp"

#include <zorvel/support/json.hpp>

#include <array>
#include <string_view>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/record_schema.hpp>

namespace larkspan::fuzz {

int desktop_daemon_reply(const std::uint8_t* data, std::size_t size) {
    using namespace desktop::daemon_jobs;
    const auto reply =
        zorvel::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reply)
        return 0;
    (void)read_daemon_job_row(*reply);
    (void)read_daemon_job_list(*reply);
    (void)direct_transfer_provider_job_value_unsafe(*reply);
    if (const auto object = ReplyObject::open(*reply)) {
        (void)object->u64("limit");
        (void)object->i64("created_at");
        (void)object->opt_text("status");
        (void)object->array_or_empty("jobs");
    }
    return 0;
}

int hosted_reply(const std::uint8_t* data, std::size_t size) {
    namespace records = desktop::cloud::records;
    using Table = const desktop::cloud::schema::Schema& (*)();
    static constexpr std::array<Table, 13> k_tables{
        &records::session_metadata,
        &records::current_session_response,
        &records::session_renew_response,
        &records::session_logout_response,
        &records::account_org_membership,
        &records::account_org_list_response,
        &records::account_org_switch_response,
        &records::oidc_login_public_config,
        &records::auth_login_config_response,
        &records::auth_login_start_response,
        &records::auth_login_callback_response,
        &records::hosted_vault_device_key_metadata,
        &records::hosted_vault_key_list_response,
    };
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const Table table : k_tables)
        (void)desktop::cloud::schema::read_text(text, table());
    // What the service said of a failure is quoted only as a message may quote outside text.
    if (const auto said = desktop::cloud::hosted_error_said(std::string(text));
        said && said->size() > 1024)
        property_broken("a hosted failure text was quoted at length");
    return 0;
}

} // namespace larkspan::fuzz
