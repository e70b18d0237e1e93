// Reading one file of a snapshot: its stamp, and its digest unless a kept stamp still holds,
// without following a link or waiting on a FIFO.
#pragma once

#include "snapshot/spool_detail.hpp"

#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/secret_text.hpp>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <time.h>

namespace zorvel::snapshot::detail {

[[nodiscard]] inline bool is_gone(int err) {
    return err == ENOENT || err == ENOTDIR;
}

[[nodiscard]] inline std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

enum class ReadKind : std::uint8_t { Hashed, Reused, NotRegular, Vanished, Unreadable, OutOfTime };

// What reading one file came to.
struct FileRead {
    ReadKind kind = ReadKind::Hashed;
    int error = 0;
    FileStamp stamp{};
    std::optional<std::int64_t> modified_unix{};
    Digest digest{};
    // What the file's content tells of it as a credential.
    secrets::ContentSecret content = secrets::ContentSecret::none;
};

// Reads `name` in the folder open at `dir` without following a link or waiting on a FIFO.
// With a previous stamp that still holds, its digest and lfs mark stand and nothing is read;
// else only a descriptor whose fstat says "regular file" is hashed.
// The content test reads the whole file on the way (`credential_names` judging an archive's
// members by name).
[[nodiscard]] FileRead read_at(int dir,
                               const char* name,
                               const FileStamp* previous,
                               const Digest& digest,
                               const secrets::CredentialName* credential_names = nullptr);

} // namespace zorvel::snapshot::detail
