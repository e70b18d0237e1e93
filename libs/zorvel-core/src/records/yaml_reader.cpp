/*
 * Turns YAML text into typed values by the YAML 1.2 core schema and words the errors with a
 * position. Parsing keeps the source text beside the node tree, because telling an omitted value
 * from a written null means looking back at the text. Scalar classification is the shared base:
 * the strict readers accept a node only when its kind fits, while the text readers take a scalar
 * as written. Mappings are first reduced to their known fields and then checked for required ones.
 */
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/yaml.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace zorvel::records {
namespace {

bool is_null_word(std::string_view s) {
    return s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// yaml-cpp tags an untagged plain scalar "?" and a quoted one "!". This is what lets true be a
// boolean while "true" in quotes stays a string.
bool is_plain(const YAML::Node& node) {
    return node.Tag() == "?";
}

// Offset of a zero-based line/column position in `text`, or npos.
std::size_t offset_of(std::string_view text, int line, int column) {
    // yaml-cpp uses negative positions for a node that has no place in the source.
    if (line < 0 || column < 0)
        return std::string_view::npos;
    std::size_t pos = 0;
    for (int l = 0; l < line; ++l) {
        pos = text.find('\n', pos);
        if (pos == std::string_view::npos)
            return pos;
        ++pos;
    }
    pos += static_cast<std::size_t>(column);
    return pos <= text.size() ? pos : std::string_view::npos;
}

// Empty input fails, which is why a bare "0x" or "+" does not count as a number.
bool all_of_digits(std::string_view s, bool (*digit)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), digit);
}

bool dec(char c) {
    return c >= '0' && c <= '9';
}

bool oct(char c) {
    return c >= '0' && c <= '7';
}

bool hex(char c) {
    return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// YAML 1.2 core schema: [-+]?[0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+
bool is_core_int(std::string_view s) {
    // Prefixes are tested before a sign is removed, so "-0x1F" is no integer: after the sign goes,
    // the x fails the decimal test.
    if (s.starts_with("0o"))
        return all_of_digits(s.substr(2), oct);
    if (s.starts_with("0x"))
        return all_of_digits(s.substr(2), hex);
    if (s.starts_with("-") || s.starts_with("+"))
        s.remove_prefix(1);
    return all_of_digits(s, dec);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? | [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN)
bool is_core_float(std::string_view s) {
    // Tested before the sign is removed, so "-.nan" is not a float, while "-.inf" is.
    if (s == ".nan" || s == ".NaN" || s == ".NAN")
        return true;
    if (s.starts_with("-") || s.starts_with("+"))
        s.remove_prefix(1);
    if (s == ".inf" || s == ".Inf" || s == ".INF")
        return true;
    const auto e = s.find_first_of("eE");
    // Without an exponent, e is npos and the mantissa is the whole string. For "1.5e-3" the parts
    // are "1.5" and "-3"; "1e" is refused because its exponent has no digits.
    const std::string_view mantissa = s.substr(0, e);
    if (e != std::string_view::npos) {
        std::string_view exponent = s.substr(e + 1);
        if (exponent.starts_with("-") || exponent.starts_with("+"))
            exponent.remove_prefix(1);
        if (!all_of_digits(exponent, dec))
            return false;
    }
    const auto dot = mantissa.find('.');
    if (dot == std::string_view::npos)
        return all_of_digits(mantissa, dec);
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction = mantissa.substr(dot + 1);
    // One side of the dot may be empty but not both: ".5" and "1." pass, "." fails.
    if (whole.empty())
        return all_of_digits(fraction, dec);
    return all_of_digits(whole, dec) && (fraction.empty() || all_of_digits(fraction, dec));
}

} // namespace

std::string shown_value(std::string_view value) {
    return yaml::shown_value(value);
}

Result<YamlDocument> parse_document(std::string text) {
    return parse_document(std::move(text), yaml::k_max_nodes);
}

Result<YamlDocument> parse_document(std::string text, std::size_t max_nodes) {
    // Text handed in directly gets the same check a file read gets: nothing later may
    // meet bytes that are not UTF-8 (a JSON dump of a field would throw).
    if (!text::is_valid_utf8(text))
        return fail(ZorvelError::io("stream did not contain valid UTF-8"));
    ZORVEL_TRY_ASSIGN(auto root, yaml::parse(text, max_nodes));
    // The text is moved only after parsing. It must stay with the tree, since node marks are later
    // turned into offsets into it.
    return YamlDocument{std::move(text), std::move(root)};
}

// Maps and sequences come back as String as well, so callers test for a scalar before trusting
// that kind.
ScalarKind scalar_kind(const YAML::Node& node) {
    if (node.IsNull())
        return ScalarKind::Null;
    if (!node.IsScalar() || !is_plain(node))
        return ScalarKind::String;
    const std::string& s = node.Scalar();
    if (is_null_word(s) || s.empty())
        return ScalarKind::Null;
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE")
        return ScalarKind::Bool;
    // Integers must be tried before floats, since "12" also fits the float pattern.
    if (is_core_int(s))
        return ScalarKind::Int;
    if (is_core_float(s))
        return ScalarKind::Float;
    return ScalarKind::String;
}

// Separates a key with nothing after it from one with a null written out. The tree shows both as
// null, so the source text at the node's mark decides.
bool is_empty_value(const YamlDocument& doc, const YAML::Node& node) {
    if (!node.IsNull())
        return false;
    const auto mark = node.Mark();
    const auto pos = offset_of(doc.text, mark.line, mark.column);
    // With no usable position, or at the end of the text, there is no null token to find and the
    // value counts as empty.
    if (pos == std::string_view::npos || pos >= doc.text.size())
        return true;
    // An explicit null token sits where the node's mark points; an empty value's mark
    // points at whatever follows it.
    std::string_view rest = std::string_view(doc.text).substr(pos);
    if (rest.starts_with("~"))
        return false;
    // The word must be followed by a delimiter or the end. Otherwise an empty value followed by a
    // key such as `nullable:` would pass for a written null; here the "a" after "null" rules that
    // out.
    for (std::string_view word : {"null", "Null", "NULL"}) {
        if (rest.starts_with(word)) {
            const std::string_view after = rest.substr(word.size());
            if (after.empty() || after.front() == ' ' || after.front() == '\n'
                || after.front() == '\r' || after.front() == '\t' || after.front() == ','
                || after.front() == '}' || after.front() == ']' || after.front() == '#')
                return false;
        }
    }
    return true;
}

// Words the found value for type errors: plain 12 becomes integer `12`, and the same digits in
// quotes become string "12".
std::string describe(const YAML::Node& node) {
    if (node.IsMap())
        return "map";
    if (node.IsSequence())
        return "sequence";
    switch (scalar_kind(node)) {
    case ScalarKind::Null:
        return "unit value";
    case ScalarKind::Bool:
        return "boolean `" + shown_value(node.Scalar()) + "`";
    case ScalarKind::Int:
        return "integer `" + shown_value(node.Scalar()) + "`";
    case ScalarKind::Float:
        return "floating point `" + shown_value(node.Scalar()) + "`";
    case ScalarKind::String:
        break;
    }
    return "string \"" + shown_value(node.Scalar()) + "\"";
}

ZorvelError error_at(const YAML::Node& node, const std::string& message) {
    const auto mark = node.Mark();
    if (mark.line < 0)
        return ZorvelError::yaml(message);
    return ZorvelError::yaml(message + " at line " + std::to_string(mark.line + 1) + " column "
                             + std::to_string(mark.column + 1));
}

ZorvelError invalid_type(const YAML::Node& node, std::string_view expected) {
    return error_at(node,
                    "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

ZorvelError missing_field(const YAML::Node& node, std::string_view field) {
    return error_at(node, "missing field `" + std::string(field) + "`");
}

ZorvelError duplicate_field(const YAML::Node& node, std::string_view field) {
    return error_at(node, "duplicate field `" + std::string(field) + "`");
}

// Returns the known fields in document order. A null or undefined node gives an empty list, so
// absent mandatory fields surface in require_fields and not here.
Result<std::vector<Field>> mapping_fields(const YAML::Node& node,
                                          std::span<const std::string_view> known,
                                          std::string_view expected) {
    std::vector<Field> out;
    if (node.IsNull() || !node.IsDefined())
        return out;
    if (!node.IsMap())
        return fail(invalid_type(node, expected));
    for (auto it = node.begin(); it != node.end(); ++it) {
        const YAML::Node key = it->first; // the iterator yields a temporary pair
        if (!key.IsScalar())
            return fail(invalid_type(key, "field identifier"));
        const std::string name = key.Scalar();
        // Skipping comes before the duplicate test, so a repeated unknown key is passed over as
        // well.
        if (std::find(known.begin(), known.end(), name) == known.end())
            continue;
        const bool repeated =
            std::any_of(out.begin(), out.end(), [&](const Field& f) { return f.first == name; });
        if (repeated)
            return fail(duplicate_field(key, name));
        out.emplace_back(name, it->second);
    }
    return out;
}

// Reports the first absent name in the order of `required`, placed at the mapping itself because a
// missing key has no position.
Result<void> require_fields(const YAML::Node& node,
                            std::span<const std::string_view> required,
                            std::span<const std::string> seen) {
    for (const auto field : required) {
        if (std::find(seen.begin(), seen.end(), field) == seen.end())
            return fail(missing_field(node, field));
    }
    return {};
}

// Takes a scalar as written, so unquoted 12 gives "12". A null node is not a scalar and fails.
Result<std::string> read_text(const YAML::Node& node) {
    if (!node.IsScalar())
        return fail(invalid_type(node, "a string"));
    return node.Scalar();
}

// Stricter than read_text: unquoted 12 or true is refused, and the same in quotes is accepted.
Result<std::string> read_string(const YAML::Node& node) {
    if (!node.IsScalar() || scalar_kind(node) != ScalarKind::String)
        return fail(invalid_type(node, "a string"));
    return node.Scalar();
}

Result<std::optional<std::string>> read_optional_text(const YAML::Node& node) {
    if (node.IsNull())
        return std::optional<std::string>{};
    if (!node.IsScalar())
        return fail(invalid_type(node, "a string"));
    // Only the plain form means null; "null" in quotes is kept as text.
    if (is_plain(node) && (node.Scalar().empty() || is_null_word(node.Scalar())))
        return std::optional<std::string>{};
    // An empty quoted string is treated as absent too.
    if (node.Scalar().empty())
        return std::optional<std::string>{};
    return std::optional<std::string>{node.Scalar()};
}

Result<bool> read_bool(const YAML::Node& node) {
    if (node.IsScalar() && scalar_kind(node) == ScalarKind::Bool) {
        const std::string& s = node.Scalar();
        // The kind test has already limited the text to the six boolean spellings, so whatever is
        // not a true spelling is false.
        return s == "true" || s == "True" || s == "TRUE";
    }
    return fail(invalid_type(node, "a boolean"));
}

Result<std::uint64_t> read_u64(const YAML::Node& node) {
    if (!node.IsScalar() || scalar_kind(node) != ScalarKind::Int)
        return fail(invalid_type(node, "u64"));
    const std::string& s = node.Scalar();
    std::string_view digits = s;
    int base = 10;
    // std::from_chars accepts neither a plus sign nor a base prefix, so both are stripped first.
    // "0x1F" becomes "1F" in base 16, which is 31.
    if (digits.starts_with("+"))
        digits.remove_prefix(1);
    // Refuses the sign itself, so "-0" fails as well.
    if (digits.starts_with("-"))
        return fail(error_at(
            node, "invalid value: integer `" + shown_value(s) + "`, expected an unsigned integer"));
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.starts_with("0o")) {
        base = 8;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [ptr, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Overflow is reported through ec and not wrapped, so 18446744073709551616 fails. The pointer
    // test makes sure that the whole text was consumed.
    if (ec != std::errc{} || ptr != digits.data() + digits.size())
        return fail(error_at(
            node, "invalid value: integer `" + shown_value(s) + "`, expected an unsigned integer"));
    return value;
}

Result<std::int64_t> read_i64(const YAML::Node& node) {
    if (!node.IsScalar() || scalar_kind(node) != ScalarKind::Int)
        return fail(invalid_type(node, "i64"));
    const std::string& s = node.Scalar();
    std::string_view digits = s;
    const bool negative = digits.starts_with("-");
    if (negative || digits.starts_with("+"))
        digits.remove_prefix(1);
    int base = 10;
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.starts_with("0o")) {
        base = 8;
        digits.remove_prefix(2);
    }
    // Parsed without the sign into an unsigned value, because the magnitude of the smallest int64,
    // 2^63, does not fit in int64.
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    const std::uint64_t limit = negative ? (1ULL << 63) : (1ULL << 63) - 1;
    if (ec != std::errc{} || ptr != digits.data() + digits.size() || magnitude > limit)
        return fail(
            error_at(node, "invalid value: integer `" + shown_value(s) + "`, expected i64"));
    // The smallest value is returned directly, since negating 2^63 as a signed number would
    // overflow.
    if (negative)
        return magnitude == (1ULL << 63) ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

Result<std::uint32_t> read_u32(const YAML::Node& node) {
    // Checked here first so that a wrong kind is reported as expecting u32 and not u64.
    if (!node.IsScalar() || scalar_kind(node) != ScalarKind::Int)
        return fail(invalid_type(node, "u32"));
    auto wide = read_u64(node);
    // Replaces the error from read_u64 too, so negative and oversized values share one message.
    // 4294967296 is the first value refused.
    if (!wide || *wide > 4294967295ULL)
        return fail(error_at(
            node, "invalid value: integer `" + shown_value(node.Scalar()) + "`, expected u32"));
    return static_cast<std::uint32_t>(*wide);
}

// An omitted value gives an empty list, but a written null is an invalid type. The items are
// yaml-cpp handles into the same tree, not deep copies.
Result<std::vector<YAML::Node>> read_sequence(const YamlDocument& doc, const YAML::Node& node) {
    std::vector<YAML::Node> out;
    if (node.IsNull() && is_empty_value(doc, node))
        return out;
    if (!node.IsSequence())
        return fail(invalid_type(node, "a sequence"));
    for (const auto& item : node)
        out.push_back(item);
    return out;
}

// Items follow the read_text rule, so a number is kept as its text and a null item fails. The
// first bad item ends the whole read.
Result<std::vector<std::string>> read_text_list(const YamlDocument& doc, const YAML::Node& node) {
    ZORVEL_TRY_ASSIGN(const auto items, read_sequence(doc, node));
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        ZORVEL_TRY_ASSIGN(auto text, read_text(item));
        out.push_back(std::move(text));
    }
    return out;
}

} // namespace zorvel::records
