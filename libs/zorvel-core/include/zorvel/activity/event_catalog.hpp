// The static catalog of event kinds and the categories that alias sets of them, and the
// normalisation and expansion of activity filter values. Pure tables; no state is read.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::activity {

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
[[nodiscard]] json::OrderedJson event_filter_category_catalog();

// The kinds of a category; exact, case-sensitive match on the whole name.
[[nodiscard]] std::optional<std::span<const std::string_view>>
event_filter_category_kinds(std::string_view category);

// The categories whose lists hold `kind`, in catalog order; empty for none.
[[nodiscard]] std::vector<std::string_view> event_filter_categories_for_kind(std::string_view kind);

// Split at commas, trim, drop empties, sort, dedupe, keep the first 200.
[[nodiscard]] std::vector<std::string>
normalize_event_filter_values(const std::vector<std::string>& values);

// Filters as the feed uses them: kinds ascending and unique (at most 200), with every
// named category's kinds added; the lower-cased category names ascending and unique.
struct StateEventFilters {
    std::vector<std::string> kinds{};
    std::vector<std::string> categories{};
};

// Fails with `InvalidCommand` at the first (in sorted order) name that is no category.
[[nodiscard]] Result<StateEventFilters>
expand_event_filters(const std::vector<std::string>& kinds,
                     const std::vector<std::string>& categories);

} // namespace zorvel::activity
