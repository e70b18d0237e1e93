// Whether a repository is up to date with its upstream and with origin's default
// branch, optionally after refreshing origin's remote-tracking refs.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::git {

enum class FetchStatus { not_requested, fetched, unavailable };

[[nodiscard]] std::string_view fetch_status_name(FetchStatus status);

struct RepoFreshness {
    std::string path;
    std::optional<std::string> remote{};
    std::optional<std::string> branch{};
    std::optional<std::string> default_branch{};
    // Absent when the status did not run (`status_reason` says why): never clean.
    std::optional<bool> dirty{};
    FetchStatus fetch_status = FetchStatus::not_requested;
    std::optional<std::string> upstream{};
    std::optional<std::uint32_t> upstream_ahead{};
    std::optional<std::uint32_t> upstream_behind{};
    std::optional<std::string> default_remote{};
    std::optional<std::uint32_t> default_ahead{};
    std::optional<std::uint32_t> default_behind{};
    bool stale = false;
    std::vector<std::string> warnings{};
    std::optional<std::string> status_reason{};
    // A command left in progress: no update is offered until it is finished or aborted.
    std::optional<GitOperation> operation{};
    bool operator==(const RepoFreshness&) const = default;
};

// The word of a submodule checked out at the commit its superproject records.
inline constexpr std::string_view k_at_recorded_commit =
    "submodule is at the recorded commit of its superproject";

// Whether the report proves a clean work tree, no command in progress and nothing behind.
[[nodiscard]] bool is_known_fresh(const RepoFreshness& freshness);

[[nodiscard]] json::OrderedJson to_json(const RepoFreshness& freshness);

enum class Fetch { no, yes };

// Fails only when `repo` is not inside a work tree or git is not run there (`Git`, the
// plain reason) or git cannot start (`Io`); every later git failure becomes a warning or
// a null field, and a status that did not finish reads `dirty: null` with its reason.
[[nodiscard]] Result<RepoFreshness> check_repo_freshness(const std::filesystem::path& root,
                                                         const std::filesystem::path& repo,
                                                         Fetch fetch);
// The same with the request's git scope (`scope` serves `root`).
[[nodiscard]] Result<RepoFreshness> check_repo_freshness(Scope& scope,
                                                         const std::filesystem::path& root,
                                                         const std::filesystem::path& repo,
                                                         Fetch fetch);

// `git rev-list --left-right --count left...right`: commits only on the left, only on
// the right.
[[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>>
rev_counts(const std::filesystem::path& dir, std::string_view left, std::string_view right);
[[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>> rev_counts(
    Scope& scope, const std::filesystem::path& dir, std::string_view left, std::string_view right);

} // namespace zorvel::git
