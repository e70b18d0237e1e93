// The static catalog of event kinds and the categories that alias sets of them, and the
// normalisation of activity filter values. Pure tables; no state is read.
#pragma once

#include <zorvel/support/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp::activity {

inline constexpr std::size_t k_max_filter_values = 200;

struct EventCategory {
    std::string_view name;
    std::span<const std::string_view> kinds;
};

// The 12 categories in catalog order.
[[nodiscard]] std::span<const EventCategory> event_categories();

// The 82 kinds in the catalog's own order.
[[nodiscard]] std::span<const std::string_view> event_kinds();

// StateEventCategoryCatalog: category_count, event_kind_count, event_kinds, categories.
[[nodiscard]] zorvel::json::OrderedJson event_filter_category_catalog();

// Split at commas, trim, drop empties, sort, dedupe, keep the first 200.
[[nodiscard]] std::vector<std::string>
normalize_event_filter_values(const std::vector<std::string>& values);

} // namespace larkspan::mcp::activity
