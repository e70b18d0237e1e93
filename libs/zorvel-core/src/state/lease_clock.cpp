#include <zorvel/state/lease_clock.hpp>
#include <zorvel/support/concat.hpp>

#include <limits>

namespace zorvel::state {

namespace {

// `now + span` without overflow: stored times are outside input.
std::int64_t plus(std::int64_t now, std::int64_t span) {
    return now > std::numeric_limits<std::int64_t>::max() - span
               ? std::numeric_limits<std::int64_t>::max()
               : now + span;
}

} // namespace

bool lease_is_live(std::int64_t created_at,
                   std::int64_t expires_at,
                   std::int64_t now,
                   std::int64_t max_ttl) {
    return created_at <= now && now < expires_at && expires_at <= plus(created_at, max_ttl);
}

std::string live_lease_sql(std::string_view now_parameter, std::int64_t max_ttl) {
    // `expires_at - created_at` could overflow for stored extremes; the comparison below
    // cannot, since `max_ttl` is small.
    const auto ttl = std::to_string(max_ttl);
    return text::concat("(created_at <= ",
                        now_parameter,
                        " AND ",
                        now_parameter,
                        " < expires_at AND created_at >= expires_at - ",
                        ttl,
                        ")");
}

bool claim_deadline_is_live(std::int64_t expires_at, std::int64_t now, std::int64_t max_ttl) {
    return now < expires_at && expires_at <= plus(now, max_ttl);
}

std::string
live_claim_sql(std::string_view column, std::string_view now_parameter, std::int64_t max_ttl) {
    return text::concat("(",
                        now_parameter,
                        " < ",
                        column,
                        " AND ",
                        column,
                        " - ",
                        std::to_string(max_ttl),
                        " <= ",
                        now_parameter,
                        ")");
}

} // namespace zorvel::state
