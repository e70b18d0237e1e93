/*
 * Builds the field tables for five device-enrolment records, each a function-local static handed
 * out by const reference. Records nest by address: the enrol response points at the device table,
 * and both request responses point at the same request metadata table. Taking that address calls
 * the other accessor, so an inner table is complete before the outer one that points to it,
 * whatever order callers ask in. Nothing is changed after construction, so callers may keep the
 * references while the program runs.
 */
#include "enrollment_records.hpp"

namespace larkspan::desktop::cloud::records {

using schema::Kind;
using schema::Presence;
using schema::Schema;

namespace {
constexpr auto k_enrollment_null = Presence::optional_null;
// Spelled out just where a nested table follows: the initialisers are positional, so presence
// cannot be skipped to reach the fourth item.
constexpr auto k_enrollment_req = Presence::required;
} // namespace

const Schema& cloud_device() {
    // Built on the first call and reused after that; initialisation of a local static is
    // thread-safe, so callers need no lock.
    static const Schema k{"DesktopCloudDevice",
                          {{"device_id", Kind::string},
                           {"org_id", Kind::string, k_enrollment_null},
                           {"display_name", Kind::string, k_enrollment_null},
                           {"kind", Kind::string, k_enrollment_null},
                           {"os", Kind::string, k_enrollment_null},
                           {"arch", Kind::string, k_enrollment_null},
                           {"enrolled_by_account_id", Kind::string, k_enrollment_null},
                           {"enrolled_at", Kind::i64, k_enrollment_null},
                           {"first_seen_at", Kind::i64},
                           {"last_seen_at", Kind::i64},
                           {"revoked_at", Kind::i64, k_enrollment_null}}};
    return k;
}

const Schema& device_enroll_response() {
    // The inner table's static finishes construction first and is therefore destroyed last, so the
    // pointer held here never outlives its target.
    static const Schema k{"CloudDeviceEnrollResponse",
                          {{"accepted", Kind::boolean},
                           {"created", Kind::boolean},
                           {"device", Kind::record, k_enrollment_req, &cloud_device()},
                           {"file_contents_accepted", Kind::boolean},
                           {"secret_values_accepted", Kind::boolean}}};
    return k;
}

// Reasons appear as two booleans that say whether one was given; the table has no field for their
// text. The nullable device_created has three states: true, false and null.
const Schema& enrollment_request_metadata() {
    static const Schema k{"DesktopDeviceEnrollmentRequestMetadata",
                          {{"request_id", Kind::string},
                           {"org_id", Kind::string},
                           {"device_id", Kind::string},
                           {"display_name", Kind::string, k_enrollment_null},
                           {"kind", Kind::string},
                           {"os", Kind::string, k_enrollment_null},
                           {"arch", Kind::string, k_enrollment_null},
                           {"requested_by_account_id", Kind::string, k_enrollment_null},
                           {"requested_by_role", Kind::string, k_enrollment_null},
                           {"requested_at", Kind::i64},
                           {"status", Kind::string},
                           {"decided_by_account_id", Kind::string, k_enrollment_null},
                           {"decided_at", Kind::i64, k_enrollment_null},
                           {"request_reason_provided", Kind::boolean},
                           {"decision_reason_provided", Kind::boolean},
                           {"device_created", Kind::boolean, k_enrollment_null}}};
    return k;
}

const Schema& enrollment_request_create_response() {
    static const Schema k{
        "CloudDeviceEnrollmentRequestCreateResponse",
        {{"accepted", Kind::boolean},
         {"request", Kind::record, k_enrollment_req, &enrollment_request_metadata()},
         {"file_contents_returned", Kind::boolean},
         {"secret_values_returned", Kind::boolean}}};
    return k;
}

// Here request may be null, while the create response requires it. The table does not tie that
// null to request_found; they are independent fields to the schema.
const Schema& enrollment_request_status_response() {
    static const Schema k{
        "CloudDeviceEnrollmentRequestStatusResponse",
        {{"accepted", Kind::boolean},
         {"org_id", Kind::string},
         {"device_id", Kind::string},
         {"request", Kind::record, k_enrollment_null, &enrollment_request_metadata()},
         {"request_found", Kind::boolean},
         {"device_active", Kind::boolean},
         {"device_revoked", Kind::boolean},
         {"request_reasons_returned", Kind::boolean},
         {"decision_reasons_returned", Kind::boolean},
         {"file_contents_returned", Kind::boolean},
         {"secret_values_returned", Kind::boolean}}};
    return k;
}

} // namespace larkspan::desktop::cloud::records
