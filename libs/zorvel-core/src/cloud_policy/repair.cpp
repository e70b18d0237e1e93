#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/cloud_policy/repair.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <system_error>

namespace zorvel::cloud_policy {
namespace {

// Hosted rules are outside input: a rule that would not read back as one valid line is
// kept out of the rule files, since one bad line fails every rule-based operation.
std::optional<std::string> unwritable_reason(std::string_view file, const std::string& rule) {
    if (rule.find_first_of("\r\n") != std::string::npos)
        return "line_break";
    // Written out it would read back as a comment, stay missing and be appended again on
    // every repair.
    if (text::trim(rule).starts_with('#'))
        return "comment";
    const auto source = file == ".zorvelinclude" ? rules::RuleSource::ZorvelInclude
                                                 : rules::RuleSource::ZorvelIgnore;
    const auto decision =
        file == ".zorvelinclude" ? rules::RuleDecision::Included : rules::RuleDecision::Ignored;
    if (!rules::compile_rule(rule, source, decision))
        return "invalid_pattern";
    return std::nullopt;
}

} // namespace

void to_json(json::OrderedJson& out, const CloudPolicySkippedRule& value) {
    out = json::OrderedJson::object();
    out["file"] = value.file;
    out["rule"] = value.rule;
    out["reason"] = value.reason;
}

void to_json(json::OrderedJson& out, const CloudPolicyRepairReport& value) {
    out = json::OrderedJson::object();
    out["dry_run"] = value.dry_run;
    out["manifest_exists"] = value.manifest_exists;
    out["manifest_path"] = value.manifest_path;
    out["files_checked"] = value.files_checked;
    out["files_planned"] = value.files_planned;
    out["files_merged"] = value.files_merged;
    out["files_skipped"] = value.files_skipped;
    out["missing_rule_count"] = value.missing_rule_count;
    out["rules_appended"] = value.rules_appended;
    out["rules_skipped"] = json::OrderedJson::array();
    for (const auto& skipped : value.rules_skipped)
        out["rules_skipped"].push_back(skipped);
    out["overview_after"] = value.overview_after;
    out["file_contents_returned"] = value.file_contents_returned;
    out["secret_values_returned"] = value.secret_values_returned;
}

std::string merge_policy_rules(std::string_view current, const std::vector<std::string>& rules) {
    std::string out(current);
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
            const std::string content = existing ? std::move(*existing) : std::string();
            const std::vector<std::string> missing = missing_synced_rules(
                normalized_policy_rules(entry.synced_rules), policy_rules_from_content(content));
            if (missing.empty()) {
                report.files_skipped.push_back(entry.file + ":in_sync");
                continue;
            }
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
            if (appendable.empty())
                continue;
            report.files_planned.push_back(entry.file);
            if (mode == RepairMode::DryRun)
                continue;
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec)
                return fail(ZorvelError::io(target.parent_path(), ec));
            ZORVEL_TRY(files::write_file_atomic(target, merge_policy_rules(content, appendable)));
            report.files_merged.push_back(entry.file);
            report.rules_appended += appendable.size();
        }
    }
    ZORVEL_TRY_ASSIGN(report.overview_after, cloud_policy_overview(root));
    return report;
}

json::Json cloud_policy_repair_audit_detail(std::string_view surface,
                                            const CloudPolicyRepairReport& report) {
    const CloudPolicyOverview& after = report.overview_after;
    json::Json out = json::Json::object();
    out["surface"] = surface;
    out["manifest_exists"] = report.manifest_exists;
    out["manifest_path"] = report.manifest_path;
    out["workspace_id"] = json::optional_json(after.workspace_id);
    out["policy_version"] = json::optional_json(after.policy_version);
    out["revision_id"] = json::optional_json(after.revision_id);
    out["revision_count"] = after.revision_count;
    out["files_checked"] = report.files_checked;
    out["files_planned"] = report.files_planned;
    out["files_merged"] = report.files_merged;
    out["files_skipped"] = report.files_skipped;
    out["missing_rule_count"] = report.missing_rule_count;
    out["rules_appended"] = report.rules_appended;
    out["applied"] = !report.dry_run;
    out["dry_run"] = report.dry_run;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

} // namespace zorvel::cloud_policy
