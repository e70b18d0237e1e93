/*
 * Keeps saved cloud access profiles in two places: a JSON file under the root holds the metadata,
 * and the desktop keychain holds the token under the profile id. A change loads the whole store,
 * edits it in memory and writes the whole file back. Where a token is stored, the keychain comes
 * first and the file second, so a keychain refusal leaves the file as it was. The health check
 * reads both places and compares them, and replies carry the token's prefix and kind but not the
 * token.
 */
#include <zorvel/records/record_file.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/hosted/access_profiles.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/hosted/record_schema.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::cloud {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace fields = zorvel::fields;

namespace {

std::unexpected<ZorvelError> access_profiles_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// The schema is built on first use and then shared. It has to agree with k_access_profile_fields,
// which writes the same records: org_id may be null there, while expires_at is left out when it
// has no value.
const schema::Schema& profile_schema() {
    using schema::Kind;
    using schema::Presence;
    static const schema::Schema k_schema{"DesktopCloudAccessProfile",
                                         {{"profile_id", Kind::string},
                                          {"label", Kind::string},
                                          {"endpoint", Kind::string},
                                          {"org_id", Kind::string, Presence::optional_null},
                                          {"token_prefix", Kind::string},
                                          {"token_kind", Kind::string},
                                          {"expires_at", Kind::i64, Presence::optional_omit},
                                          {"created_at", Kind::i64},
                                          {"updated_at", Kind::i64}}};
    return k_schema;
}

// Expects a record that schema::read has already accepted, so the required members are read
// without a test. The two optional ones are asked for with has first and stay empty otherwise.
DesktopCloudAccessProfile profile_from(const OrderedJson& record) {
    DesktopCloudAccessProfile p;
    p.profile_id = schema::text(record, "profile_id");
    p.label = schema::text(record, "label");
    p.endpoint = schema::text(record, "endpoint");
    if (schema::has(record, "org_id"))
        p.org_id = schema::text(record, "org_id");
    p.token_prefix = schema::text(record, "token_prefix");
    p.token_kind = schema::text(record, "token_kind");
    if (schema::has(record, "expires_at"))
        p.expires_at = schema::i64(record, "expires_at");
    p.created_at = schema::i64(record, "created_at");
    p.updated_at = schema::i64(record, "updated_at");
    return p;
}

// Checks the outer shape by hand and each profile through the schema. The first bad profile fails
// the whole parse, so a caller gets the full list or an error, not a partial list.
zorvel::Result<DesktopCloudAccessProfileStore> parse_store(std::string_view text) {
    ZORVEL_TRY_ASSIGN(const Json parsed, zorvel::json::parse(text));
    if (!parsed.is_object())
        return zorvel::fail(
            ZorvelError::json(invalid_type_text(parsed, "struct DesktopCloudAccessProfileStore")));
    ZORVEL_TRY_ASSIGN(const Json* version, detail::required(parsed, "schema_version"));
    // The limit is the largest 32-bit value, which is what makes the narrowing cast below
    // lossless.
    ZORVEL_TRY_ASSIGN(const std::uint64_t schema_version,
                      detail::read_unsigned(*version, 0xFFFFFFFFu, "u32"));
    ZORVEL_TRY_ASSIGN(const Json* profiles, detail::required(parsed, "profiles"));
    if (!profiles->is_array())
        return zorvel::fail(ZorvelError::json(invalid_type_text(*profiles, "a sequence")));
    DesktopCloudAccessProfileStore store;
    store.schema_version = static_cast<std::uint32_t>(schema_version);
    for (const Json& item : *profiles) {
        ZORVEL_TRY_ASSIGN(const OrderedJson record, schema::read(item, profile_schema()));
        store.profiles.push_back(profile_from(record));
    }
    return store;
}

// A system clock set before 1970 gives a negative count, which becomes 0.
std::int64_t now_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return n < 0 ? 0 : static_cast<std::int64_t>(n);
}

