// Field tables of the hosted service's replies that the desktop reads.
#pragma once

#include <larkspan/desktop/hosted/record_schema.hpp>

namespace larkspan::desktop::cloud::records {

// Gives access to the schemas that hosted replies are read against. The org and session calls pass
// the matching one to their post helpers, where schema::read_text applies it to the reply text and
// a failure becomes a hosted parse error.
const schema::Schema& session_metadata();
const schema::Schema& current_session_response();
const schema::Schema& session_renew_response();
const schema::Schema& session_logout_response();
const schema::Schema& account_org_membership();
const schema::Schema& account_org_list_response();
const schema::Schema& account_org_switch_response();
const schema::Schema& oidc_login_public_config();
const schema::Schema& auth_login_config_response();
const schema::Schema& auth_login_start_response();
const schema::Schema& auth_login_callback_response();

} // namespace larkspan::desktop::cloud::records
