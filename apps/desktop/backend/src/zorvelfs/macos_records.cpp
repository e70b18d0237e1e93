/*
 * Turns the daemon's JSON replies about macOS File Provider into typed records, and checks the
 * text that goes with them. Each reader pairs JSON keys with members in a static table and hands
 * it to read_record; nested records and lists have small readers of their own. The readers only
 * fill in the disclosure flags, and it is the commands that act on them. The text checks return a
 * cleaned copy or a failure: the sanitisers judge daemon text and fail with refuse_reply, while
 * the identifier validator judges user input and fails with refuse.
 */
#include "macos_records.hpp"

#include "daemon_call.hpp"
#include "record_table.hpp"

#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::zorvelfs::detail {

using larkspan::desktop::detail::format_text;

namespace {

// Uses the general disclosure reader, passing its own record name.
Result<DaemonNativeOperationDraftResponse> read_placeholder_operation(const Json& value) {
    return read_native_disclosure(value, "DaemonNativePlaceholderOperationDisclosure");
}

// Keeps just the operations and the two flags, which is all the plan check needs from this part of
// the reply.
Result<DaemonNativePlaceholderPlanDisclosure> read_placeholder_plan(const Json& value) {
    using R = DaemonNativePlaceholderPlanDisclosure;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({def_list<read_placeholder_operation, &R::operations>("operations"),
                                 req<&R::file_contents_returned>("file_contents_returned"),
                                 req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonNativePlaceholderPlanDisclosure", k_fields);
}

// The two disclosure flags are read with def, while the displayed members use req. The list
// command tests both flags before it shows a row.
Result<DaemonMacosFileProviderServeRowResponse> read_serve_row(const Json& value) {
    using R = DaemonMacosFileProviderServeRowResponse;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::id>("id"),
                                 req<&R::domain_identifier>("domain_identifier"),
                                 req<&R::scope>("scope"),
                                 req<&R::source_label>("source_label"),
                                 req<&R::provider_backed>("provider_backed"),
                                 req<&R::fetch_count>("fetch_count"),
                                 req<&R::bytes_served>("bytes_served"),
                                 req<&R::failure_count>("failure_count"),
                                 def<&R::file_contents_returned>("file_contents_returned"),
                                 def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonMacosFileProviderServeRowResponse", k_fields);
}

} // namespace

// Here the disclosure flags and the two side-effect flags are read with req like the rest, unlike
// in the serve records. The preflight and placeholder plan go through their own readers.
Result<DaemonMacosFileProviderPlanResponse> read_macos_plan(const Json& value) {
    using R = DaemonMacosFileProviderPlanResponse;
    static constexpr auto k_fields = std::to_array<Field<R>>(
        {req<&R::path>("path"),
         req<&R::domain_identifier>("domain_identifier"),
         req<&R::display_name>("display_name"),
         req<&R::extension_bundle_identifier>("extension_bundle_identifier"),
         req<&R::document_storage_path>("document_storage_path"),
         req_record<read_preflight_brief, &R::preflight>("preflight"),
         req_record<read_placeholder_plan, &R::placeholder_plan>("placeholder_plan"),
         req<&R::placeholder_count>("placeholder_count"),
         req<&R::directory_placeholder_count>("directory_placeholder_count"),
         req<&R::file_placeholder_count>("file_placeholder_count"),
         req<&R::replicated_extension_required>("replicated_extension_required"),
         req<&R::domain_registration_available>("domain_registration_available"),
         req<&R::ready_to_register>("ready_to_register"),
         req<&R::materialization_supported>("materialization_supported"),
         req<&R::enumeration_supported>("enumeration_supported"),
         req<&R::mutates_filesystem>("mutates_filesystem"),
         req<&R::native_api_called>("native_api_called"),
         req<&R::file_contents_returned>("file_contents_returned"),
         req<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonMacosFileProviderPlanResponse", k_fields);
}

// Only serve_id is read with opt, because a dry run creates no serve and the connect command
// refuses a dry run that carries an id.
Result<DaemonMacosFileProviderServeCreateResponse> read_macos_serve_create(const Json& value) {
    using R = DaemonMacosFileProviderServeCreateResponse;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::domain_identifier>("domain_identifier"),
                                 req<&R::scope>("scope"),
                                 req<&R::dry_run>("dry_run"),
                                 req<&R::confirm>("confirm"),
                                 req<&R::provider_backed>("provider_backed"),
                                 req<&R::source_label>("source_label"),
                                 req<&R::manifest_entry_count>("manifest_entry_count"),
                                 req<&R::scope_entry_count>("scope_entry_count"),
                                 req<&R::ready_to_serve>("ready_to_serve"),
                                 req<&R::connected>("connected"),
                                 opt<&R::serve_id>("serve_id"),
                                 def<&R::file_contents_returned>("file_contents_returned"),
                                 def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonMacosFileProviderServeCreateResponse", k_fields);
}

// Expects a bare list, with each element read by read_serve_row.
Result<std::vector<DaemonMacosFileProviderServeRowResponse>>
read_macos_serve_rows(const Json& value) {
    return RecordView::list_of<DaemonMacosFileProviderServeRowResponse>(value, read_serve_row);
}

Result<DaemonMacosFileProviderServeDisconnectResponse>
read_macos_serve_disconnect(const Json& value) {
    using R = DaemonMacosFileProviderServeDisconnectResponse;
    static constexpr auto k_fields =
        std::to_array<Field<R>>({req<&R::id>("id"),
                                 req<&R::domain_identifier>("domain_identifier"),
                                 req<&R::disconnected>("disconnected"),
                                 req<&R::fetch_count>("fetch_count"),
                                 req<&R::bytes_served>("bytes_served"),
                                 req<&R::failure_count>("failure_count"),
                                 def<&R::file_contents_returned>("file_contents_returned"),
                                 def<&R::secret_values_returned>("secret_values_returned")});
    return read_record<R>(value, "DaemonMacosFileProviderServeDisconnectResponse", k_fields);
}

// Trims before measuring, so outer spaces don't count: 128 bytes of text with two trailing spaces
// passes a limit of 128. The limit is in bytes, so a non-ASCII letter in UTF-8 uses more than one.
// A returned text is never empty, which the two functions below rely on.
Result<std::string> sanitize_macos_file_provider_required_label(std::string_view value,
                                                                std::string_view label,
                                                                std::size_t max_bytes) {
    const std::string text(zorvel::text::trim(value));
    if (text.empty() || text.size() > max_bytes || zorvel::text::has_control_character(text))
        return zorvel::fail(refuse_reply(
            format_text("macOS File Provider {} was not safe to display in desktop", label)));
    // The message names the label only, so the suspect text itself is not repeated in the error.
    if (desktop_text_contains_secret_value(text))
        return zorvel::fail(refuse_reply(
            format_text("macOS File Provider {} appears to contain a secret value", label)));
    return text;
}

Result<std::string> sanitize_macos_file_provider_bundle_identifier(std::string_view value) {
    ZORVEL_TRY_ASSIGN(std::string text,
                      sanitize_macos_file_provider_required_label(value, "extension bundle", 255));
    // front() and back() need a non-empty text, which the label check above ensures. At least one
    // inner dot is required: "com.example.app" passes, while "example", ".example.app" and
    // "com..app" fail.
    bool ok = text.front() != '.' && text.back() != '.' && text.find("..") == std::string::npos
              && text.find('.') != std::string::npos;
    for (const char c : text)
        ok = ok
             && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                 || c == '-' || c == '.');
    if (!ok)
        return zorvel::fail(refuse_reply(
            "macOS File Provider extension bundle was not safe to display in desktop"));
    return text;
}

// Accepts only a relative path and returns it with forward slashes, whichever kind the daemon
// sent.
Result<std::string> sanitize_macos_file_provider_document_storage_path(std::string_view value) {
    ZORVEL_TRY_ASSIGN(std::string text,
                      sanitize_macos_file_provider_required_label(value, "document storage", 512));
    // Must run before the tests below, which look only for forward slashes. A text such as
    // "\share\docs" becomes "/share/docs" and is then refused as absolute.
    for (char& c : text)
        if (c == '\\')
            c = '/';
    // The colon test also catches drive paths such as "C:/data", which don't start with a slash.
    if (text.front() == '/' || text.find(':') != std::string::npos)
        return zorvel::fail(refuse_reply(
            "macOS File Provider document storage was not safe to display in desktop"));
    // Walks the path piece by piece. For "docs/../x" the first piece is "docs", start moves to 5,
    // and the next piece ".." is refused. A trailing slash leaves an empty last piece, so "docs/"
    // is refused too.
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('/', start);
        const std::string_view piece = std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return zorvel::fail(refuse_reply(
                "macOS File Provider document storage contained unsafe path segments"));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return text;
}

// Stricter than the label check for daemon replies: at most 128 bytes, and only ASCII letters,
// digits and three marks. Slashes, inner spaces and accented letters all fail, while outer
// whitespace is trimmed off first. Callers must use the returned text, not their own input.
Result<std::string> validate_macos_file_provider_domain_identifier_input(std::string_view value) {
    const std::string text(zorvel::text::trim(value));
    if (text.empty() || text.size() > 128)
        return zorvel::fail(
            refuse("macOS File Provider domain identifier must be 1-128 characters"));
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
              || c == '-' || c == '_'))
            return zorvel::fail(
                refuse("macOS File Provider domain identifier may only use letters, "
                       "digits, dots, dashes, and underscores"));
    return text;
}

} // namespace larkspan::desktop::zorvelfs::detail