// Hashes endpoint, org, token prefix and the current time into an id of 24 characters: "cap_" and
// 20 hex digits. The zero bytes keep the parts apart, so "ab" with "c" does not hash like "a" with
// "bc". An absent org hashes like an empty one. Because of the time, the same inputs give a new id
// at another moment, so a profile has to be found by its members and not by computing its id
// again.
std::string new_profile_id(const std::string& endpoint,
                           const std::optional<std::string>& org_id,
                           const std::string& token_prefix) {
    std::string bytes = endpoint;
    bytes.push_back('\0');
    if (org_id)
        bytes += *org_id;
    bytes.push_back('\0');
    bytes += token_prefix;
    bytes.push_back('\0');
    bytes += std::to_string(now_nanos());
    return "cap_" + zorvel::sha256_hex(bytes).substr(0, 20);
}

// An expiry equal to the current second is refused too. This matches the later checks, which treat
// a profile as expired from that second on.
zorvel::Result<void> require_future_expiry(std::int64_t expires_at) {
    if (expires_at <= zorvel::clock::unix_timestamp())
        return access_profiles_refuse("access profile expiry must be a future unix timestamp");
    return {};
}

// No reply about a profile carries its token, a hash of it, or where it is kept.
constexpr auto k_access_profile_disclosure_flags =
    std::tuple{larkspan::desktop::detail::k_hosted_token_flags,
               fields::constant("file_contents_returned", false),
               fields::constant("secret_values_returned", false)};

using AccessProfile = DesktopCloudAccessProfile;
// Used for the stored file as well as for replies, so a member added or renamed here changes both,
// and profile_schema must follow or saved files no longer read back.
constexpr auto k_access_profile_fields =
    std::tuple{fields::field("profile_id", &AccessProfile::profile_id),
               fields::field("label", &AccessProfile::label),
               fields::field("endpoint", &AccessProfile::endpoint),
               fields::field("org_id", &AccessProfile::org_id),
               fields::field("token_prefix", &AccessProfile::token_prefix),
               fields::field("token_kind", &AccessProfile::token_kind),
               fields::field_or_absent("expires_at", &AccessProfile::expires_at),
               fields::field("created_at", &AccessProfile::created_at),
               fields::field("updated_at", &AccessProfile::updated_at)};

// The stored file: written by this list, read back through the profile schema's screen.
using AccessProfileStore = DesktopCloudAccessProfileStore;
constexpr auto k_access_profile_store_fields =
    std::tuple{fields::field("schema_version", &AccessProfileStore::schema_version),
               fields::nested("profiles", &AccessProfileStore::profiles, k_access_profile_fields)};

using AccessProfileSave = DesktopCloudAccessProfileSaveResult;
constexpr auto k_access_profile_save_fields =
    std::tuple{fields::nested("profile", &AccessProfileSave::profile, k_access_profile_fields),
               fields::field("profile_count", &AccessProfileSave::profile_count),
               k_access_profile_disclosure_flags};

using AccessProfileList = DesktopCloudAccessProfileListResult;
// The count is taken from the list while writing, so the two cannot disagree.
constexpr auto k_access_profile_list_fields =
    std::tuple{fields::computed("profile_count",
                                [](const AccessProfileList& r) {
                                    return static_cast<std::uint64_t>(r.profiles.size());
                                }),
               fields::nested("profiles", &AccessProfileList::profiles, k_access_profile_fields),
               k_access_profile_disclosure_flags};

using AccessProfileForget = DesktopCloudAccessProfileForgetResult;
constexpr auto k_access_profile_forget_fields =
    std::tuple{fields::field("profile_id", &AccessProfileForget::profile_id),
               fields::field("forgotten", &AccessProfileForget::forgotten),
               fields::field("profile_count", &AccessProfileForget::profile_count),
               k_access_profile_disclosure_flags};

// A member of the checked profile, null when no profile was found.
template <class M>
constexpr auto health_profile_member(std::string_view name, M AccessProfile::*member) {
    // For org_id and expires_at the member is itself optional, so the result nests: an empty outer
    // value means no profile was found, an empty inner one means the profile has no such value.
    return fields::computed(name, [member](const DesktopCloudAccessProfileHealthResult& r) {
        return r.profile ? std::optional<M>((*r.profile).*member) : std::nullopt;
    });
}

