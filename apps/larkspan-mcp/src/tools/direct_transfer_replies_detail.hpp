// The records of the daemon's direct-transfer replies, as the direct-transfer tools hand them
// on: what each reply may hold, nested records included; anything else is dropped and counted.
#pragma once

#include <zorvel/daemon/reply_members.hpp>

#include <array>

namespace larkspan::mcp::direct_transfer_replies {

using zorvel::daemon::ReplyMember;
using zorvel::daemon::ReplyRecord;

// The records of the daemon's direct-transfer replies, as the tools hand them on: reason
// texts stand as `reason_provided` and `decision_reason_provided`.
constexpr std::array<ReplyMember, 12> k_operation_members{{{"code"},
                                                           {"label"},
                                                           {"decision"},
                                                           {"cli_command"},
                                                           {"daemon_method"},
                                                           {"daemon_path"},
                                                           {"mutates_remote_state"},
                                                           {"requires_user_approval"},
                                                           {"issues_capability"},
                                                           {"runs_local_commands"},
                                                           {"file_contents_returned"},
                                                           {"secret_values_returned"}}};
// Shared by two replies: `approval_actions` in an inbox entry and `operation` in a decision. A
// member added here therefore appears in both. It has to stay above those tables, which take its
// address.
constexpr ReplyRecord k_operation{k_operation_members};

// The common core of the direct-transfer replies. It is flat: `operation` is a plain value here,
// whereas the decision reply uses the same key for a nested record. The upload id has no row of
// its own; `upload_id_present` is declared instead, so an id sent under another key is dropped.
constexpr std::array<ReplyMember, 23> k_transfer_members{{{"transfer_id"},
                                                          {"org_id"},
                                                          {"workspace_id"},
                                                          {"requested_by_account_id"},
                                                          {"requested_by_device_id"},
                                                          {"target_device_id"},
                                                          {"project"},
                                                          {"provider"},
                                                          {"bucket"},
                                                          {"object_key"},
                                                          {"operation"},
                                                          {"upload_part"},
                                                          {"upload_id_present"},
                                                          {"part_number"},
                                                          {"requested_expires_seconds"},
                                                          {"status"},
                                                          {"expired"},
                                                          {"reason_provided"},
                                                          {"decision_reason_provided"},
                                                          {"decided_by_account_id"},
                                                          {"created_at"},
                                                          {"expires_at"},
                                                          {"decided_at"}}};
// Nested by the inbox entry, the create reply, the decision reply and the provider run. Widening
// the member table lets the new member through in all four at once, so check each tool before
// adding a row. The analytics and job records do not use it.
constexpr ReplyRecord k_transfer{k_transfer_members};

// One element of the inbox's `transfers`. The transfer sits one level down under `transfer`,
// beside its actions, and not merged into the entry. A pointer names the record for what lies
// below a key; a row without one declares no inner members.
constexpr std::array<ReplyMember, 5> k_inbox_entry_members{{{"transfer", &k_transfer},
                                                            {"approval_actions", &k_operation},
                                                            {"capability_issued"},
                                                            {"file_contents_returned"},
                                                            {"secret_values_returned"}}};
// The middle of a three-level chain: the inbox points here, and this record points to `k_transfer`
// and `k_operation`. The order of declarations in the file follows that chain from the inside out,
// and a constant must be defined before its address is used.
constexpr ReplyRecord k_inbox_entry{k_inbox_entry_members};

// Carries two cursors under different naming: `after_created_at` and `after_transfer_id` for the
// start of this page, `next_cursor_created_at` and `next_cursor_transfer_id` for the next. Several
// flags are plural here, such as `presigned_urls_returned`, where the single-transfer replies use
// the singular, so rows cannot be copied between the tables unchanged.
constexpr std::array<ReplyMember, 23> k_inbox_members{{{"root"},
                                                       {"org_id"},
                                                       {"workspace_id"},
                                                       {"target_device_id"},
                                                       {"status"},
                                                       {"operation"},
                                                       {"limit"},
                                                       {"after_created_at"},
                                                       {"after_transfer_id"},
                                                       {"transfer_count"},
                                                       {"has_more"},
                                                       {"next_cursor_created_at"},
                                                       {"next_cursor_transfer_id"},
                                                       {"transfers", &k_inbox_entry},
                                                       {"capability_issued"},
                                                       {"presigned_urls_returned"},
                                                       {"required_headers_returned"},
                                                       {"provider_credentials_returned"},
                                                       {"provider_upload_ids_returned"},
                                                       {"file_contents_returned"},
                                                       {"secret_values_returned"},
                                                       {"endpoint_returned"},
                                                       {"token_env_returned"}}};
// The cut works through every level. In a reply {"extra": 1, "transfers": [{"transfer":
// {"transfer_id": "t1", "note": "x"}}]}, `extra` goes at the top and `note` goes inside the
// transfer, which makes two dropped members, while `transfer_id` stays.
constexpr ReplyRecord k_inbox{k_inbox_members};

// The transfer's id is declared twice, once beside the transfer and once inside it through
// `k_transfer`. The content flags here end in `_accepted` and not `_returned`, since they speak of
// what the request took in; the `_returned` forms of those two are not declared and would be
// dropped.
constexpr std::array<ReplyMember, 14> k_create_members{{{"root"},
                                                        {"org_id"},
                                                        {"workspace_id"},
                                                        {"transfer_id"},
                                                        {"transfer", &k_transfer},
                                                        {"capability_issued"},
                                                        {"presigned_url_returned"},
                                                        {"required_headers_returned"},
                                                        {"provider_credentials_returned"},
                                                        {"provider_upload_id_returned"},
                                                        {"file_contents_accepted"},
                                                        {"secret_values_accepted"},
                                                        {"endpoint_returned"},
                                                        {"token_env_returned"}}};
// Takes its members from the table above by reference to static data, so the table must remain a
// namespace-scope constant. As constexpr variables in a header, both have internal linkage, and
// each source file that includes them has its own copy.
constexpr ReplyRecord k_create{k_create_members};

// Here `operation` is a nested record and `decision` a plain value, and `k_operation` has a
// `decision` member of its own. The two sit at different levels, so dropping one row leaves the
// other in place.
constexpr std::array<ReplyMember, 15> k_decision_members{{{"root"},
                                                          {"org_id"},
                                                          {"transfer_id"},
                                                          {"decision"},
                                                          {"transfer", &k_transfer},
                                                          {"operation", &k_operation},
                                                          {"capability_issued"},
                                                          {"presigned_url_returned"},
                                                          {"required_headers_returned"},
                                                          {"provider_credentials_returned"},
                                                          {"provider_upload_id_returned"},
                                                          {"file_contents_returned"},
                                                          {"secret_values_returned"},
                                                          {"endpoint_returned"},
                                                          {"token_env_returned"}}};
// Shows the outcome of a decision without the text behind it: a reason would have to pass through
// `k_transfer`, which declares only the two flags saying that one was provided.
constexpr ReplyRecord k_decision{k_decision_members};

// Nested in the provider run as `provider_execution`. It keeps use and disclosure apart:
// `presigned_url_used` says that a URL played a part, `presigned_url_returned` whether it was
// handed back. The URL, the header values and the response body have no rows, so they are dropped
// if sent under keys of their own.
constexpr std::array<ReplyMember, 27> k_execution_members{{{"provider"},
                                                           {"provider_kind"},
                                                           {"bucket"},
                                                           {"object_key"},
                                                           {"operation"},
                                                           {"upload_part"},
                                                           {"upload_id_present"},
                                                           {"part_number"},
                                                           {"method"},
                                                           {"expires_at"},
                                                           {"dry_run"},
                                                           {"executed"},
                                                           {"success"},
                                                           {"status_code"},
                                                           {"source_path"},
                                                           {"target_path"},
                                                           {"source_size"},
                                                           {"bytes_transferred"},
                                                           {"response_etag"},
                                                           {"presigned_url_used"},
                                                           {"presigned_url_returned"},
                                                           {"required_header_values_returned"},
                                                           {"provider_credentials_returned"},
                                                           {"provider_upload_id_returned"},
                                                           {"response_body_returned"},
                                                           {"file_contents_returned"},
                                                           {"secret_values_returned"}}};
// Used by one record, `k_provider_run`. It repeats some of that record's keys, such as `dry_run`,
// and the two levels are declared separately: removing a row here does not remove its namesake one
// level up.
constexpr ReplyRecord k_execution{k_execution_members};

// The widest reply, with two nested records. The outer rows cover the run as a whole, its audit
// event ids and whether it was reported; the request and its transfer figures lie under
// `provider_execution`. A capability token or request URI has no row, just the flag that tells
// whether it was returned, so the value itself is dropped.
constexpr std::array<ReplyMember, 29> k_provider_run_members{
    {{"root"},
     {"org_id"},
     {"transfer_id"},
     {"device_id"},
     {"requested_ttl_seconds"},
     {"dry_run"},
     {"redemption_audit_event_id"},
     {"provider_request_audit_event_id"},
     {"transfer", &k_transfer},
     {"provider_execution", &k_execution},
     {"provider_run_reported"},
     {"provider_run_report_id"},
     {"provider_run_report_skipped_reason"},
     {"redeemed"},
     {"provider_request_issued"},
     {"provider_request_executed"},
     {"bearer_capability_returned"},
     {"capability_token_returned"},
     {"presigned_url_returned"},
     {"provider_request_uri_returned"},
     {"required_headers_returned"},
     {"required_header_values_returned"},
     {"provider_credentials_returned"},
     {"provider_upload_id_returned"},
     {"response_body_returned"},
     {"file_contents_returned"},
     {"secret_values_returned"},
     {"endpoint_returned"},
     {"token_env_returned"}}};
// Describes a run answered directly. A queued run has a different shape and goes by `k_job_row`;
// putting a job row through this record would drop nearly all of it, because the two share just
// the `file_contents_returned` and `secret_values_returned` keys.
constexpr ReplyRecord k_provider_run{k_provider_run_members};

// A queued run answers with the daemon's job row; its result, error, message and progress
// detail are free text no job tool hands on.
constexpr std::array<ReplyMember, 12> k_job_row_members{{{"id"},
                                                         {"kind"},
                                                         {"subject"},
                                                         {"status"},
                                                         {"progress_percent"},
                                                         {"created_at"},
                                                         {"updated_at"},
                                                         {"started_at"},
                                                         {"finished_at"},
                                                         {"cancel_requested_at"},
                                                         {"file_contents_returned"},
                                                         {"secret_values_returned"}}};
// A flat record with no link to the transfer tables. The row's own key is `id`, not a prefixed
// name as in the transfer records, and the texts named above stay out simply because they have no
// row: adding one, even to help with a failed job, would hand that text on.
constexpr ReplyRecord k_job_row{k_job_row_members};

// The analytics report. Its filters are the ones the tool sends (`org_id`, `workspace_id`,
// `transfer_id`, `device_id`, `execution_status`, `top_limit`); what it counts is the
// daemon's to say, so only plain counts and the top run groups' plain fields are declared,
// and anything else it adds is dropped and counted.
constexpr std::array<ReplyMember, 10> k_run_group_members{{{"transfer_id"},
                                                           {"workspace_id"},
                                                           {"device_id"},
                                                           {"provider"},
                                                           {"operation"},
                                                           {"execution_status"},
                                                           {"status"},
                                                           {"report_count"},
                                                           {"bytes_transferred"},
                                                           {"last_reported_at"}}};
// Applied to the groups under `runs` in the analytics report. Both `status` and `execution_status`
// are declared, so whichever of them the daemon sends is kept.
constexpr ReplyRecord k_run_group{k_run_group_members};

// Counts appear at two levels: `report_count` and `bytes_transferred` stand here for the report
// and again in `k_run_group` for a single group. A new total from the daemon stays hidden, and
// adds to the dropped count, until it gets a row here and the array size is raised to match.
constexpr std::array<ReplyMember, 17> k_analytics_members{{{"root"},
                                                           {"org_id"},
                                                           {"workspace_id"},
                                                           {"transfer_id"},
                                                           {"device_id"},
                                                           {"execution_status"},
                                                           {"top_limit"},
                                                           {"report_count"},
                                                           {"completed_count"},
                                                           {"failed_count"},
                                                           {"canceled_count"},
                                                           {"bytes_transferred"},
                                                           {"runs", &k_run_group},
                                                           {"presigned_urls_returned"},
                                                           {"response_bodies_returned"},
                                                           {"file_contents_returned"},
                                                           {"secret_values_returned"}}};
// The last record and the one user of `k_run_group`, which must therefore be defined first. The
// groups are declared under the key `runs` alone; the same data sent under another name would be
// dropped whole.
constexpr ReplyRecord k_analytics{k_analytics_members};

} // namespace larkspan::mcp::direct_transfer_replies
