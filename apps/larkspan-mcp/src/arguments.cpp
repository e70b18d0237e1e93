#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/secret_text.hpp>

#include <limits>

#include <larkspan/mcp/arguments.hpp>

namespace larkspan::mcp::args {

using zorvel::json::Json;

const Json* member(const Json& arguments, std::string_view name) {
    if (!arguments.is_object())
        return nullptr;
    auto it = arguments.find(name);
    return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> count(const Json& arguments, std::string_view name) {
    const Json* value = member(arguments, name);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        auto number = value->get<std::int64_t>();
        if (number >= 0)
            return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Json& arguments, std::string_view name) {
    const Json* value = member(arguments, name);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<bool> flag(const Json& arguments, std::string_view name) {
    const Json* value = member(arguments, name);
    if (value == nullptr || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> string(const Json& arguments, std::string_view name) {
    const Json* value = member(arguments, name);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::string missing_argument(std::string_view name) {
    return "missing `" + std::string(name) + "` argument";
}

std::string quoted_outside(std::string_view text) {
    return zorvel::text::concat("`", zorvel::secrets::shown_text(text), "`");
}

std::optional<std::string> unknown_argument_refusal(const Json& arguments,
                                                    const zorvel::json::OrderedJson& input_schema) {
    if (!arguments.is_object())
        return std::nullopt;
    const auto properties = input_schema.find("properties");
    const bool has_properties = properties != input_schema.end() && properties->is_object();
    for (const auto& item : arguments.items()) {
        if (has_properties && properties->contains(item.key()))
            continue;
        std::string names;
        if (has_properties)
            for (const auto& property : properties->items())
                names += (names.empty() ? "" : ", ") + ("`" + property.key() + "`");
        return "unknown argument " + quoted_outside(item.key())
               + (names.empty() ? " (this tool takes no arguments)"
                                : " (this tool takes " + names + ")");
    }
    return std::nullopt;
}

namespace {

using zorvel::json::OrderedJson;

// Whether `value` has the JSON type a schema's `type` word names; `type` for an array
// also checks the items against the schema's `items`.
bool matches_schema(const Json& value, const OrderedJson& schema);

bool matches_type(const Json& value, std::string_view type, const OrderedJson& schema) {
    if (type == "boolean")
        return value.is_boolean();
    if (type == "integer")
        return value.is_number_integer();
    if (type == "number")
        return value.is_number();
    if (type == "string")
        return value.is_string();
    if (type == "object")
        return value.is_object();
    if (type == "array") {
        if (!value.is_array())
            return false;
        const auto items = schema.find("items");
        if (items == schema.end())
            return true;
        for (const auto& element : value)
            if (!matches_schema(element, *items))
                return false;
        return true;
    }
    return false;
}

bool matches_schema(const Json& value, const OrderedJson& schema) {
    if (!schema.is_object())
        return true;
    if (const auto one_of = schema.find("oneOf"); one_of != schema.end() && one_of->is_array()) {
        for (const auto& alternative : *one_of)
            if (matches_schema(value, alternative))
                return true;
        return false;
    }
    const auto type = schema.find("type");
    if (type == schema.end() || !type->is_string())
        return true;
    return matches_type(value, type->get_ref<const std::string&>(), schema);
}

// "a boolean", "an array of strings", "a string or an array of strings".
std::string expected_words(const OrderedJson& schema) {
    if (const auto one_of = schema.find("oneOf"); one_of != schema.end() && one_of->is_array()) {
        std::string words;
        for (const auto& alternative : *one_of)
            words += (words.empty() ? "" : " or ") + expected_words(alternative);
        return words;
    }
    const auto type = schema.find("type");
    const std::string word =
        type != schema.end() && type->is_string() ? type->get<std::string>() : "value";
    if (word == "array") {
        const auto items = schema.find("items");
        if (items != schema.end() && items->is_object() && items->contains("type"))
            return "an array of " + expected_words(*items).substr(2) + "s";
        return "an array";
    }
    return (word == "integer" || word == "object" ? "an " : "a ") + word;
}

// A schema bound as a signed 64-bit value; nothing when the schema has none there.
std::optional<std::int64_t> schema_bound(const OrderedJson& schema, std::string_view word) {
    const auto bound = schema.find(word);
    if (bound == schema.end() || !bound->is_number_integer())
        return std::nullopt;
    if (bound->is_number_unsigned())
        return bound->get<std::uint64_t>() > static_cast<std::uint64_t>(k_max_integer_argument)
                   ? k_max_integer_argument
                   : static_cast<std::int64_t>(bound->get<std::uint64_t>());
    return bound->get<std::int64_t>();
}

// An integer outside the schema's `minimum` and `maximum`, or outside what a signed 64-bit
// value holds (the widest any reader takes), is refused in the schema's words: read as
// absent it would take the default, and clamped it would hide the caller's mistake.
std::optional<std::string>
range_refusal(const std::string& key, const Json& value, const OrderedJson& property) {
    if (!value.is_number_integer())
        return std::nullopt;
    const auto maximum = schema_bound(property, "maximum").value_or(k_max_integer_argument);
    if (value.is_number_unsigned()
        && value.get<std::uint64_t>() > static_cast<std::uint64_t>(maximum))
        return "argument " + quoted_outside(key) + " must be at most " + std::to_string(maximum);
    const auto number = value.is_number_unsigned()
                            ? static_cast<std::int64_t>(value.get<std::uint64_t>())
                            : value.get<std::int64_t>();
    if (const auto minimum = schema_bound(property, "minimum"); minimum && number < *minimum)
        return "argument " + quoted_outside(key) + " must be at least " + std::to_string(*minimum);
    if (number > maximum)
        return "argument " + quoted_outside(key) + " must be at most " + std::to_string(maximum);
    return std::nullopt;
}

} // namespace

std::optional<std::string> type_refusal(const Json& arguments,
                                        const zorvel::json::OrderedJson& input_schema) {
    if (!arguments.is_object())
        return std::nullopt;
    const auto properties = input_schema.find("properties");
    if (properties == input_schema.end() || !properties->is_object())
        return std::nullopt;
    for (const auto& item : arguments.items()) {
        const auto property = properties->find(item.key());
        if (property == properties->end())
            continue;
        const Json& value = item.value();
        if (!matches_schema(value, *property))
            return "argument " + quoted_outside(item.key()) + " must be "
                   + expected_words(*property);
        if (auto refusal = range_refusal(item.key(), value, *property))
            return refusal;
    }
    return std::nullopt;
}

std::expected<zorvel::paths::WorkspacePath, std::string> workspace_path(
    const std::filesystem::path& root, std::string_view text, zorvel::paths::PathUse use) {
    auto resolved = zorvel::paths::resolve_under_root(root, text, use);
    if (!resolved)
        return std::unexpected(resolved.error().message());
    return std::move(*resolved);
}

std::expected<std::string, std::string> daemon_path(const std::filesystem::path& root,
                                                    std::string_view name,
                                                    std::string_view text,
                                                    zorvel::paths::PathUse use) {
    auto checked = workspace_path(root, text, use);
    if (!checked)
        return std::unexpected("argument `" + std::string(name) + "`: " + checked.error());
    if (checked->relative.empty())
        return std::unexpected("argument `" + std::string(name)
                               + "` must name an entry inside the workspace, not its root");
    return std::move(checked->relative);
}

std::optional<std::string> path_argument_refusal(const std::filesystem::path& root,
                                                 const Json& arguments) {
    // A missing root is each tool's own failure to report.
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        return std::nullopt;
    for (const std::string_view name : k_workspace_path_arguments) {
        const auto text = string(arguments, name);
        if (!text)
            continue;
        auto resolved = workspace_path(root, *text, zorvel::paths::PathUse::local);
        if (resolved)
            continue;
        // Naming `.git` or `.zorvel/` is left to the tool, whose own answer for those
        // folders is more specific; every other fault stops the call here.
        // (`record` allows those folders and no link at all: passing it leaves only them.)
        if (workspace_path(root, *text, zorvel::paths::PathUse::record))
            continue;
        return std::move(resolved.error());
    }
    return std::nullopt;
}

std::expected<std::string, std::string> required_string(const Json& arguments,
                                                        std::string_view name) {
    auto value = string(arguments, name);
    if (!value)
        return std::unexpected(missing_argument(name));
    return std::move(*value);
}

std::expected<std::int64_t, std::string> required_integer(const Json& arguments,
                                                          std::string_view name) {
    auto value = integer(arguments, name);
    if (!value)
        return std::unexpected(missing_argument(name));
    return *value;
}

std::expected<WorkspaceProject, std::string> workspace_project(const std::filesystem::path& root,
                                                               const Json& arguments) {
    const std::string project = string(arguments, "project").value_or(".");
    auto path = zorvel::paths::project_directory_path(root, project);
    if (!path)
        return std::unexpected(path.error().message());
    const auto canonical = zorvel::paths::canonical_root(root);
    if (!canonical)
        return std::unexpected(canonical.error().text());
    std::string name = zorvel::paths::relative_workspace_path(*canonical, *path);
    return WorkspaceProject{std::move(*path), std::move(name)};
}

std::optional<std::string> nul_refusal(const Json& arguments, const std::string& where) {
    if (arguments.is_string()) {
        if (arguments.get_ref<const std::string&>().find('\0') != std::string::npos)
            return "argument " + quoted_outside(where)
                   + " holds a NUL character; text arguments cannot contain NUL";
    } else if (arguments.is_object()) {
        for (const auto& [key, value] : arguments.items()) {
            const std::string inner = where.empty() ? key : where + "." + key;
            if (key.find('\0') != std::string::npos)
                return std::string("an argument name holds a NUL character; text arguments "
                                   "cannot contain NUL");
            if (auto refusal = nul_refusal(value, inner))
                return refusal;
        }
    } else if (arguments.is_array()) {
        for (std::size_t i = 0; i < arguments.size(); ++i)
            if (auto refusal = nul_refusal(arguments[i], where + "[" + std::to_string(i) + "]"))
                return refusal;
    }
    return std::nullopt;
}

std::vector<std::string> event_filter(const Json& arguments, std::string_view name) {
    std::vector<std::string> values;
    const Json* value = member(arguments, name);
    if (value != nullptr && value->is_string()) {
        values.push_back(value->get<std::string>());
    } else if (value != nullptr && value->is_array()) {
        for (const auto& element : *value)
            if (element.is_string())
                values.push_back(element.get<std::string>());
    }
    return zorvel::activity::normalize_event_filter_values(values);
}

} // namespace larkspan::mcp::args