using AccessProfileHealth = DesktopCloudAccessProfileHealthResult;
// The profile members are listed here whether or not a profile was found, and profile_found tells
// the two cases apart.
constexpr auto k_access_profile_health_fields = std::tuple{
    fields::field("profile_id", &AccessProfileHealth::profile_id),
    fields::computed("profile_found",
                     [](const AccessProfileHealth& r) { return r.profile.has_value(); }),
    health_profile_member("label", &AccessProfile::label),
    health_profile_member("endpoint", &AccessProfile::endpoint),
    health_profile_member("org_id", &AccessProfile::org_id),
    health_profile_member("token_kind", &AccessProfile::token_kind),
    health_profile_member("token_prefix", &AccessProfile::token_prefix),
    health_profile_member("expires_at", &AccessProfile::expires_at),
    fields::field("checked_at", &AccessProfileHealth::checked_at),
    fields::field("health", &AccessProfileHealth::health),
    fields::field("expired", &AccessProfileHealth::expired),
    fields::field("keychain_checked", &AccessProfileHealth::keychain_checked),
    fields::field("keychain_readable", &AccessProfileHealth::keychain_readable),
    fields::field("keychain_missing", &AccessProfileHealth::keychain_missing),
    fields::field("keychain_unavailable", &AccessProfileHealth::keychain_unavailable),
    fields::field("keychain_ambiguous", &AccessProfileHealth::keychain_ambiguous),
    fields::field("token_metadata_matches", &AccessProfileHealth::token_metadata_matches),
    fields::field("token_kind_matches_metadata", &AccessProfileHealth::token_kind_matches_metadata),
    fields::field("token_prefix_matches_metadata",
                  &AccessProfileHealth::token_prefix_matches_metadata),
    larkspan::desktop::detail::k_hosted_token_flags,
    fields::constant("raw_keychain_error_returned", false),
    fields::constant("file_contents_returned", false),
    fields::constant("secret_values_returned", false)};

} // namespace

OrderedJson to_json(const DesktopCloudAccessProfile& p) {
    return fields::write(p, k_access_profile_fields);
}

OrderedJson to_json(const DesktopCloudAccessProfileSaveResult& r) {
    return fields::write(r, k_access_profile_save_fields);
}

OrderedJson to_json(const DesktopCloudAccessProfileListResult& r) {
    return fields::write(r, k_access_profile_list_fields);
}

OrderedJson to_json(const DesktopCloudAccessProfileForgetResult& r) {
    return fields::write(r, k_access_profile_forget_fields);
}

OrderedJson to_json(const DesktopCloudAccessProfileHealthResult& r) {
    return fields::write(r, k_access_profile_health_fields);
}

zorvel::Result<DesktopCloudAccessProfileSaveInput>
decode_desktop_cloud_access_profile_save_input(const Json& value) {
    using In = DesktopCloudAccessProfileSaveInput;
    static constexpr std::array<detail::RecordField<In>, 5> k_fields = {{
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"label", &In::label},
        {"expires_at", &In::expires_at},
        {"access_token", &In::access_token},
    }};
    return detail::read_record_fields(value, "DesktopCloudAccessProfileSaveInput", k_fields, 5);
}

fs::path desktop_cloud_access_profile_store_path(const fs::path& root) {
    return root / ".zorvel" / "local" / "desktop-cloud-access.json";
}

