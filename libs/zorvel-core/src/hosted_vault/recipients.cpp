// Approving a recipient set and checking a current set against the approved one.
#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/support/clock.hpp>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace zorvel::hosted_vault_recipients {
namespace {

namespace fs = std::filesystem;

// A request in normalised form. Approving and checking both build it through `normalize_request`,
// so an approval stored by one is found by the other's byte comparison.
struct Request {
    std::string workspace_id;
    std::string project;
    std::string key;
    // `difference` needs these in ascending order, which the normaliser has to deliver.
    std::vector<std::string> recipient_fingerprints;
};

// Stops at the first part that does not normalise. Both callers run it before loading the
// approvals, so bad input fails without the file being read.
Result<Request> normalize_request(std::string_view workspace_id,
                                  std::string_view project,
                                  std::string_view key,
                                  const std::vector<std::string>& recipient_fingerprints) {
    Request r;
    ZORVEL_TRY_ASSIGN(r.workspace_id, normalize_label("workspace_id", workspace_id));
    ZORVEL_TRY_ASSIGN(r.project, normalize_project_path(project));
    ZORVEL_TRY_ASSIGN(r.key, normalize_vault_key(key));
    ZORVEL_TRY_ASSIGN(r.recipient_fingerprints,
                      normalize_recipient_fingerprints(recipient_fingerprints));
    return r;
}

// The first stored approval for the triple, compared byte for byte with the stored text.
auto find_approval(std::vector<HostedVaultRecipientApproval>& approvals, const Request& r) {
    return std::find_if(approvals.begin(), approvals.end(), [&](const auto& a) {
        return a.workspace_id == r.workspace_id && a.project == r.project && a.key == r.key;
    });
}

// `from` minus `without`; both ascending.
std::vector<std::string> difference(const std::vector<std::string>& from,
                                    const std::vector<std::string>& without) {
    std::vector<std::string> out;
    std::set_difference(
        from.begin(), from.end(), without.begin(), without.end(), std::back_inserter(out));
    return out;
}

} // namespace

// Loads all approvals, replaces or adds the one for this triple, and writes the whole file back.
// Loading yields an empty list when the file is not vouched for, so the save then leaves only the
// new approval in it; entries that came with the folder are not carried over.
Result<HostedVaultRecipientApprovalReport>
approve_hosted_vault_recipient_set(const fs::path& root,
                                   std::string_view workspace_id,
                                   std::string_view project,
                                   std::string_view key,
                                   const std::vector<std::string>& recipient_fingerprints,
                                   std::string_view approved_by,
                                   const std::optional<std::string>& reason) {
    ZORVEL_TRY_ASSIGN(auto request,
                      normalize_request(workspace_id, project, key, recipient_fingerprints));
    ZORVEL_TRY_ASSIGN(auto approver, normalize_label("approved_by", approved_by));
    ZORVEL_TRY_ASSIGN(auto note, normalize_optional_metadata("reason", reason));
    ZORVEL_TRY_ASSIGN(auto file, load_hosted_vault_recipient_approvals(root));

    // Built from copies, because `request` is still needed for the lookup below.
    HostedVaultRecipientApproval approval{.workspace_id = request.workspace_id,
                                          .project = request.project,
                                          .key = request.key,
                                          .recipient_fingerprints = request.recipient_fingerprints,
                                          .approved_at = clock::unix_timestamp(),
                                          .approved_by = approver,
                                          .reason = note};
    const auto found = find_approval(file.approvals, request);
    // Kept as a flag because `found` cannot be used after the next steps: adding an entry may move
    // the storage, and sorting changes which entry it points at.
    const bool replaced = found != file.approvals.end();
    // The whole entry is replaced, including time, approver and reason. Approving again without a
    // reason therefore drops the earlier one.
    if (replaced)
        *found = approval;
    else
        file.approvals.push_back(approval);
    // Makes the file's order independent of the order of approval: approving key `B` and then `A`
    // in one project still writes `A` first.
    std::stable_sort(
        file.approvals.begin(), file.approvals.end(), [](const auto& l, const auto& r) {
            return std::tie(l.workspace_id, l.project, l.key)
                   < std::tie(r.workspace_id, r.project, r.key);
        });
    // Must succeed before the report is built, since the report states `written` as true.
    ZORVEL_TRY(save_hosted_vault_recipient_approvals(root, file));

    // Taken before the list is moved into the report. The initialisers run in order, so reading
    // the size at `recipient_count` would look at a list already moved from.
    const auto count = approval.recipient_fingerprints.size();
    return HostedVaultRecipientApprovalReport{
        .path = display_path(hosted_vault_recipient_approvals_path(root)),
        .workspace_id = std::move(approval.workspace_id),
        .project = std::move(approval.project),
        .key = std::move(approval.key),
        .recipient_fingerprints = std::move(approval.recipient_fingerprints),
        .recipient_count = count,
        .approved_at = approval.approved_at,
        .approved_by = std::move(approval.approved_by),
        .reason = std::move(approval.reason),
        .written = true,
        .replaced_existing = replaced,
    };
}

// Changes nothing on disk. A missing or outdated approval is a successful result that is not
// approved; a failure means the input or the file was invalid.
Result<HostedVaultRecipientApprovalCheck>
check_hosted_vault_recipient_approval(const fs::path& root,
                                      std::string_view workspace_id,
                                      std::string_view project,
                                      std::string_view key,
                                      const std::vector<std::string>& recipient_fingerprints) {
    ZORVEL_TRY_ASSIGN(auto request,
                      normalize_request(workspace_id, project, key, recipient_fingerprints));
    ZORVEL_TRY_ASSIGN(auto file, load_hosted_vault_recipient_approvals(root));

    HostedVaultRecipientApprovalCheck check{
        .path = display_path(hosted_vault_recipient_approvals_path(root)),
        .workspace_id = request.workspace_id,
        .project = request.project,
        .key = request.key,
        .recipient_fingerprints = request.recipient_fingerprints,
        .recipient_count = request.recipient_fingerprints.size(),
    };
    const auto found = find_approval(file.approvals, request);
    // Stays empty when there is no approval, so every current recipient is then listed as
    // unapproved and none as stale.
    std::vector<std::string> approved_set;
    if (found != file.approvals.end()) {
        // A hand-written entry may hold upper case or spaces; it was validated, so it
        // normalises, and the comparison must not report one recipient as both new and stale.
        ZORVEL_TRY_ASSIGN(approved_set,
                          normalize_recipient_fingerprints(found->recipient_fingerprints));
    }
    // With `aa` and `bb` approved and `bb` and `cc` current, `cc` is unapproved and `aa` is stale.
    check.unapproved_recipient_fingerprints =
        difference(request.recipient_fingerprints, approved_set);
    check.stale_approved_recipient_fingerprints =
        difference(approved_set, request.recipient_fingerprints);
    if (found != file.approvals.end()) {
        check.approval_exists = true;
        // Both lists must be empty, so removing a recipient ends the match just as adding one
        // does. A changed set needs a new approval.
        check.recipient_set_matches_approval =
            check.unapproved_recipient_fingerprints.empty()
            && check.stale_approved_recipient_fingerprints.empty();
        check.approved = check.recipient_set_matches_approval;
        // Filled in even when the sets differ, so the caller can show who approved the earlier set
        // and when.
        check.approved_at = found->approved_at;
        check.approved_by = found->approved_by;
        check.reason = found->reason;
    }
    return check;
}

} // namespace zorvel::hosted_vault_recipients
