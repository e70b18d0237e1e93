// Repository facts read from the repository's own files, without a git child: the
// origin URL (config, its includes, `insteadOf` rewriting), the references a default
// branch is judged by (loose refs, `packed-refs`, symbolic refs), and HEAD. Every answer
// is "known" or "not sure": where the files could mean something this reader does not
// model, it says so and the caller asks git, so a report never differs from git's.
#pragma once

#include "git/facts_detail.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::git::detail {

// A tri-state answer: absent when the files cannot tell for sure.
template <class T>
using Sure = std::optional<T>;

class RepoFiles {
public:
    // Absent when `repo/.git` is no git directory or gitdir file of the files backend, or
    // when the environment redirects git (GIT_DIR and its kin, config given in variables).
    [[nodiscard]] static std::optional<RepoFiles> open(const std::filesystem::path& repo);

    // `git remote get-url origin` before redaction: the URL, or none when origin is not
    // configured.
    [[nodiscard]] Sure<std::optional<std::string>> origin_url() const;

    // As `default_branch_facts`.
    [[nodiscard]] Sure<DefaultBranchFacts> default_branch() const;

    // The object id `ref` (a full `refs/...` name) resolves to, following symbolic refs;
    // none when it does not resolve.
    [[nodiscard]] Sure<std::optional<std::string>> ref_oid(std::string_view ref) const;

    // The branch HEAD names (`git branch --show-current`); none when detached.
    [[nodiscard]] Sure<std::optional<std::string>> head_branch() const;

    struct ConfigEntry {
        std::string section;    // lower-case
        std::string subsection; // as written
        std::string key;        // lower-case
        std::optional<std::string> value{};
    };

private:
    RepoFiles() = default;
    // Whether `name` (as `rev-parse --verify` reads it) names a ref.
    [[nodiscard]] Sure<bool> revision_exists(std::string_view name) const;

    std::filesystem::path git_dir_{};
    std::filesystem::path common_dir_{};
    std::vector<ConfigEntry> config_{};
    bool config_sure_ = true;
    std::map<std::string, std::string, std::less<>> packed_{};
};

// The config entries git would read for a repository, in its order; `sure` is false where
// a file could mean something this reader does not model.
struct RepoConfig {
    std::vector<RepoFiles::ConfigEntry> entries{};
    bool sure = true;
};

// Absent when the repository's config cannot be read as git reads it, or names a ref
// backend other than files.
[[nodiscard]] std::optional<RepoConfig> read_repo_config(const std::filesystem::path& git_dir,
                                                         const std::filesystem::path& common_dir);

// The user's own top-level config files (system, then global) in git's order.
[[nodiscard]] std::vector<std::filesystem::path> user_config_files();

// Bounds of what is read from a repository's files: a file naming another (`.git`,
// `commondir`, HEAD, a loose ref), a config file of the repository or the user, a file a
// config includes, and `packed-refs`.
inline constexpr std::uint64_t k_pointer_file_limit = 4 * 1024;
inline constexpr std::uint64_t k_config_file_limit = 1024 * 1024;
inline constexpr std::uint64_t k_include_file_limit = 64 * 1024;
inline constexpr std::uint64_t k_packed_refs_limit = 16 * 1024 * 1024;

// The bytes of a regular file (a link followed) of at most `max_bytes`, opened without
// ever waiting on a FIFO; absent when it is none, larger, or cannot be read.
[[nodiscard]] std::optional<std::string> read_small(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes);

// Whether anything, a dangling symlink included, is at `path`.
[[nodiscard]] bool exists_any(const std::filesystem::path& path);

// Parses git config text into `out`; false when it is not valid config. Includes are
// left to the caller (they come as `include.path` / `includeif.<cond>.path` entries).
[[nodiscard]] bool parse_git_config(std::string_view text,
                                    std::vector<RepoFiles::ConfigEntry>& out);

enum class ListedScopes {
    repository, // local, worktree
    user,       // system, global
};

// Reads `git config --list -z --show-origin --show-scope` output into `out`: the entries
// of `scopes`, in git's order; false when it is not that listing.
[[nodiscard]] bool parse_config_listing(std::string_view text,
                                        ListedScopes scopes,
                                        std::vector<RepoFiles::ConfigEntry>& out);

} // namespace zorvel::git::detail