zorvel::Result<DesktopCloudAccessProfileStore>
load_desktop_cloud_access_profile_store(const fs::path& root) {
    const fs::path path = desktop_cloud_access_profile_store_path(root);
    std::error_code ec;
    // Looks at the entry itself and does not follow a link. A link whose target is gone therefore
    // still counts as existing and goes on to the read below, instead of passing for an empty
    // store.
    const auto status = fs::symlink_status(path, ec);
    // Under a folder that is a file nothing can be stored: no profile is saved there.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return zorvel::fail(ZorvelError::io(path, ec));
    // No file is the normal first-use state and gives an empty store, so callers need no separate
    // case for it.
    if (!fs::exists(status))
        return DesktopCloudAccessProfileStore{};
    // The text is read once, and the same text is both checked and parsed. Reading the file again
    // for the parse could let different contents through than the ones that were vouched for.
    ZORVEL_TRY_ASSIGN(const std::string text, zorvel::records::read_record_file(path));
    // Profiles that came with the folder are no profiles of the person's.
    ZORVEL_TRY_ASSIGN(const bool vouched,
                      zorvel::state::check_settings_vouched(root, path.filename().string(), text));
    // An unvouched file looks empty to every caller and raises no error. A save that follows
    // starts from that empty list and writes the file anew with just its own profile.
    if (!vouched)
        return DesktopCloudAccessProfileStore{};
    // A vouched file that does not parse is an error and not an empty store; otherwise the next
    // save would replace it and drop its profiles. The parser's message is redacted before it goes
    // into the reply.
    auto store = parse_store(text);
    if (!store)
        return access_profiles_refuse("desktop cloud access profile metadata is not valid JSON: "
                                      + redact_error_text(store.error().text()));
    return std::move(*store);
}

zorvel::Result<void>
save_desktop_cloud_access_profile_store(const fs::path& root,
                                        std::vector<DesktopCloudAccessProfile> profiles) {
    // The folder has to exist before the write at the end, and it is made without passing through
    // links.
    ZORVEL_TRY(
        zorvel::files::create_directories_without_links(root, fs::path(".zorvel") / "local"));
    // Sorting by id makes the file's order independent of the order in which callers hold or add
    // profiles.
    std::stable_sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
        return a.profile_id < b.profile_id;
    });
    // A new store is filled with the profiles alone, so the file gets the struct's default schema
    // version and not the one that was loaded.
    DesktopCloudAccessProfileStore store;
    store.profiles = std::move(profiles);
    // The file name must be the one the load passes to check_settings_vouched. With another name
    // the next load would not recognise what was written here.
    return zorvel::state::write_vouched_settings(
        root,
        desktop_cloud_access_profile_store_path(root).filename().string(),
        zorvel::json::dump_pretty(fields::write(store, k_access_profile_store_fields)));
}

// Asks whether the keychain can be reached before handing out an entry, so callers get one plain
// refusal up front. The entry's own calls can still fail later and need their own check.
zorvel::Result<DesktopCloudAccessKeychainEntry>
desktop_cloud_access_keychain_entry(const std::string& profile_id) {
    if (!current_keychain().reachable())
        return access_profiles_refuse("desktop keychain is unavailable on this machine");
    return DesktopCloudAccessKeychainEntry(profile_id);
}

zorvel::Result<void>
validate_desktop_cloud_access_profile_is_active(const std::optional<std::int64_t>& expires_at) {
    // A profile without an expiry passes at any time. With one, the expiry second itself already
    // counts as expired: 1000 is refused when the clock reads 1000 and accepted at 999.
    if (expires_at && *expires_at <= zorvel::clock::unix_timestamp())
        return access_profiles_refuse(
            "saved cloud access profile has expired; sign in again or save fresh access");
    return {};
}

