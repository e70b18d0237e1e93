// Absolute URL parsing and the encodings the hosted calls build their URLs with.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::desktop::cloud {

struct ParsedUrl {
    std::string scheme; // lower case
    std::string user;
    std::string password;
    bool has_password = false;
    std::string host;
    std::string path;
    bool has_query = false; // an empty "?" counts
    std::string query;
    bool has_fragment = false; // an empty "#" counts
};

// Parses an absolute URL of any scheme; the error is the parser's own description.
[[nodiscard]] std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

// Percent-encodes one path segment (everything but unreserved characters).
[[nodiscard]] std::string encode_path_segment(std::string_view segment);
// application/x-www-form-urlencoded encoding of one key or value.
[[nodiscard]] std::string form_encode(std::string_view text);
// The query's pairs in order, form-decoded ('+' as a blank).
[[nodiscard]] std::vector<std::pair<std::string, std::string>>
form_decode_pairs(std::string_view query);

// True when the URL is `http` on 127.0.0.0/8, ::1 or `localhost`.
[[nodiscard]] bool is_loopback_http(std::string_view url);

} // namespace larkspan::desktop::cloud
