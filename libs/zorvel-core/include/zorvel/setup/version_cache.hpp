// The setup version cache: the last verification report of each project, kept in the
// state database under a fingerprint of everything the probes depend on.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/state/local_state.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::setup {

struct CachedSetupVersionReport {
    SetupVersionVerifyReport report; // with cache_hit true and cache_age_seconds set
    std::int64_t age_seconds = 0;
};

// The row of `project` stored under `fingerprint` and at most `max_age_seconds` old.
// A missing, stale or differently fingerprinted row, one that cannot be read back and
// one dated in the future are all misses; only a failing query is an error (`Sqlite`).
[[nodiscard]] Result<std::optional<CachedSetupVersionReport>>
get_setup_version_cache(state::LocalState& state,
                        std::string_view project,
                        std::string_view fingerprint,
                        std::int64_t max_age_seconds);

// Replaces the project's row (one statement); the stored copy has cache_hit false and
// no age. Needs a read-write handle; fails with `Sqlite`.
[[nodiscard]] Result<void> store_setup_version_cache(state::LocalState& state,
                                                     std::string_view project,
                                                     std::string_view fingerprint,
                                                     const SetupVersionVerifyReport& report);

// Verification through the cache: a fresh row for the current fingerprint is returned
// without starting any tool; otherwise the probes run and their report is stored.
[[nodiscard]] Result<SetupVersionVerifyReport>
verify_setup_versions_cached(state::LocalState& state,
                             std::string_view project,
                             const std::filesystem::path& root,
                             const std::vector<std::filesystem::path>& path_entries,
                             std::int64_t max_age_seconds);

} // namespace zorvel::setup