// Adds a profile, or updates the one with the same endpoint, org and token prefix. An update keeps
// the id and created_at and overwrites the keychain entry under that id. All input checks run
// before the store is loaded, so bad input changes nothing.
zorvel::Result<DesktopCloudAccessProfileSaveResult>
save_desktop_cloud_access_profile_for_root(const fs::path& root,
                                           const DesktopCloudAccessProfileSaveInput& input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, checked_hosted_endpoint(input.endpoint));
    const auto org_id = non_empty_owned(input.org_id);
    ZORVEL_TRY_ASSIGN(
        const std::string token,
        validate_desktop_cloud_access_token(input.access_token, "save desktop cloud access"));
    const std::string token_prefix = desktop_cloud_token_prefix(token);
    const std::string token_kind(desktop_cloud_access_token_kind(token));
    // A blank or absent label gets a default: org "acme" gives "acme access", no org gives "Cloud
    // access".
    std::string label = non_empty_owned(input.label)
                            .value_or(org_id ? *org_id + " access" : std::string("Cloud access"));
    // Tested at full length, before the cut to 80. After the cut, a secret at the end could be too
    // short to be recognised while part of it was still saved.
    if (desktop_text_contains_secret_value(label))
        return access_profiles_refuse("access profile label appears to contain a secret value");
    label = clamp_text(label, 80);
    if (input.expires_at)
        ZORVEL_TRY(require_future_expiry(*input.expires_at));

    ZORVEL_TRY_ASSIGN(auto store, load_desktop_cloud_access_profile_store(root));
    const std::int64_t now = zorvel::clock::unix_timestamp();
    // Two absent orgs compare equal here, so saving again without an org finds the earlier
    // profile. A token with another prefix does not match and becomes a profile of its own.
    auto match = std::find_if(store.profiles.begin(), store.profiles.end(), [&](const auto& p) {
        return p.endpoint == endpoint && p.org_id == org_id && p.token_prefix == token_prefix;
    });
    const bool found = match != store.profiles.end();
    DesktopCloudAccessProfile profile;
    profile.profile_id = found ? match->profile_id : new_profile_id(endpoint, org_id, token_prefix);
    profile.label = label;
    profile.endpoint = endpoint;
    profile.org_id = org_id;
    profile.token_prefix = token_prefix;
    profile.token_kind = token_kind;
    // An omitted expiry keeps the one already stored; a new profile then has none.
    profile.expires_at =
        input.expires_at ? input.expires_at : (found ? match->expires_at : std::nullopt);
    profile.created_at = found ? match->created_at : now;
    profile.updated_at = now;

    // The token goes into the keychain before the file is written. If this fails, the function
    // returns with the file untouched, so no profile is listed whose token was not stored.
    ZORVEL_TRY_ASSIGN(const auto entry, desktop_cloud_access_keychain_entry(profile.profile_id));
    if (const auto stored = entry.set_password(token); !stored) {
        if (stored.error() == KeychainFailure::unavailable)
            return access_profiles_refuse("desktop keychain is unavailable on this machine");
        return access_profiles_refuse("desktop keychain could not store saved cloud access");
    }
    // The iterator is still valid because the vector has not been changed since the search. The
    // push_back in the other branch may move its elements, so match must not be used after it.
    if (found)
        *match = profile;
    else
        store.profiles.push_back(profile);
    // Counted here because the next line moves the vector away.
    const auto count = static_cast<std::uint64_t>(store.profiles.size());
    ZORVEL_TRY(save_desktop_cloud_access_profile_store(root, std::move(store.profiles)));
    return DesktopCloudAccessProfileSaveResult{std::move(profile), count};
}

// Changes just the expiry and updated_at of a saved session; the keychain is not touched. A
// profile that is missing or does not fit is an error, so the bool in a successful result is
// always true.
zorvel::Result<std::pair<bool, std::uint64_t>>
update_desktop_cloud_access_profile_expiry(const fs::path& root,
                                           const std::string& profile_id,
                                           const std::string& endpoint,
                                           const std::string& org_id,
                                           std::int64_t expires_at) {
    ZORVEL_TRY(require_future_expiry(expires_at));
    ZORVEL_TRY_ASSIGN(auto store, load_desktop_cloud_access_profile_store(root));
    auto it = std::find_if(store.profiles.begin(), store.profiles.end(), [&](const auto& p) {
        return p.profile_id == profile_id;
    });
    if (it == store.profiles.end())
        return access_profiles_refuse("saved cloud access profile was not found");
    if (it->endpoint != endpoint)
        return access_profiles_refuse("saved cloud access profile belongs to a different endpoint");
    // A profile saved without an org accepts any org id here, and its own org stays unset.
    if (it->org_id && *it->org_id != org_id)
        return access_profiles_refuse("saved cloud access profile belongs to a different org");
    // A later expiry is accepted for hosted sessions alone; a profile with a token of another kind
    // keeps the expiry it was saved with.
    if (it->token_kind != "session")
        return access_profiles_refuse("saved cloud access profile is not a hosted session");
    it->expires_at = expires_at;
    it->updated_at = zorvel::clock::unix_timestamp();
    const auto count = static_cast<std::uint64_t>(store.profiles.size());
    ZORVEL_TRY(save_desktop_cloud_access_profile_store(root, std::move(store.profiles)));
    return std::pair{true, count};
}

