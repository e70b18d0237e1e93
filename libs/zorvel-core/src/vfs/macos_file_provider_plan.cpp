/*
 * Works out the identifiers, name and storage path a macOS File Provider domain would have for a
 * workspace or one path in it, and writes that plan as JSON. The placeholder plan is made first,
 * because its path is the scope from which values the caller left out are derived. Values the
 * caller gives go through the validators, and the first refusal ends the planning with an error.
 * The JSON writer reads the finished plan through one table of fields, some constant and some
 * computed while writing.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/macos_file_provider_plan.hpp>

#include <algorithm>
#include <array>

namespace zorvel::vfs {

namespace {

constexpr std::string_view k_domain_prefix = "zorvel.larkspan";
constexpr std::string_view k_default_bundle = "dev.zorvel.larkspan.fileprovider";

// Callers give only the rest of the sentence, starting with the field's name, so every refusal
// reads alike.
ZorvelError refuse_macos(std::string text) {
    return ZorvelError::invalid_command("macOS File Provider " + std::move(text));
}

// Markers are sought in a lowercased copy, so "Token=abc" is caught by "token=". What matches none
// of them still goes to the general secret check.
bool looks_like_macos_file_provider_secret(std::string_view value) {
    const auto lower = text::ascii_lower(value);
    for (const std::string_view marker :
         {"secret=", "token=", "password=", "access_key=", "private_key"})
        if (lower.find(marker) != std::string::npos)
            return true;
    return secrets::looks_like_secret(value);
}

Result<std::string>
validate_label(std::string_view field, std::string_view value, std::size_t max) {
    // Trimming comes first, so text of only whitespace counts as missing and the limit applies to
    // what is returned. The limit is in bytes: a two-byte UTF-8 character uses up two.
    const std::string trimmed(text::trim(value));
    const std::string name(field);
    if (trimmed.empty())
        return fail(refuse_macos(name + " is required"));
    if (trimmed.size() > max)
        return fail(refuse_macos(name + " must be at most " + std::to_string(max) + " bytes"));
    if (text::has_control_character(trimmed))
        return fail(refuse_macos(name + " must not contain control characters"));
    // The message names the field but not the value, so a suspected secret is not repeated in the
    // error.
    if (looks_like_macos_file_provider_secret(trimmed))
        return fail(refuse_macos(name + " appears to contain secret material"));
    return trimmed;
}

Result<std::string> validate_domain_identifier(std::string_view value) {
    ZORVEL_TRY_ASSIGN(auto out, validate_label("domain_identifier", value, 255));
    if (out.find_first_of("/\\:") != std::string::npos)
        return fail(refuse_macos("domain_identifier must not contain slash, backslash, or colon"));
    return out;
}

Result<std::string> validate_bundle_identifier(std::string_view value) {
    ZORVEL_TRY_ASSIGN(auto out, validate_label("extension_bundle_identifier", value, 255));
    // Plain ASCII ranges keep the answer independent of the locale.
    const bool chars = std::all_of(out.begin(), out.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '-' || c == '.';
    });
    // front() and back() need a non-empty string, which validate_label has ensured. "dev.app"
    // passes; "app" fails for want of a dot, and "dev..app" for its empty part.
    if (!chars || out.front() == '.' || out.back() == '.' || out.find("..") != std::string::npos
        || out.find('.') == std::string::npos)
        return fail(
            refuse_macos("extension_bundle_identifier must be a reverse-DNS bundle identifier"));
    return out;
}

Result<std::string> validate_relative_path(std::string_view field, std::string_view value) {
    ZORVEL_TRY_ASSIGN(auto out, validate_label(field, value, 512));
    // Must come before the checks below: they know only '/', so "a\..\b" has to become "a/../b"
    // for its ".." to be seen.
    std::replace(out.begin(), out.end(), '\\', '/');
    // The colon test also refuses drive forms such as "C:/x", which do not begin with a slash.
    if (out.front() == '/' || out.find(':') != std::string::npos)
        return fail(refuse_macos(std::string(field) + " must be a relative document-storage path"));
    // For "a/b" the first pass takes "a" and moves start to 2, the second takes "b" and stops. For
    // "a/" start becomes 2, the string's size, where substr gives an empty segment, so a trailing
    // slash is refused.
    std::size_t start = 0;
    for (;;) {
        const auto end = out.find('/', start);
        const auto segment =
            out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return fail(
                refuse_macos(std::string(field) + " must not contain empty or traversal segments"));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace

// Keeps ASCII letters, lowercased, and digits; runs of anything else become a single dot, and dots
// at the ends are cut. "Docs/My Files" gives "docs.my.files".
std::string safe_reverse_dns_suffix(std::string_view value) {
    std::string out;
    for (const char ch : value) {
        if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z'))
            out += ch;
        else if (ch >= 'A' && ch <= 'Z')
            out += static_cast<char>(ch - 'A' + 'a');
        else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
            out += '.'; // one dot per character, continuation bytes included in it
    }
    std::string squeezed;
    for (const char ch : out)
        if (ch != '.' || squeezed.empty() || squeezed.back() != '.')
            squeezed += ch;
    // Text without an ASCII letter or digit leaves no suffix, and the caller then puts a fixed
    // word in its place.
    const auto first = squeezed.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    return squeezed.substr(first, squeezed.find_last_not_of('.') - first + 1);
}

Result<MacosFileProviderDomainPlan>
plan_macos_file_provider_domain(const std::filesystem::path& root,
                                std::string_view path,
                                const MacosFileProviderDomainPlanOptions& options) {
    MacosFileProviderDomainPlan out{
        .preflight = preflight_native_adapter(NativeAdapterKind::MacosFileProvider)};
    ZORVEL_TRY_ASSIGN(
        out.placeholder_plan,
        plan_native_placeholders(root, path, options.limit, NativeAdapterKind::MacosFileProvider));
    // A reference into out, so the placeholder plan must stay unchanged until the scope has been
    // copied into out.path at the end.
    const auto& scope = out.placeholder_plan.path;
    const bool whole = scope == "." || text::is_blank(scope);
    if (options.domain_identifier) {
        ZORVEL_TRY_ASSIGN(out.domain_identifier,
                          validate_domain_identifier(*options.domain_identifier));
    } else {
        // Scope "docs/api" gives "zorvel.larkspan.docs.api"; the whole workspace gives
        // "zorvel.larkspan.workspace".
        const auto suffix =
            safe_reverse_dns_suffix(whole ? std::string_view() : std::string_view(scope));
        out.domain_identifier = std::string(k_domain_prefix) + "."
                                + (suffix.empty() ? std::string("workspace") : suffix);
    }
    std::string display;
    // A blank display name counts as not given, whereas a blank domain identifier is refused by
    // its validator.
    if (options.display_name && !text::is_blank(*options.display_name)) {
        display = std::string(text::trim(*options.display_name));
    } else if (whole) {
        display = "Larkspan";
    } else {
        std::string spaced = scope;
        std::replace(spaced.begin(), spaced.end(), '/', ' ');
        std::replace(spaced.begin(), spaced.end(), '\\', ' ');
        display = "Larkspan " + spaced;
        // "Larkspan " takes 9 bytes, so a scope of up to 119 bytes fits. A longer one gets the
        // fixed name, as the check below would otherwise refuse the whole plan for a name the
        // caller never chose.
        if (display.size() > 128)
            display = "Larkspan Workspace";
    }
    // Derived names are checked too, so a scope with a control character or a secret marker fails
    // here unless the caller gave another display name.
    ZORVEL_TRY_ASSIGN(out.display_name, validate_label("display_name", display, 128));
    if (options.extension_bundle_identifier) {
        ZORVEL_TRY_ASSIGN(out.extension_bundle_identifier,
                          validate_bundle_identifier(*options.extension_bundle_identifier));
    } else {
        out.extension_bundle_identifier = std::string(k_default_bundle);
    }
    if (options.document_storage_path) {
        ZORVEL_TRY_ASSIGN(
            out.document_storage_path,
            validate_relative_path("document_storage_path", *options.document_storage_path));
    } else if (whole) {
        out.document_storage_path = "Larkspan";
    } else {
        // Scope "docs/api" is stored under "Larkspan/docs/api".
        std::string slashed = scope;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        out.document_storage_path = "Larkspan/" + slashed;
    }
    out.root = display_path(root);
    out.path = scope;
    return out;
}

namespace {

// Registration stays unavailable until the extension exists; the plan only counts.
constexpr auto k_macos_file_provider_domain_plan_fields = std::tuple{
    fields::field("root", &MacosFileProviderDomainPlan::root),
    fields::field("path", &MacosFileProviderDomainPlan::path),
    fields::constant("adapter", "macos_file_provider"),
    fields::field("domain_identifier", &MacosFileProviderDomainPlan::domain_identifier),
    fields::field("display_name", &MacosFileProviderDomainPlan::display_name),
    fields::field("extension_bundle_identifier",
                  &MacosFileProviderDomainPlan::extension_bundle_identifier),
    fields::field("document_storage_path", &MacosFileProviderDomainPlan::document_storage_path),
    fields::field("preflight", &MacosFileProviderDomainPlan::preflight),
    fields::field("placeholder_plan", &MacosFileProviderDomainPlan::placeholder_plan),
    fields::computed("placeholder_count",
                     [](const MacosFileProviderDomainPlan& plan) {
                         // Files and directories together: 5 planned files and 2 directory
                         // operations give 7.
                         return plan.placeholder_plan.planned_file_count
                                + plan.placeholder_plan.directory_operation_count;
                     }),
    fields::computed("directory_placeholder_count",
                     [](const MacosFileProviderDomainPlan& plan) {
                         return plan.placeholder_plan.directory_operation_count;
                     }),
    fields::computed("file_placeholder_count",
                     [](const MacosFileProviderDomainPlan& plan) {
                         return plan.placeholder_plan.planned_file_count;
                     }),
    fields::constant("replicated_extension_required", true),
    fields::constant("domain_registration_available", false),
    fields::constant("ready_to_register", false),
    fields::constant("materialization_supported", true),
    fields::constant("enumeration_supported", true),
    fields::constant("mutates_filesystem", false),
    fields::constant("native_api_called", false),
    fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const MacosFileProviderDomainPlan& plan) {
    return fields::write(plan, k_macos_file_provider_domain_plan_fields);
}

} // namespace zorvel::vfs
