#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/text.hpp>

#include <limits>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::daemon {

using args::member;
using zorvel::json::Json;

bool clean_daemon_reply(Json& reply, const std::filesystem::path& root) {
    return zorvel::daemon::screen_daemon_reply(reply,
                                               {.root = root, .controls = ReplyControls::drop})
        .has_value();
}

Checked<void> mcp_validate_public_metadata(std::string_view text, std::string_view label) {
    if (zorvel::text::has_control_character(text))
        return std::unexpected(std::string(label) + " contains control characters");
    if (zorvel::daemon::reply_text_looks_secret(text))
        return std::unexpected(std::string(label) + " appears to contain a secret value");
    return {};
}

Checked<std::string> mcp_required_public_metadata(const Json& arguments, std::string_view key) {
    const Json* value = args::member(arguments, key);
    if (value == nullptr || !value->is_string())
        return std::unexpected(args::missing_argument(key));
    const auto trimmed = zorvel::text::trim(value->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::unexpected(args::missing_argument(key));
    if (auto checked = mcp_validate_public_metadata(trimmed, key); !checked)
        return std::unexpected(std::move(checked.error()));
    return std::string(trimmed);
}

bool mcp_safe_identifier(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::int64_t> mcp_optional_i64_field(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> mcp_optional_u64_field(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number_unsigned())
        return std::nullopt;
    return value->get<std::uint64_t>();
}

namespace {

std::string field_message(std::string_view label, std::string_view what, std::string_view key) {
    return "daemon " + std::string(label) + " " + std::string(what) + " `" + std::string(key) + "`";
}

} // namespace

Checked<std::int64_t>
mcp_i64_field(const Json& object, std::string_view key, std::string_view label) {
    if (auto value = mcp_optional_i64_field(object, key))
        return *value;
    return std::unexpected(field_message(label, "did not include integer", key));
}

Checked<std::uint64_t>
mcp_u64_field(const Json& object, std::string_view key, std::string_view label) {
    if (auto value = mcp_optional_u64_field(object, key))
        return *value;
    return std::unexpected(field_message(label, "did not include integer", key));
}

Checked<std::string>
mcp_string_field(const Json& object, std::string_view key, std::string_view label) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::unexpected(field_message(label, "did not include string", key));
    return value->get<std::string>();
}

Checked<std::optional<std::string>>
mcp_optional_string_field(const Json& object, std::string_view key, std::string_view label) {
    const Json* value = member(object, key);
    if (value == nullptr || value->is_null())
        return std::optional<std::string>{};
    if (!value->is_string())
        return std::unexpected(field_message(label, "included non-string", key));
    return std::optional<std::string>(value->get<std::string>());
}

Checked<void>
mcp_assert_false_flag(const Json& object, std::string_view key, std::string_view label) {
    const Json* value = member(object, key);
    if (value != nullptr && value->is_boolean() && value->get<bool>())
        return std::unexpected(
            refusal(label, "reported sensitive disclosure flag `" + std::string(key) + "`"));
    return {};
}

std::string refusal(std::string_view label, std::string_view what) {
    return "daemon " + std::string(label) + " " + std::string(what)
           + "; refusing to return it through MCP";
}

} // namespace larkspan::mcp::daemon