// Puts a new session token under an existing profile id, used when the session moves to another
// org. The label, the id and created_at stay. Unlike the expiry update it does not compare the
// org, since the org is one of the things being replaced.
zorvel::Result<std::pair<DesktopCloudAccessProfile, std::uint64_t>>
replace_desktop_cloud_access_profile_session(const fs::path& root,
                                             const std::string& profile_id,
                                             const std::string& endpoint,
                                             const std::string& org_id,
                                             const std::string& session_token,
                                             std::int64_t expires_at) {
    ZORVEL_TRY(require_future_expiry(expires_at));
    ZORVEL_TRY(validate_desktop_cloud_access_token(session_token, "save switched desktop session"));
    // The new token is checked here and the saved profile further down: both have to be sessions,
    // so a token of another kind is neither stored by this call nor overwritten by it.
    if (desktop_cloud_access_token_kind(session_token) != "session")
        return access_profiles_refuse(
            "switched account org response did not return a hosted session token");
    ZORVEL_TRY_ASSIGN(auto store, load_desktop_cloud_access_profile_store(root));
    auto it = std::find_if(store.profiles.begin(), store.profiles.end(), [&](const auto& p) {
        return p.profile_id == profile_id;
    });
    if (it == store.profiles.end())
        return access_profiles_refuse("saved cloud access profile was not found");
    if (it->endpoint != endpoint)
        return access_profiles_refuse("saved cloud access profile belongs to a different endpoint");
    if (it->token_kind != "session")
        return access_profiles_refuse("saved cloud access profile is not a hosted session");
    // Keychain before file, as in a save: when the new token cannot be stored, the profile still
    // describes the old one.
    ZORVEL_TRY_ASSIGN(const auto entry, desktop_cloud_access_keychain_entry(profile_id));
    if (const auto stored = entry.set_password(session_token); !stored) {
        if (stored.error() == KeychainFailure::unavailable)
            return access_profiles_refuse("desktop keychain is unavailable on this machine");
        return access_profiles_refuse("desktop keychain could not store switched cloud session");
    }
    it->org_id = org_id;
    // The prefix must come from the new token. With the old one left in place, the health check
    // would report metadata_mismatch although the token was stored correctly.
    it->token_prefix = desktop_cloud_token_prefix(session_token);
    it->token_kind = "session";
    it->expires_at = expires_at;
    it->updated_at = zorvel::clock::unix_timestamp();
    // Copied before the store is moved, because the iterator points into that vector.
    DesktopCloudAccessProfile updated = *it;
    const auto count = static_cast<std::uint64_t>(store.profiles.size());
    ZORVEL_TRY(save_desktop_cloud_access_profile_store(root, std::move(store.profiles)));
    return std::pair{std::move(updated), count};
}

zorvel::Result<DesktopCloudAccessProfileListResult>
list_desktop_cloud_access_profiles_for_root(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(auto store, load_desktop_cloud_access_profile_store(root));
    // Most recently updated first, equal times by label. Profiles b at 200, a at 200 and c at 300
    // come out as c, a, b. This order is for the reply; the file keeps its order by id.
    std::stable_sort(
        store.profiles.begin(), store.profiles.end(), [](const auto& a, const auto& b) {
            if (a.updated_at != b.updated_at)
                return a.updated_at > b.updated_at;
            return a.label < b.label;
        });
    return DesktopCloudAccessProfileListResult{std::move(store.profiles)};
}

