/*
 * Keeps one user's telemetry settings and launch and crash counts in a JSON file in that user's
 * state folder. A change takes the lock, loads the whole store, alters the copy and writes the
 * whole file back. Loading and saving do not lock by themselves, so code that means to write must
 * take the lock before it loads, or it can overwrite another thread's change. An absent file reads
 * as a default store, while a malformed one is an error that stops the change. The root argument
 * does not choose the file; it has to be an existing folder when saving.
 */
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/machine_key.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include <sys/stat.h>

#include <larkspan/desktop/shell/telemetry_store.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

using detail::optional;
using detail::optional_string;
using detail::read_bool;
using detail::read_signed;
using detail::read_string;
using detail::read_unsigned;
using detail::required;

namespace {

// Compared with the endpoint after outer blanks and trailing slashes are removed, in bytes rather
// than characters.
constexpr std::size_t k_max_endpoint_bytes = 2048;
constexpr std::size_t k_max_service_name_bytes = 64;

// Stops at the first missing or wrongly typed field and returns that error, so a partly filled
// store does not reach the caller. The schema version must be present and fit in 32 bits, but its
// value selects no other layout here.
zorvel::Result<DesktopTelemetryStore> read_store(const Json& object) {
    if (!object.is_object())
        return zorvel::fail(
            ZorvelError::json(invalid_type_text(object, "struct DesktopTelemetryStore")));
    DesktopTelemetryStore store;
    ZORVEL_TRY_ASSIGN(const Json* schema, required(object, "schema_version"));
    ZORVEL_TRY_ASSIGN(const std::uint64_t version,
                      read_unsigned(*schema, std::numeric_limits<std::uint32_t>::max(), "u32"));
    store.schema_version = static_cast<std::uint32_t>(version);
    ZORVEL_TRY_ASSIGN(const Json* enabled, required(object, "enabled"));
    ZORVEL_TRY_ASSIGN(store.enabled, read_bool(*enabled));
    ZORVEL_TRY_ASSIGN(store.endpoint, optional_string(object, "endpoint"));
    ZORVEL_TRY_ASSIGN(const Json* service, required(object, "service_name"));
    ZORVEL_TRY_ASSIGN(store.service_name, read_string(*service));
    constexpr auto k_u64_max = std::numeric_limits<std::uint64_t>::max();
    ZORVEL_TRY_ASSIGN(const Json* launches, required(object, "launch_count"));
    ZORVEL_TRY_ASSIGN(store.launch_count, read_unsigned(*launches, k_u64_max, "u64"));
    ZORVEL_TRY_ASSIGN(const Json* crashes, required(object, "crash_count"));
    ZORVEL_TRY_ASSIGN(store.crash_count, read_unsigned(*crashes, k_u64_max, "u64"));
    // An absent time is normal before the first export and leaves the field at its default.
    if (const Json* at = optional(object, "last_export_at")) {
        ZORVEL_TRY_ASSIGN(store.last_export_at, read_signed(*at));
    }
    ZORVEL_TRY_ASSIGN(store.last_export_status, optional_string(object, "last_export_status"));
    return store;
}

// The stored file: what is unset is left out.
constexpr auto k_store_fields = std::tuple{
    zorvel::fields::constant("schema_version", 1),
    zorvel::fields::field("enabled", &DesktopTelemetryStore::enabled),
    zorvel::fields::field_or_absent("endpoint", &DesktopTelemetryStore::endpoint),
    zorvel::fields::field("service_name", &DesktopTelemetryStore::service_name),
    zorvel::fields::field("launch_count", &DesktopTelemetryStore::launch_count),
    zorvel::fields::field("crash_count", &DesktopTelemetryStore::crash_count),
    zorvel::fields::field_or_absent("last_export_at", &DesktopTelemetryStore::last_export_at),
    zorvel::fields::field_or_absent("last_export_status",
                                    &DesktopTelemetryStore::last_export_status)};

// The keys follow the order of k_store_fields, and schema_version is written as the constant 1
// whatever value was loaded.
OrderedJson store_json(const DesktopTelemetryStore& store) {
    return zorvel::fields::write(store, k_store_fields);
}

// Stays at the maximum instead of wrapping to 0, which would make a running total appear to fall.
std::uint64_t saturating_increment(std::uint64_t n) {
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

bool is_white_space_code_point(std::string_view code_point) {
    return zorvel::text::is_blank(code_point);
}

// True when any code point of the (valid UTF-8) text is Unicode white space.
bool contains_white_space(std::string_view text) {
    // Walks the text one code point at a time. Continuation bytes have the top bits 10, so the
    // inner loop extends the slice over them: the ideographic space E3 80 80 is tested as one
    // three-byte slice. Testing single bytes would miss white space outside ASCII.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        if (is_white_space_code_point(text.substr(i, next - i)))
            return true;
        i = next;
    }
    return false;
}

// Has three results: no value for unset or blank input, the tidied URL, or an error. The caller
// decides whether having no value is acceptable.
zorvel::Result<std::optional<std::string>>
accepted_endpoint(const std::optional<std::string>& raw) {
    if (!raw || zorvel::text::is_blank(*raw))
        return std::optional<std::string>();
    std::string endpoint(zorvel::text::trim(*raw));
    while (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    const bool plain_scheme = endpoint.starts_with("http://") || endpoint.starts_with("https://");
    // An "@" is refused anywhere, which rules out user:password@host but also an "@" in the path.
    // A "#" would turn the "/v1/metrics" that the exporter appends into part of a fragment.
    const bool ok = endpoint.size() >= 7 && plain_scheme
                    && endpoint.find_first_of("@#") == std::string::npos
                    && endpoint.size() <= k_max_endpoint_bytes && !contains_white_space(endpoint);
    if (!ok)
        return zorvel::fail(ZorvelError::invalid_command(
            "telemetry endpoint must be a plain http(s) collector URL without credentials"));
    return std::optional<std::string>(std::move(endpoint));
}

// Expects a name that is already trimmed, since a space is not in the allowed set.
bool valid_service_name(std::string_view name) {
    if (name.empty() || name.size() > k_max_service_name_bytes)
        return false;
    // Explicit ASCII ranges keep the answer independent of the locale; bytes of non-ASCII
    // characters fall outside them and are refused.
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                             || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

// Without a state folder the result is an empty path: loading then finds no file and gives the
// default store, while saving returns an error.
std::filesystem::path desktop_telemetry_store_path() {
    const auto folder = zorvel::machine_key::user_state_folder();
    return folder ? *folder / "desktop-telemetry.json" : std::filesystem::path();
}

zorvel::Result<DesktopTelemetryStore>
load_desktop_telemetry_store(const std::filesystem::path& /*root*/) {
    const auto path = desktop_telemetry_store_path();
    std::error_code ec;
    // The link itself is examined, so a dangling symbolic link does not pass for an absent file.
    // Other failures, such as denied access, also go on to the read and surface there; treating
    // them as absent would let the next save replace real counts with defaults.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
        return DesktopTelemetryStore{};
    ZORVEL_TRY_ASSIGN(const std::string text, zorvel::records::read_record_file(path));
    auto parsed = zorvel::json::parse(text);
    // Bad syntax and a bad field end in the same error. Defaults are not substituted, so the
    // counts stay on disk for someone to repair.
    auto store = parsed ? read_store(*parsed) : zorvel::fail(std::move(parsed).error());
    if (!store)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("desktop telemetry metadata is not valid JSON: {}",
                                redact_error_text(store.error().text()))));
    return store;
}

zorvel::Result<void> save_desktop_telemetry_store(const std::filesystem::path& root,
                                                  const DesktopTelemetryStore& store) {
    // The counts are this user's: nothing is written into the workspace, and a root that
    // went away is not counted.
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        return zorvel::fail(ZorvelError::io("`" + root.string() + "` is not a folder"));
    const auto path = desktop_telemetry_store_path();
    if (path.empty())
        return zorvel::fail(ZorvelError::io("the user has no state folder for desktop telemetry"));
    // Creates the folders above the state folder with ordinary permissions. A failure is not
    // tested here because the mkdir below then fails and reports it.
    std::filesystem::create_directories(path.parent_path().parent_path(), ec);
    // The state folder is made separately so that it is closed to other users from the moment it
    // exists, with no later chmod. One that is already there is accepted with its present mode.
    if (::mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST)
        return zorvel::fail(
            ZorvelError::io(path.parent_path(), std::error_code(errno, std::generic_category())));
    return zorvel::files::write_file_atomic(path, zorvel::json::dump_pretty(store_json(store)));
}

DesktopTelemetryStatusResult desktop_telemetry_status(const DesktopTelemetryStore& store) {
    return DesktopTelemetryStatusResult{
        .enabled = store.enabled,
        .endpoint = store.endpoint,
        .service_name = store.service_name,
        .launch_count = store.launch_count,
        .crash_count = store.crash_count,
        .last_export_at = store.last_export_at,
        .last_export_status = store.last_export_status,
    };
}

// Recursive, so a thread that holds the lock may call a function here that takes it again without
// deadlock. It orders threads of this process, not other processes. Keep the returned object in a
// named variable: a discarded one unlocks at once.
std::unique_lock<std::recursive_mutex> lock_desktop_telemetry_store() {
    static std::recursive_mutex mutex;
    return std::unique_lock<std::recursive_mutex>(mutex);
}

// Does not look at `enabled`: launches are counted while telemetry is off, and a later export
// includes them in the total.
zorvel::Result<void> record_desktop_launch_for_root(const std::filesystem::path& root) {
    const auto lock = lock_desktop_telemetry_store();
    ZORVEL_TRY_ASSIGN(DesktopTelemetryStore store, load_desktop_telemetry_store(root));
    store.launch_count = saturating_increment(store.launch_count);
    return save_desktop_telemetry_store(root, store);
}

// The component name is checked against the known list and then dropped; crashes of all components
// share one total. The new total is returned once it has been saved, and an unknown name fails
// before the lock is taken.
zorvel::Result<std::uint64_t> record_desktop_crash_for_root(const std::filesystem::path& root,
                                                            std::string_view component) {
    bool known = false;
    std::string listed;
    // Runs through the whole list even after a match, because the same pass builds the "a, b, c"
    // text for the error message.
    for (const std::string_view name : k_crash_components) {
        known = known || name == component;
        listed += listed.empty() ? "" : ", ";
        listed += name;
    }
    if (!known)
        return zorvel::fail(
            ZorvelError::invalid_command("crash component must be one of: " + listed));
    const auto lock = lock_desktop_telemetry_store();
    ZORVEL_TRY_ASSIGN(DesktopTelemetryStore store, load_desktop_telemetry_store(root));
    store.crash_count = saturating_increment(store.crash_count);
    ZORVEL_TRY(save_desktop_telemetry_store(root, store));
    return store.crash_count;
}

zorvel::Result<DesktopTelemetryStatusResult>
get_desktop_telemetry_for_root(const std::filesystem::path& root) {
    // Reads without the lock because nothing is written back from this copy.
    ZORVEL_TRY_ASSIGN(const DesktopTelemetryStore store, load_desktop_telemetry_store(root));
    return desktop_telemetry_status(store);
}

// Treats the two optional inputs differently: a missing or blank endpoint clears the stored one,
// while a missing or blank service name keeps it. Counts and the last export result carry over
// from the loaded store. Validation errors return before the save, so the file stays as it was.
zorvel::Result<DesktopTelemetryStatusResult>
set_desktop_telemetry_settings_for_root(const std::filesystem::path& root,
                                        const DesktopTelemetrySettingsInput& input) {
    const auto lock = lock_desktop_telemetry_store();
    ZORVEL_TRY_ASSIGN(DesktopTelemetryStore store, load_desktop_telemetry_store(root));
    ZORVEL_TRY_ASSIGN(std::optional<std::string> endpoint, accepted_endpoint(input.endpoint));
    // Turning telemetry off without an endpoint is allowed; the stored endpoint is then removed,
    // and enabling again needs a new one.
    if (!endpoint && input.enabled)
        return zorvel::fail(
            ZorvelError::invalid_command("enabling telemetry requires a collector endpoint"));
    if (input.service_name && !zorvel::text::is_blank(*input.service_name)) {
        const std::string name(zorvel::text::trim(*input.service_name));
        if (!valid_service_name(name))
            return zorvel::fail(ZorvelError::invalid_command(
                "telemetry service name must be 1-64 chars of [A-Za-z0-9._-]"));
        store.service_name = name;
    }
    store.enabled = input.enabled;
    store.endpoint = std::move(endpoint);
    ZORVEL_TRY(save_desktop_telemetry_store(root, store));
    return desktop_telemetry_status(store);
}

std::expected<DesktopTelemetrySettingsInput, std::string>
decode_desktop_telemetry_settings_input(const Json& value) {
    // The lambda gives the TRY macros a function returning zorvel::Result to leave from; the outer
    // function returns plain error text instead.
    const auto decoded = [&value]() -> zorvel::Result<DesktopTelemetrySettingsInput> {
        // The array form may leave off the two optional trailing fields.
        static constexpr std::array<std::string_view, 3> k_fields = {
            "enabled", "endpoint", "service_name"};
        ZORVEL_TRY_ASSIGN(
            const auto record,
            detail::InputRecord::open(value, "DesktopTelemetrySettingsInput", k_fields, 1));
        DesktopTelemetrySettingsInput input;
        ZORVEL_TRY_ASSIGN(input.enabled, record.required_bool("enabled"));
        ZORVEL_TRY_ASSIGN(input.endpoint, record.optional_string("endpoint"));
        ZORVEL_TRY_ASSIGN(input.service_name, record.optional_string("service_name"));
        return input;
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

// The constant crash_messages_recorded holds because recording a crash stores nothing but a count;
// keeping any crash text would make it untrue.
OrderedJson to_json(const DesktopTelemetryStatusResult& status) {
    using S = DesktopTelemetryStatusResult;
    // A crash is counted, its message never kept.
    static constexpr auto k_fields =
        std::tuple{zorvel::fields::field("enabled", &S::enabled),
                   zorvel::fields::field_or_absent("endpoint", &S::endpoint),
                   zorvel::fields::field("service_name", &S::service_name),
                   zorvel::fields::field("launch_count", &S::launch_count),
                   zorvel::fields::field("crash_count", &S::crash_count),
                   zorvel::fields::field_or_absent("last_export_at", &S::last_export_at),
                   zorvel::fields::field_or_absent("last_export_status", &S::last_export_status),
                   zorvel::fields::constant("crash_messages_recorded", false),
                   zorvel::fields::nothing_returned()};
    return zorvel::fields::write(status, k_fields);
}

} // namespace larkspan::desktop
