#include <zorvel/state/validators.hpp>
#include <zorvel/support/path_screen.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::daemon {

using args::member;
using zorvel::json::Json;

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Reply member names that carry what no reply may hand on, and the flags by which a reply
// says it did; one list for every daemon-backed tool.
constexpr std::array<std::string_view, 27> k_sensitive_reply_keys{
    "body",
    "token",
    "bearer",
    "secret",
    "endpoint",
    "token_env",
    "upload_id",
    "ciphertext",
    "token_path",
    "credentials",
    "token_value",
    "access_token",
    "daemon_token",
    "object_bytes",
    "raw_response",
    "secret_value",
    "authorization",
    "file_contents",
    "presigned_url",
    "cloud_endpoint",
    "presigned_urls",
    "daemon_endpoint",
    "raw_cloud_error",
    "daemon_token_env",
    "required_headers",
    "provider_upload_id",
    "provider_credentials"};

constexpr std::array<std::string_view, 62> k_disclosure_flags{
    "error_returned",
    "remote_returned",
    "result_returned",
    "target_returned",
    "message_returned",
    "capability_issued",
    "endpoint_returned",
    "env_keys_returned",
    "issues_capability",
    "token_env_returned",
    "ciphertext_returned",
    "metadata_unredacted",
    "runs_local_commands",
    "token_path_returned",
    "cli_command_returned",
    "daemon_path_returned",
    "local_paths_returned",
    "reason_text_returned",
    "token_value_returned",
    "command_args_returned",
    "project_path_returned",
    "project_rows_returned",
    "raw_response_returned",
    "token_values_returned",
    "command_label_returned",
    "env_lease_ids_returned",
    "file_contents_accepted",
    "file_contents_returned",
    "presigned_url_returned",
    "raw_upload_id_returned",
    "response_body_returned",
    "secret_values_accepted",
    "secret_values_returned",
    "command_output_returned",
    "presigned_urls_returned",
    "repair_actions_returned",
    "progress_detail_returned",
    "raw_cloud_error_returned",
    "response_bodies_returned",
    "capability_token_returned",
    "required_headers_returned",
    "bearer_capability_returned",
    "execution_results_returned",
    "apply_command_args_returned",
    "cloud_command_args_accepted",
    "provider_upload_id_returned",
    "apply_file_contents_returned",
    "apply_secret_values_returned",
    "cloud_file_contents_accepted",
    "cloud_secret_values_accepted",
    "provider_upload_ids_returned",
    "apply_command_output_returned",
    "cloud_command_output_accepted",
    "decision_reason_text_returned",
    "provider_credentials_returned",
    "provider_request_uri_returned",
    "raw_execution_results_returned",
    "required_header_values_returned",
    "apply_replay_file_contents_returned",
    "apply_replay_secret_values_returned",
    "cloud_result_env_lease_ids_returned",
    "cloud_raw_execution_results_accepted"};

bool is_control_at(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f)
        return true;
    return byte == 0xc2 && i + 1 < text.size()
           && static_cast<unsigned char>(text[i + 1]) >= 0x80
           && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_to(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Walks the reply once; false as soon as its texts together pass the whole-reply bound.
// Each value costs at least the two bytes its shortest JSON form takes.
bool clean_value(Json& value,
                 const std::filesystem::path& root,
                 ReplyControls controls,
                 std::size_t& budget) {
    const auto spend = [&budget](std::size_t bytes) {
        if (bytes > budget)
            return false;
        budget -= bytes;
        return true;
    };
    if (value.is_string()) {
        value = clean_reply_text(value.get_ref<const std::string&>(), root, controls);
        return spend(value.get_ref<const std::string&>().size() + 2);
    }
    if (value.is_array()) {
        for (auto& item : value)
            if (!clean_value(item, root, controls, budget))
                return false;
        return spend(2);
    }
    if (value.is_object()) {
        Json cleaned = Json::object();
        for (auto& item : value.items()) {
            if (!clean_value(item.value(), root, controls, budget))
                return false;
            std::string key = clean_reply_text(item.key(), root, controls);
            if (!spend(key.size() + 2))
                return false;
            cleaned[std::move(key)] = std::move(item.value());
        }
        value = std::move(cleaned);
        return spend(2);
    }
    return spend(2);
}

} // namespace

std::string clean_reply_text(std::string_view text,
                             const std::filesystem::path& root,
                             ReplyControls controls) {
    const std::string_view bounded = cut_to(text, k_max_reply_text_bytes);
    std::string kept;
    kept.reserve(bounded.size());
    bool parted = false;
    for (std::size_t i = 0; i < bounded.size(); ++i) {
        if (controls == ReplyControls::drop && is_control_at(bounded, i)) {
            if (static_cast<unsigned char>(bounded[i]) == 0xc2)
                ++i;
            parted = true;
            continue;
        }
        // A line break or tab between two words still parts them.
        if (parted && !kept.empty() && kept.back() != ' ' && bounded[i] != ' ')
            kept += ' ';
        parted = false;
        kept += bounded[i];
    }
    std::string root_text = root.lexically_normal().string();
    while (root_text.size() > 1 && root_text.back() == '/')
        root_text.pop_back();
    return zorvel::text::screen_local_paths(kept,
                                            {.roots = {std::move(root_text)},
                                             .relative_to_root = false,
                                             .existing_top_folders_only = true});
}

bool clean_daemon_reply(Json& reply, const std::filesystem::path& root, ReplyControls controls) {
    std::size_t budget = k_max_screened_reply_bytes;
    return clean_value(reply, root, controls, budget);
}

bool is_sensitive_reply_key(std::string_view folded_key) {
    return std::find(k_sensitive_reply_keys.begin(), k_sensitive_reply_keys.end(), folded_key)
           != k_sensitive_reply_keys.end();
}

bool is_disclosure_flag(std::string_view folded_key) {
    return std::find(k_disclosure_flags.begin(), k_disclosure_flags.end(), folded_key)
           != k_disclosure_flags.end();
}

bool mcp_text_contains_secret_value(std::string_view text) {
    return !text.empty() && zorvel::secrets::looks_like_secret_any_case(text);
}

bool mcp_cloud_event_sensitive_text(std::string_view text) {
    if (mcp_text_contains_secret_value(text))
        return true;
    const std::string folded = zorvel::text::ascii_lower(text);
    return contains(folded, "authorization: bearer") || folded.starts_with("bearer ")
           || contains(folded, "x-amz-signature") || contains(folded, "x-goog-signature");
}

Checked<void> mcp_validate_public_metadata(std::string_view text, std::string_view label) {
    if (zorvel::state::has_control_character(text))
        return std::unexpected(std::string(label) + " contains control characters");
    if (mcp_text_contains_secret_value(text))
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
