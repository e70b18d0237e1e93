/*
 * Reports how far the local rule files have drifted from the synced cloud policy, without changing
 * anything. build_cloud_policy_state does the work: it loads the metadata, compares each listed
 * file and fills a short overview and a detailed list side by side. cloud_policy_overview hands
 * out just the first, which repair also uses, and cloud_policy_status returns both with a hint on
 * what to do next. The field tables fix which members reach the JSON.
 */
#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/cloud_policy/status.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <system_error>

namespace zorvel::cloud_policy {
namespace {

// The short form of a file entry: counts and status, but not the missing rules themselves.
constexpr auto k_cloud_policy_file_overview_fields =
    std::tuple{fields::field("file", &CloudPolicyFileOverview::file),
               fields::field("status", &CloudPolicyFileOverview::status),
               fields::field("synced_rule_count", &CloudPolicyFileOverview::synced_rule_count),
               fields::field("existing_rule_count", &CloudPolicyFileOverview::existing_rule_count),
               fields::field("missing_rule_count", &CloudPolicyFileOverview::missing_rule_count)};

// The detailed form, which adds the text of the missing rules. A count added here usually belongs
// in the short table as well, since both are filled from the same comparison.
constexpr auto k_cloud_policy_file_status_fields =
    std::tuple{fields::field("file", &CloudPolicyFileStatus::file),
               fields::field("status", &CloudPolicyFileStatus::status),
               fields::field("synced_rule_count", &CloudPolicyFileStatus::synced_rule_count),
               fields::field("existing_rule_count", &CloudPolicyFileStatus::existing_rule_count),
               fields::field("missing_rule_count", &CloudPolicyFileStatus::missing_rule_count),
               fields::field("missing_rules", &CloudPolicyFileStatus::missing_rules)};

constexpr auto k_cloud_policy_overview_fields =
    std::tuple{fields::field("manifest_exists", &CloudPolicyOverview::manifest_exists),
               fields::field("manifest_path", &CloudPolicyOverview::manifest_path),
               fields::field("workspace_id", &CloudPolicyOverview::workspace_id),
               fields::field("policy_version", &CloudPolicyOverview::policy_version),
               fields::field("revision_id", &CloudPolicyOverview::revision_id),
               fields::field("rule_count", &CloudPolicyOverview::rule_count),
               fields::field("revision_count", &CloudPolicyOverview::revision_count),
               fields::field("drifted", &CloudPolicyOverview::drifted),
               fields::field("missing_rule_count", &CloudPolicyOverview::missing_rule_count),
               fields::field("zorvellocal_synced", &CloudPolicyOverview::zorvellocal_synced),
               fields::field("files", &CloudPolicyOverview::files),
               fields::disclosure_flags<CloudPolicyOverview>()};

constexpr auto k_cloud_policy_status_report_fields =
    std::tuple{fields::field("overview", &CloudPolicyStatusReport::overview),
               fields::field("files", &CloudPolicyStatusReport::files),
               fields::field("next_actions", &CloudPolicyStatusReport::next_actions),
               fields::disclosure_flags<CloudPolicyStatusReport>()};

} // namespace

json::OrderedJson to_json(const CloudPolicyFileOverview& value) {
    return fields::write(value, k_cloud_policy_file_overview_fields);
}

json::OrderedJson to_json(const CloudPolicyFileStatus& value) {
    return fields::write(value, k_cloud_policy_file_status_fields);
}

json::OrderedJson to_json(const CloudPolicyOverview& value) {
    return fields::write(value, k_cloud_policy_overview_fields);
}

json::OrderedJson to_json(const CloudPolicyStatusReport& value) {
    return fields::write(value, k_cloud_policy_status_report_fields);
}

// One unknown file name or failed read ends the whole build with an error, so a returned state
// covers every listed file.
Result<CloudPolicyState> build_cloud_policy_state(const fs::path& root) {
    const fs::path path = cloud_policy_metadata_path(root);
    CloudPolicyState state;
    state.overview.manifest_path = display_path(path);
    ZORVEL_TRY_ASSIGN(auto metadata, load_cloud_policy_metadata(root));
    // Metadata that is absent or not vouched for ends here with only the path filled in, and
    // callers see that through `manifest_exists`.
    if (!metadata)
        return state;

    std::uint64_t total_missing = 0;
    for (const CloudPolicyFileMetadata& entry : metadata->files) {
        ZORVEL_TRY_ASSIGN(fs::path target, policy_file_path(root, entry.file));
        ZORVEL_TRY_ASSIGN(const auto content, records::read_record_if_present(target));
        const bool target_exists = content.has_value();
        std::vector<std::string> current;
        if (content)
            current = policy_rules_from_content(*content);
        // Repeats are removed from the synced side only, so `synced_rule_count` counts distinct
        // rules while `existing_rule_count` counts lines, including repeated ones.
        const std::vector<std::string> synced = normalized_policy_rules(entry.synced_rules);
        std::vector<std::string> missing = missing_synced_rules(synced, current);
        std::string status = "in_sync";
        // An absent file takes precedence over drift. With two synced rules and no file, the
        // status is `missing`, with 0 existing and 2 missing rules; once the file exists with one
        // of them, it becomes `drifted`.
        if (!target_exists)
            status = "missing";
        else if (!missing.empty())
            status = "drifted";
        // Members are initialized in the order written, so `missing.size()` is read before the
        // vector is moved from. Swapping the last two would lose the count.
        CloudPolicyFileStatus file_status{
            .file = entry.file,
            .status = status,
            .synced_rule_count = synced.size(),
            .existing_rule_count = current.size(),
            .missing_rule_count = missing.size(),
            .missing_rules = std::move(missing),
        };
        total_missing += file_status.missing_rule_count;
        // Copied out of `file_status` before that is moved into the detailed list below, so the
        // two lists keep the same order and the same numbers.
        state.overview.files.push_back(CloudPolicyFileOverview{
            .file = file_status.file,
            .status = file_status.status,
            .synced_rule_count = file_status.synced_rule_count,
            .existing_rule_count = file_status.existing_rule_count,
            .missing_rule_count = file_status.missing_rule_count,
        });
        state.files.push_back(std::move(file_status));
    }
    CloudPolicyOverview& o = state.overview;
    o.manifest_exists = true;
    o.workspace_id = metadata->workspace_id;
    o.policy_version = metadata->policy_version;
    o.revision_id = metadata->revision_id;
    // Taken from the metadata as stored, not recounted from the files, so it can differ from the
    // sum of the per-file counts.
    o.rule_count = metadata->rule_count;
    o.zorvellocal_synced = metadata->zorvellocal_synced;
    o.revision_count = metadata->policy_revisions.size();
    o.missing_rule_count = total_missing;
    // Rests on missing rules alone. Extra local rules do not count as drift, because
    // missing_synced_rules does not look for them.
    o.drifted = total_missing > 0;
    return state;
}

Result<CloudPolicyOverview> cloud_policy_overview(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(CloudPolicyState state, build_cloud_policy_state(root));
    // The explicit move is needed because a member of a local object is not moved automatically on
    // return.
    return std::move(state.overview);
}

// Picks the hint from the overview first and moves the overview and file list into the report
// afterwards; the other way round, the checks would read a moved-from object.
Result<CloudPolicyStatusReport> cloud_policy_status(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(CloudPolicyState state, build_cloud_policy_state(root));
    CloudPolicyStatusReport report;
    // Checked before drift, since without metadata nothing was compared and the last branch would
    // claim that everything is in sync.
    if (!state.overview.manifest_exists) {
        report.next_actions = {
            "Run `zorvel cloud apply` to materialize cloud policy metadata locally."};
    } else if (state.overview.drifted) {
        report.next_actions = {
            "Run `zorvel policy repair` to preview the missing synced rules.",
            "Run `zorvel policy repair --apply` to append missing synced rules safely."};
    } else {
        report.next_actions = {"Cloud policy is in sync with local Zorvel Rules."};
    }
    report.overview = std::move(state.overview);
    report.files = std::move(state.files);
    return report;
}

} // namespace zorvel::cloud_policy
