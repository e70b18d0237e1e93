// When a stored lease or claim is live, by the clock of the process that reads it, checked
// against what is stored: a lease granted while a clock was ahead, or read while one is
// behind, never lives longer than its kind allows. One rule for every lease and claim.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvel::state {

struct StateSecretLease;

// A lease stored with its start and end: live while `created_at <= now < expires_at` and
// its length is at most `max_ttl` seconds.
[[nodiscard]] bool lease_is_live(std::int64_t created_at,
                                 std::int64_t expires_at,
                                 std::int64_t now,
                                 std::int64_t max_ttl);

// The same rule as a SQL condition on the row's `created_at` and `expires_at` columns, with
// `now` bound as the statement parameter `now_parameter` (for instance "?1").
[[nodiscard]] std::string live_lease_sql(std::string_view now_parameter, std::int64_t max_ttl);

// A claim stored with its end only: live while `now < expires_at <= now + max_ttl` (an end
// further away than any claim may last was written by a clock that was ahead).
[[nodiscard]] bool
claim_deadline_is_live(std::int64_t expires_at, std::int64_t now, std::int64_t max_ttl);

// The same rule as a SQL condition on `column`.
[[nodiscard]] std::string
live_claim_sql(std::string_view column, std::string_view now_parameter, std::int64_t max_ttl);

// A secret lease is active while it is not revoked and live by `lease_is_live` with the
// longest lifetime a secret lease may have; what `list_secret_leases(Active)` selects.
[[nodiscard]] bool secret_lease_is_active(const StateSecretLease& lease, std::int64_t now);

} // namespace zorvel::state
