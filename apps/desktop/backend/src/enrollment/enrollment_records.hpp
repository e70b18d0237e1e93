// Field tables of the hosted service's enrolment replies.
#pragma once

#include <larkspan/desktop/hosted/record_schema.hpp>

namespace larkspan::desktop::cloud::records {

const schema::Schema& cloud_device();
const schema::Schema& device_enroll_response();
const schema::Schema& enrollment_request_metadata();
const schema::Schema& enrollment_request_create_response();
const schema::Schema& enrollment_request_status_response();

} // namespace larkspan::desktop::cloud::records
