// The JSON forms of a tree hydration's report and its entries.
#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/provider/tree.hpp>

namespace zorvel::provider {

json::OrderedJson to_json(const ProviderHydrationTreeEntry& entry) {
    return {{"path", entry.path},
            {"action", entry.action},
            {"plan", entry.plan},
            {"provider", json::optional_json(entry.provider)},
            {"bucket", json::optional_json(entry.bucket)},
            {"object_key", json::optional_json(entry.object_key)},
            {"dry_run", entry.dry_run ? to_json(*entry.dry_run) : json::OrderedJson(nullptr)},
            {"lease", entry.lease ? *entry.lease : json::OrderedJson(nullptr)},
            {"restored", entry.restored ? to_json(*entry.restored) : json::OrderedJson(nullptr)},
            {"error", json::optional_json(entry.error)},
            {"file_contents_returned", entry.file_contents_returned},
            {"secret_values_returned", entry.secret_values_returned}};
}

json::OrderedJson to_json(const ProviderHydrationTreeReport& report) {
    json::OrderedJson entries = json::OrderedJson::array();
    for (const auto& entry : report.entries)
        entries.push_back(to_json(entry));
    json::OrderedJson warnings = json::OrderedJson::array();
    for (const auto& warning : report.warnings)
        warnings.push_back(object_providers::to_json(warning));
    return {{"path", report.path},
            {"dry_run", report.dry_run},
            {"limit", report.limit},
            {"candidate_count", report.candidate_count},
            {"planned_count", report.planned_count},
            {"ready_count", report.ready_count},
            {"restored_count", report.restored_count},
            {"failed_count", report.failed_count},
            {"blocked_count", report.blocked_count},
            {"truncated", report.truncated},
            {"warnings", std::move(warnings)},
            {"entries", std::move(entries)},
            {"canceled", report.canceled},
            {"error", json::optional_json(report.error)},
            {"file_contents_returned", report.file_contents_returned},
            {"secret_values_returned", report.secret_values_returned}};
}

} // namespace zorvel::provider
