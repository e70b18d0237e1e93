// The workspace object store: content addressed by SHA-256 under `.zorvel/objects/sha256`,
// the path rules every object operation uses, and staging with verification.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorvel::objects {

namespace fs = std::filesystem;

inline constexpr std::size_t k_chunk_size = 64 * 1024;

struct ObjectStageResult {
    std::string path{};
    std::string sha256{};
    std::string object_path{};
    std::uint64_t size = 0;
    bool already_present = false;
    bool operator==(const ObjectStageResult&) const = default;
};

struct FileDigest {
    std::string sha256{};
    std::uint64_t size = 0;
    bool operator==(const FileDigest&) const = default;
};

// 64 ASCII hex digits of either case, else "object sha256 must be a 64-character hex digest".
[[nodiscard]] Result<void> validate_sha256(std::string_view digest);
[[nodiscard]] bool is_sha256_text(std::string_view digest);

// ".zorvel/objects/sha256/{first two}/{digest}" after validation.
[[nodiscard]] Result<std::string> object_path_for_sha256(std::string_view digest);

// The root with links resolved; `Io` when it cannot be, and a message when not a directory.
[[nodiscard]] Result<fs::path> canonical_root(const fs::path& root);

// A relative `/`-separated text as a relative path: "." dropped, anything else than a
// normal name fails with `PathOutsideRoot` (text, "."). May be empty.
[[nodiscard]] Result<fs::path> path_from_slash(std::string_view text);

// The canonical path of an existing entry inside the canonical root.
[[nodiscard]] Result<fs::path> safe_workspace_path(const fs::path& root, std::string_view relative);

[[nodiscard]] std::string normalize_slash_path(std::string_view text);

// Creates a new empty temporary file of ours in `directory` (create-new, 0666), after
// sweeping the dead temporaries of ours there (see `files::create_temporary_file`).
[[nodiscard]] Result<fs::path> create_tmp_path(const fs::path& directory);

// Copies the whole source into the existing destination (truncated), fsyncs it, and
// returns the lower-case digest and byte count. The destination keeps at most the
// source's permission bits.
[[nodiscard]] Result<FileDigest> copy_and_hash(const fs::path& source, const fs::path& destination);

[[nodiscard]] Result<FileDigest> hash_file(const fs::path& path);

// Succeeds when the file has exactly this size and digest.
[[nodiscard]] Result<void>
verify_file(const fs::path& path, std::string_view expected_sha256, std::uint64_t expected_size);

// Copies one workspace file into the store when its size and digest are the expected ones;
// a stored object of that digest that fails verification is replaced by the new copy.
[[nodiscard]] Result<ObjectStageResult> stage_workspace_file(const fs::path& root,
                                                             std::string_view relative_path,
                                                             std::string_view expected_sha256,
                                                             std::uint64_t expected_size);

// True for an `Io` error whose cause is a missing file.
[[nodiscard]] bool is_not_found(const ZorvelError& error);

[[nodiscard]] json::OrderedJson to_json(const ObjectStageResult& result);

} // namespace zorvel::objects
