/*
 * Serves web pages and their resources from a table of Brotli-compressed entries held in memory. A
 * request path loses its query, its fragment and one trailing slash, is decoded, and becomes a
 * short list of candidate keys. The first key found in the table is decompressed and returned with
 * a content type taken from its extension. The functions share no state, so an answer depends on
 * the table and the path alone.
 */
#include <zorvel/support/text.hpp>

#include <array>
#include <optional>

#include <brotli/decode.h>

#include <larkspan/desktop/embedded/assets.hpp>

namespace larkspan::desktop {

// The whole input is handed over at once, so a decoder result asking for more input means a
// truncated stream and ends in the same error as corrupt data.
zorvel::Result<std::string> brotli_decode(std::span<const unsigned char> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr)
        return zorvel::fail(zorvel::ZorvelError::io("brotli decoder could not be created"));
    std::string out;
    std::array<unsigned char, 64 * 1024> buffer{};
    std::size_t available_in = stream.size();
    const unsigned char* next_in = stream.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The output window is reset on each pass and just its filled part is kept: 150,000
        // decoded bytes arrive as 65,536, 65,536 and 18,928.
        std::size_t available_out = buffer.size();
        unsigned char* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(
            state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return zorvel::fail(zorvel::ZorvelError::io("embedded asset is not a valid Brotli stream"));
    return out;
}

std::string_view asset_content_type(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };

    static constexpr std::array<Type, 10> k_types = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    for (const Type& type : k_types) {
        if (path.ends_with(type.extension))
            return type.content_type;
    }
    return "application/octet-stream";
}

namespace {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key) {
    for (const EmbeddedAsset& asset : table) {
        // Stored paths carry one leading character that keys lack: "/index.html" (11) matches
        // "index.html" (10). Comparing sizes first also keeps substr(1) from throwing on an empty
        // stored path.
        if (asset.path.size() == key.size() + 1 && asset.path.substr(1) == key)
            return &asset;
    }
    return nullptr;
}

} // namespace

AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.ends_with('/'))
        path.remove_suffix(1);
    // Decoding comes after the cut, so an encoded %3F stays part of the name instead of starting a
    // query.
    std::string decoded = zorvel::text::lossy_utf8(zorvel::text::percent_decode(path));
    std::string key = decoded.empty() ? std::string("index.html")
                                      : (decoded.starts_with('/') ? decoded.substr(1) : decoded);

    // "/docs/?a=1" tries docs, docs.html, docs/index.html and index.html in turn; the last one
    // lets an unknown path answer with the start page and status 200.
    const std::array<std::string, 4> candidates = {
        key, key + ".html", key + "/index.html", std::string("index.html")};
    for (const std::string& candidate : candidates) {
        const EmbeddedAsset* asset = find_asset(table, candidate);
        if (asset == nullptr)
            continue;
        auto body = brotli_decode(asset->brotli);
        // An entry that is found but does not decompress ends the search; later candidates are not
        // tried.
        if (!body)
            return AssetResponse{.status = 500,
                                 .content_type = "text/plain",
                                 .body = body.error().message(),
                                 .key = {}};
        return AssetResponse{.status = 200,
                             .content_type = std::string(asset_content_type(candidate)),
                             .body = std::move(*body),
                             .key = candidate};
    }
    return AssetResponse{
        .status = 500, .content_type = "text/plain", .body = "asset not found: " + key, .key = {}};
}

} // namespace larkspan::desktop
