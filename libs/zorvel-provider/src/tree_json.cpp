// The JSON forms of a tree hydration's report and its entries.
#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/provider/tree.hpp>
#include <zorvel/support/fields.hpp>

namespace zorvel::provider {

namespace {

// Pairs each JSON key with a pointer to the member it is read from. Key and member are spelled
// separately, so renaming a member leaves the output key as it was, and a new member stays out of
// the output until it gets a line here.
constexpr auto k_provider_hydration_tree_entry_fields =
    std::tuple{fields::field("path", &ProviderHydrationTreeEntry::path),
               fields::field("action", &ProviderHydrationTreeEntry::action),
               fields::field("plan", &ProviderHydrationTreeEntry::plan),
               fields::field("provider", &ProviderHydrationTreeEntry::provider),
               fields::field("bucket", &ProviderHydrationTreeEntry::bucket),
               fields::field("object_key", &ProviderHydrationTreeEntry::object_key),
               fields::field("dry_run", &ProviderHydrationTreeEntry::dry_run),
               fields::field("lease", &ProviderHydrationTreeEntry::lease),
               fields::field("restored", &ProviderHydrationTreeEntry::restored),
               fields::field("error", &ProviderHydrationTreeEntry::error),
               fields::disclosure_flags<ProviderHydrationTreeEntry>()};

// The counts are read from the report's own members and nothing here derives them from the
// entries, so whoever fills the report has to keep the two in step before it is written.
constexpr auto k_provider_hydration_tree_report_fields =
    std::tuple{fields::field("path", &ProviderHydrationTreeReport::path),
               fields::field("dry_run", &ProviderHydrationTreeReport::dry_run),
               fields::field("limit", &ProviderHydrationTreeReport::limit),
               fields::field("candidate_count", &ProviderHydrationTreeReport::candidate_count),
               fields::field("planned_count", &ProviderHydrationTreeReport::planned_count),
               fields::field("ready_count", &ProviderHydrationTreeReport::ready_count),
               fields::field("restored_count", &ProviderHydrationTreeReport::restored_count),
               fields::field("failed_count", &ProviderHydrationTreeReport::failed_count),
               fields::field("blocked_count", &ProviderHydrationTreeReport::blocked_count),
               fields::field("truncated", &ProviderHydrationTreeReport::truncated),
               fields::field("warnings", &ProviderHydrationTreeReport::warnings),
               fields::field("entries", &ProviderHydrationTreeReport::entries),
               fields::field("canceled", &ProviderHydrationTreeReport::canceled),
               fields::field("error", &ProviderHydrationTreeReport::error),
               fields::disclosure_flags<ProviderHydrationTreeReport>()};

} // namespace

// The entry is only read, and which members are written is decided by the table, so a change of
// output belongs there.
json::OrderedJson to_json(const ProviderHydrationTreeEntry& entry) {
    return fields::write(entry, k_provider_hydration_tree_entry_fields);
}

// No branch looks at canceled or error: a stopped or failed run goes through the same table as a
// complete one, and a reader tells them apart by those fields.
json::OrderedJson to_json(const ProviderHydrationTreeReport& report) {
    return fields::write(report, k_provider_hydration_tree_report_fields);
}

} // namespace zorvel::provider