// Forgetting an unknown id succeeds with forgotten false, and then neither the keychain nor the
// file is touched. A blank id is refused.
zorvel::Result<DesktopCloudAccessProfileForgetResult>
forget_desktop_cloud_access_profile_for_root(const fs::path& root, std::string_view profile_id) {
    const auto id = non_empty_str(profile_id);
    if (!id)
        return access_profiles_refuse("access profile id is required");
    ZORVEL_TRY_ASSIGN(auto store, load_desktop_cloud_access_profile_store(root));
    const auto before = store.profiles.size();
    std::erase_if(store.profiles, [&](const auto& p) { return p.profile_id == *id; });
    // The size before and after the erase tells whether a profile was there, without a separate
    // search.
    const bool forgotten = store.profiles.size() != before;
    const auto count = static_cast<std::uint64_t>(store.profiles.size());
    if (forgotten) {
        // The entry goes whatever the keychain says; the file is what lists the profile.
        if (auto entry = desktop_cloud_access_keychain_entry(*id))
            (void)entry->delete_credential();
        // Unlike the keychain deletion, a failed write is reported, since the profile would still
        // be listed.
        ZORVEL_TRY(save_desktop_cloud_access_profile_store(root, std::move(store.profiles)));
    }
    return DesktopCloudAccessProfileForgetResult{*id, forgotten, count};
}

// Goes through the steps in order and stops at the first one that settles the answer. A missing or
// expired profile and an unreadable token are results, told by health and the flags; a blank id
// and a store that cannot be loaded are errors. Flags of steps not reached keep their defaults.
zorvel::Result<DesktopCloudAccessProfileHealthResult>
check_desktop_cloud_access_profile_health_for_root(const fs::path& root,
                                                   std::string_view profile_id) {
    const auto id = non_empty_str(profile_id);
    if (!id)
        return access_profiles_refuse("access profile id is required");
    ZORVEL_TRY_ASSIGN(const auto store, load_desktop_cloud_access_profile_store(root));
    DesktopCloudAccessProfileHealthResult result;
    result.profile_id = *id;
    // The reported time is also the one the expiry is compared with, so a reader can recheck the
    // verdict from the reply alone.
    result.checked_at = zorvel::clock::unix_timestamp();
    const auto it = std::find_if(store.profiles.begin(), store.profiles.end(), [&](const auto& p) {
        return p.profile_id == *id;
    });
    if (it == store.profiles.end()) {
        result.health = "profile_missing";
        return result;
    }
    result.profile = *it;
    // Answered before the keychain is asked, so keychain_checked is not set for an expired
    // profile.
    if (it->expires_at && *it->expires_at <= result.checked_at) {
        result.expired = true;
        result.health = "expired";
        return result;
    }
    // Set before the attempt, so an unreachable keychain still counts as checked, with
    // keychain_unavailable telling how it ended.
    result.keychain_checked = true;
    const auto entry = desktop_cloud_access_keychain_entry(*id);
    if (!entry) {
        result.keychain_unavailable = true;
        result.health = "keychain_unavailable";
        return result;
    }
    const auto token = entry->get_password();
    if (!token) {
        // Each failure sets its own flag and health word, except other, which has no flag and
        // shows in the health word alone. The keychain's own error text is not passed on.
        switch (token.error()) {
        case KeychainFailure::missing:
            result.keychain_missing = true;
            result.health = "missing_credential";
            break;
        case KeychainFailure::unavailable:
            result.keychain_unavailable = true;
            result.health = "keychain_unavailable";
            break;
        case KeychainFailure::ambiguous:
            result.keychain_ambiguous = true;
            result.health = "ambiguous_credential";
            break;
        case KeychainFailure::other:
            result.health = "unreadable_credential";
            break;
        }
        return result;
    }
    result.keychain_readable = true;
    // Kind and prefix are worked out again from the stored token and compared with the file. A
    // token of the same kind with another prefix gives kind true, prefix false and
    // metadata_mismatch. This compares the two local places and does not ask the service whether
    // it still accepts the token.
    result.token_kind_matches_metadata = desktop_cloud_access_token_kind(*token) == it->token_kind;
    result.token_prefix_matches_metadata = desktop_cloud_token_prefix(*token) == it->token_prefix;
    result.token_metadata_matches =
        result.token_kind_matches_metadata && result.token_prefix_matches_metadata;
    result.health = result.token_metadata_matches ? "usable" : "metadata_mismatch";
    return result;
}

} // namespace larkspan::desktop::cloud
