// The event log: one row per recorded change or request, appended and queried by id.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zorvel::state {

struct StateEvent {
    std::int64_t id = 0;
    std::string kind;
    std::optional<std::string> subject;
    std::string detail_json; // compact JSON with sorted keys, as stored
    std::int64_t created_at = 0;
    bool operator==(const StateEvent&) const = default;
};

// An event row's columns, read as stored: every query of the log selects and reads them.
inline constexpr auto k_event_columns = std::tuple{column("id", &StateEvent::id),
                                                   column("kind", &StateEvent::kind),
                                                   column("subject", &StateEvent::subject),
                                                   column("detail_json", &StateEvent::detail_json),
                                                   column("created_at", &StateEvent::created_at)};

// Appends one event inside the caller's transaction, stamped with the caller's time
// (the same value its own rows get). Fails with `Sqlite`; the caller's transaction is
// then rolled back when dropped.
[[nodiscard]] Result<void> record_event_tx(Transaction& tx,
                                           std::string_view kind,
                                           std::optional<std::string_view> subject,
                                           json::Json detail,
                                           std::int64_t created_at);

// The compact, key-sorted text stored for an event detail; never fails.
[[nodiscard]] std::string render_event_detail(const json::Json& detail);

} // namespace zorvel::state
