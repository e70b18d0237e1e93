// Field tables of the hosted service's device-key list reply.
#pragma once

#include <larkspan/desktop/hosted/record_schema.hpp>

namespace larkspan::desktop::cloud::records {

const schema::Schema& hosted_vault_device_key_metadata();
const schema::Schema& hosted_vault_key_list_response();

} // namespace larkspan::desktop::cloud::records
