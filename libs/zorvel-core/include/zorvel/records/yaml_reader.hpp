// Strict readers for YAML records (manifest, env contract, policies): the shared
// messages for missing, repeated and mistyped fields, and the YAML 1.2 core-schema
// resolution of plain scalars.
#pragma once

#include <zorvel/error.hpp>

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::records {

// What a plain scalar resolves to; quoted scalars are always strings.
enum class ScalarKind { Null, Bool, Int, Float, String };

// The source text is kept beside the parsed tree so that an empty value
// (`key:`) can be told apart from an explicit `~` or `null`.
struct YamlDocument {
    std::string text;
    YAML::Node root;
};

// Parses one YAML document; text that is not UTF-8 fails with `Io` as a file read does.
[[nodiscard]] Result<YamlDocument> parse_document(std::string text);

[[nodiscard]] ScalarKind scalar_kind(const YAML::Node& node);

// A value as a parse error may quote it: cut to 80 characters, and `[redacted]` when it
// looks like a secret (a file read by mistake must not come back inside its error).
[[nodiscard]] std::string shown_value(std::string_view value);

// True for a null node written as nothing at all (as opposed to `~` or `null`).
[[nodiscard]] bool is_empty_value(const YamlDocument& doc, const YAML::Node& node);

// Describes a node for "invalid type: {}, expected {}" ("map", "sequence", "unit value",
// "string \"x\"", "integer `3`", "boolean `true`", "floating point `1.5`").
[[nodiscard]] std::string describe(const YAML::Node& node);

// A `Yaml` error carrying `message` and the node's position.
[[nodiscard]] ZorvelError error_at(const YAML::Node& node, const std::string& message);

[[nodiscard]] ZorvelError invalid_type(const YAML::Node& node, std::string_view expected);
[[nodiscard]] ZorvelError missing_field(const YAML::Node& node, std::string_view field);
[[nodiscard]] ZorvelError duplicate_field(const YAML::Node& node, std::string_view field);

using Field = std::pair<std::string, YAML::Node>;

// The entries of a mapping whose keys are among `known`, in document order. A null
// node reads as an empty mapping; another non-mapping node fails as `invalid type`
// with `expected` ("struct EnvContract"); a key that is a mapping or sequence fails as
// "field identifier"; a known key given twice fails with "duplicate field `{}`".
[[nodiscard]] Result<std::vector<Field>> mapping_fields(const YAML::Node& node,
                                                        std::span<const std::string_view> known,
                                                        std::string_view expected);

// The first of `required` (in declaration order) that `seen` lacks fails as missing.
[[nodiscard]] Result<void> require_fields(const YAML::Node& node,
                                          std::span<const std::string_view> required,
                                          std::span<const std::string> seen);

// Any scalar as its text (a plain number or boolean becomes that text); null, a
// mapping or a sequence fail.
[[nodiscard]] Result<std::string> read_text(const YAML::Node& node);

// A string in the YAML sense: quoted, or plain that does not resolve to another type.
[[nodiscard]] Result<std::string> read_string(const YAML::Node& node);

// None for empty, `~`, `null`, `Null`, `NULL`; a quoted 'null' is the text null.
[[nodiscard]] Result<std::optional<std::string>> read_optional_text(const YAML::Node& node);

[[nodiscard]] Result<bool> read_bool(const YAML::Node& node);

[[nodiscard]] Result<std::uint32_t> read_u32(const YAML::Node& node);

[[nodiscard]] Result<std::uint64_t> read_u64(const YAML::Node& node);

// A sequence; an empty value reads as an empty list, while `~`/`null` fail.
[[nodiscard]] Result<std::vector<YAML::Node>> read_sequence(const YamlDocument& doc,
                                                            const YAML::Node& node);

[[nodiscard]] Result<std::vector<std::string>> read_text_list(const YamlDocument& doc,
                                                              const YAML::Node& node);

} // namespace zorvel::records
