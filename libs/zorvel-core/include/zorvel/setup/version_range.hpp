// Version ranges as projects write them (`>=3.11`, `^20.1`, `~=3.11`, `~> 1.15`, `>=18 <21`,
// `^18 || ^20`): the ones that can be compared with an installed version, and the
// comparison. A range this reader does not know is never taken as met.
#pragma once

#include <optional>
#include <string_view>

namespace zorvel::setup {

// Whether `installed` meets `range`; absent when the range is not one this reader knows
// (wildcards inside a clause, pre-release tags, names).
[[nodiscard]] std::optional<bool> version_range_matches(std::string_view range,
                                                        std::string_view installed);

// Whether `range` is one `version_range_matches` can judge.
[[nodiscard]] bool version_range_comparable(std::string_view range);

} // namespace zorvel::setup
