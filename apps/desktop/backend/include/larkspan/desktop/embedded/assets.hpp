// The embedded web assets: Brotli streams keyed by path, decoded afresh on every request.
#pragma once

#include <zorvel/error.hpp>

#include <span>
#include <string>
#include <string_view>

namespace larkspan::desktop {

struct EmbeddedAsset {
    std::string_view path; // begins with "/"
    std::span<const unsigned char> brotli;
};

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string key; // the asset key that matched; empty on a 500
};

// The asset table generated at build time from the built web UI (or the built-in page).
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();
// "ui" when the table holds the built web UI, "builtin" for the fallback page.
[[nodiscard]] std::string_view embedded_assets_origin();

// Decodes one Brotli stream; `Io` when the stream is corrupt or truncated.
[[nodiscard]] zorvel::Result<std::string> brotli_decode(std::span<const unsigned char> stream);

// The content type that follows a path's extension.
[[nodiscard]] std::string_view asset_content_type(std::string_view path);

// Answers one request path (query and fragment are ignored): drop one trailing "/",
// percent-decode, then the key, `key.html`, `key/index.html` and `index.html` in turn.
// A table without any of them answers 500 with a plain-text body.
[[nodiscard]] AssetResponse serve_asset(std::span<const EmbeddedAsset> table,
                                        std::string_view request_path);

} // namespace larkspan::desktop
