/*
 * Brings the local rule files back in line with the synced rules by appending what is missing, or
 * only reports what it would append. repair_cloud_policy loads the metadata, compares each listed
 * file, sorts the missing rules into writable and skipped ones, and writes the merged text unless
 * it is a dry run. The policy overview is taken last, so it shows the state the repair left.
 * Existing lines are never removed or reordered.
 */
#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/cloud_policy/repair.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <system_error>

namespace zorvel::cloud_policy {
namespace {

// Hosted rules are outside input: a rule that would not read back as one valid line is
// kept out of the rule files, since one bad line fails every rule-based operation.
std::optional<std::string> unwritable_reason(std::string_view file, const std::string& rule) {
    // Comes first because merge_policy_rules writes one rule per line: a rule holding `a`, a
    // newline and `b` would turn into two rules.
    if (rule.find_first_of("\r\n") != std::string::npos)
        return "line_break";
    // Written out it would read back as a comment, stay missing and be appended again on
    // every repair.
    if (text::trim(rule).starts_with('#'))
        return "comment";
    // Source and decision follow the file the rule is meant for, so the trial compile matches the
    // place where the rule would end up. Any other name is handled as the ignore file, but
    // policy_file_path has already refused such names.
    const auto source = file == ".zorvelinclude" ? rules::RuleSource::ZorvelInclude
                                                 : rules::RuleSource::ZorvelIgnore;
    const auto decision =
        file == ".zorvelinclude" ? rules::RuleDecision::Included : rules::RuleDecision::Ignored;
    if (!rules::compile_rule(rule, source, decision))
        return "invalid_pattern";
    return std::nullopt;
}

} // namespace

namespace {

constexpr auto k_cloud_policy_skipped_rule_fields =
    std::tuple{fields::field("file", &CloudPolicySkippedRule::file),
               fields::field("rule", &CloudPolicySkippedRule::rule),
               fields::field("reason", &CloudPolicySkippedRule::reason)};

// The full report, including `rules_skipped`, whose entries carry the rule text and the reason.
// The audit table below leaves that member out.
constexpr auto k_cloud_policy_repair_report_fields =
    std::tuple{fields::field("dry_run", &CloudPolicyRepairReport::dry_run),
               fields::field("manifest_exists", &CloudPolicyRepairReport::manifest_exists),
               fields::field("manifest_path", &CloudPolicyRepairReport::manifest_path),
               fields::field("files_checked", &CloudPolicyRepairReport::files_checked),
               fields::field("files_planned", &CloudPolicyRepairReport::files_planned),
               fields::field("files_merged", &CloudPolicyRepairReport::files_merged),
               fields::field("files_skipped", &CloudPolicyRepairReport::files_skipped),
               fields::field("missing_rule_count", &CloudPolicyRepairReport::missing_rule_count),
               fields::field("rules_appended", &CloudPolicyRepairReport::rules_appended),
               fields::field("rules_skipped", &CloudPolicyRepairReport::rules_skipped),
               fields::field("overview_after", &CloudPolicyRepairReport::overview_after),
               fields::disclosure_flags<CloudPolicyRepairReport>()};

// The audit entry of a repair: what it touched and the policy it left, never the rules.
constexpr auto k_cloud_policy_repair_audit_fields = std::tuple{
    fields::field("manifest_exists", &CloudPolicyRepairReport::manifest_exists),
    fields::field("manifest_path", &CloudPolicyRepairReport::manifest_path),
    fields::field("workspace_id",
                  &CloudPolicyRepairReport::overview_after,
                  &CloudPolicyOverview::workspace_id),
    fields::field("policy_version",
                  &CloudPolicyRepairReport::overview_after,
                  &CloudPolicyOverview::policy_version),
    fields::field(
        "revision_id", &CloudPolicyRepairReport::overview_after, &CloudPolicyOverview::revision_id),
    fields::field("revision_count",
                  &CloudPolicyRepairReport::overview_after,
                  &CloudPolicyOverview::revision_count),
    fields::field("files_checked", &CloudPolicyRepairReport::files_checked),
    fields::field("files_planned", &CloudPolicyRepairReport::files_planned),
    fields::field("files_merged", &CloudPolicyRepairReport::files_merged),
    fields::field("files_skipped", &CloudPolicyRepairReport::files_skipped),
    fields::field("missing_rule_count", &CloudPolicyRepairReport::missing_rule_count),
    fields::field("rules_appended", &CloudPolicyRepairReport::rules_appended),
    fields::computed("applied", [](const CloudPolicyRepairReport& r) { return !r.dry_run; }),
    fields::field("dry_run", &CloudPolicyRepairReport::dry_run),
    fields::nothing_returned()};

} // namespace

// Gives a skipped rule as file, rule and reason, where the reason is one of the short codes from
// unwritable_reason.
json::OrderedJson to_json(const CloudPolicySkippedRule& value) {
    return fields::write(value, k_cloud_policy_skipped_rule_fields);
}

json::OrderedJson to_json(const CloudPolicyRepairReport& value) {
    return fields::write(value, k_cloud_policy_repair_report_fields);
}

// Puts the new rules after the existing text, under the repair header, one per line and each
// ending in a newline. For current text `a` without a final newline and the rule `b`, the result
// is `a`, the header and `b` on three lines. The header is added on each call, even for an empty
// list, so the caller skips files with nothing to append.
std::string merge_policy_rules(std::string_view current, const std::vector<std::string>& rules) {
    std::string out(current);
    // Without this newline the header would be joined to the last existing rule and change it.
    if (!out.empty() && !out.ends_with('\n'))
        out += '\n';
    out += k_repair_header;
    out += '\n';
    for (const std::string& rule : rules) {
        out += text::trim(rule);
        out += '\n';
    }
    return out;
}

// An error partway ends the call without a report, though files merged earlier in the loop stay
// written. Running it again is fine for those: their rules are now found in the file, so they
// count as in sync.
Result<CloudPolicyRepairReport> repair_cloud_policy(const fs::path& root, RepairMode mode) {
    CloudPolicyRepairReport report;
    report.dry_run = mode == RepairMode::DryRun;
    const fs::path path = cloud_policy_metadata_path(root);
    report.manifest_path = display_path(path);
    ZORVEL_TRY_ASSIGN(auto metadata, load_cloud_policy_metadata(root));
    if (metadata) {
        report.manifest_exists = true;
        report.files_checked = metadata->files.size();
        for (const CloudPolicyFileMetadata& entry : metadata->files) {
            ZORVEL_TRY_ASSIGN(fs::path target, policy_file_path(root, entry.file));
            ZORVEL_TRY_ASSIGN(auto existing, records::read_record_if_present(target));
            // An absent file is treated as empty, so every synced rule counts as missing and the
            // file is created by the write below.
            const std::string content = existing ? std::move(*existing) : std::string();
            const std::vector<std::string> missing = missing_synced_rules(
                normalized_policy_rules(entry.synced_rules), policy_rules_from_content(content));
            if (missing.empty()) {
                report.files_skipped.push_back(entry.file + ":in_sync");
                continue;
            }
            // Counts the skipped rules too. With three synced rules, one already present and one
            // that does not compile, this adds 2, while `rules_appended` grows by 1 and
            // `rules_skipped` gets one entry.
            report.missing_rule_count += missing.size();
            std::vector<std::string> appendable;
            for (const std::string& rule : missing) {
                if (auto reason = unwritable_reason(entry.file, rule)) {
                    report.rules_skipped.push_back(
                        {.file = entry.file, .rule = rule, .reason = *reason});
                } else {
                    appendable.push_back(rule);
                }
            }
            // When no missing rule can be written, the file is neither planned nor listed in
            // `files_skipped`; only the entries in `rules_skipped` tell of it.
            if (appendable.empty())
                continue;
            report.files_planned.push_back(entry.file);
            // The dry run leaves the loop body here, after planning and before anything touches
            // the disk, so `files_merged` stays empty.
            if (mode == RepairMode::DryRun)
                continue;
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec)
                return fail(ZorvelError::io(target.parent_path(), ec));
            // Passes the complete new content, built from the text read above, so the existing
            // lines are carried over unchanged.
            ZORVEL_TRY(files::write_file_atomic(target, merge_policy_rules(content, appendable)));
            report.files_merged.push_back(entry.file);
            report.rules_appended += appendable.size();
        }
    }
    // Reads metadata and rule files afresh, so it has to follow the writes. After a dry run it
    // shows the unrepaired state, and without metadata it still fills in the manifest path.
    ZORVEL_TRY_ASSIGN(report.overview_after, cloud_policy_overview(root));
    return report;
}

// Uses the audit table, not the report table, and then adds the surface. `applied` there is the
// opposite of `dry_run`, so it tells the mode and not whether a file was changed.
json::Json cloud_policy_repair_audit_detail(std::string_view surface,
                                            const CloudPolicyRepairReport& report) {
    return audit::with_surface(
        fields::write<json::Json>(report, k_cloud_policy_repair_audit_fields), surface);
}

} // namespace zorvel::cloud_policy
