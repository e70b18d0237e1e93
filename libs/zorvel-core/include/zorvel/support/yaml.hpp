// The YAML adapter: the one place yaml-cpp's exceptions are caught.
#pragma once

#include <zorvel/error.hpp>

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>

namespace zorvel::yaml {

inline constexpr std::size_t k_max_nodes = 10000;
// A document holds at most this many nodes as written (aliases counted once): the parser's
// tree costs about 600 bytes a node, so this bounds what any text can make it hold.
inline constexpr std::size_t k_max_tree_nodes = 200'000;
// Collections nest at most this deep, as in JSON.
inline constexpr int k_max_depth = 127;
// The reader reads at most this far ahead of the last node it could make: a single flow
// collection, key or scalar longer than this is refused, which bounds what the parser holds
// in memory while it looks ahead (a small multiple of this) whatever the text.
inline constexpr std::size_t k_max_lookahead_bytes = 256 * 1024;

// Parses exactly one document. Fails with `Yaml` on a syntax error (with line and
// column), on a second document, on a repeated mapping key ("duplicate field `{}`"),
// on an alias to a collection that contains it, when the document expands to more
// nodes than its budget: 10,000 or one per byte of text, whichever is more (so only
// aliases can reach it), when it holds more than `k_max_tree_nodes` nodes as written,
// when it nests deeper than `k_max_depth`, and when one flow
// collection, key or scalar runs past `k_max_lookahead_bytes`. The limits are checked on
// the parser's events, before any tree is built.
[[nodiscard]] Result<YAML::Node> parse(std::string_view text);

// The same with another least budget.
[[nodiscard]] Result<YAML::Node> parse(std::string_view text, std::size_t max_nodes);

// A piece of outside text as an error may quote it: `secrets::shown_text` (cut to 80
// characters, control characters turned into `?`, `[redacted]` when it looks like a secret:
// a file read by mistake must not come back inside its error).
[[nodiscard]] std::string shown_value(std::string_view value);

// True when the scalar was written without quotes (so `yes`, `1`, `null` may be typed).
[[nodiscard]] bool is_plain_scalar(const YAML::Node& node);

// Emits a string scalar quoted whenever plain style would read back differently.
void emit_string(YAML::Emitter& out, std::string_view value);

// Text of an emitter, failing with `Yaml` when the emitter reports an error.
[[nodiscard]] Result<std::string> emitted(const YAML::Emitter& out);

} // namespace zorvel::yaml
