// What the content test's decoders share: what a file's bytes are, and the bounds every
// decoding of one file keeps to together.
#pragma once

#include <zorvel/support/secret_text.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvel::secrets::detail {

enum class ContentKind { plain, gzip, bzip2, xz, zip, tar, utf16le, utf16be, utf32le, utf32be, notebook };

// How deep archives and streams are opened inside each other (a `.tar.gz` is two), and how
// many members one file's archives may hold.
inline constexpr int k_nesting_bound = 4;
inline constexpr std::size_t k_member_bound = 10000;

// What one file's decoding has produced so far; every decoder stops at the bound.
struct DecodeBudget {
    std::size_t decoded = 0;
    std::size_t members = 0;
};

// What the bytes are, by their first bytes.
ContentKind content_kind(std::string_view head);

// Kinds that are judged only when held whole (archives, streams, wide text).
bool held_whole(ContentKind kind);

// The content test over bytes of any kind, `depth` archives or streams deep.
ContentSecret
judge_bytes(std::string_view bytes, int depth, DecodeBudget& budget, const CredentialName& credential_name);

// A gzip, bzip2 or xz stream decoded whole into `out` within the budget; false when it is
// broken, truncated or past the bound.
bool decompressed(ContentKind kind, std::string_view in, DecodeBudget& budget, std::string& out);

// Each member of a zip or tar archive judged by its name and its content.
ContentSecret judge_archive(ContentKind kind,
                            std::string_view bytes,
                            int depth,
                            DecodeBudget& budget,
                            const CredentialName& credential_name);

} // namespace zorvel::secrets::detail
