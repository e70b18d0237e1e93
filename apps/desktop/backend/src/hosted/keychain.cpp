#include <atomic>

#include <libsecret/secret.h>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/hosted/keychain.hpp>

namespace larkspan::desktop::cloud {

namespace {

const SecretSchema* access_schema() {
    // Static because libsecret is handed a pointer to it on each call. The no-match-name flag
    // makes lookups compare the attributes alone, not the schema's name. The entry with a null
    // name ends the attribute list.
    static const SecretSchema schema = {"com.dunmoray.larkspan.CloudAccess",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// The error kind of a libsecret failure; its text is never passed on.
KeychainFailure failure_of(GError* error) {
    // A null error, or one from a domain not tested below, stays "other". D-Bus and I/O errors
    // mean the service could not be talked to, so both become "unavailable".
    KeychainFailure kind = KeychainFailure::other;
    if (error != nullptr && error->domain == G_DBUS_ERROR)
        kind = KeychainFailure::unavailable;
    if (error != nullptr && error->domain == G_IO_ERROR)
        kind = KeychainFailure::unavailable;
    // Takes ownership and frees the error, so a caller must not touch its own pointer after this
    // call.
    g_clear_error(&error);
    return kind;
}

class SecretServiceKeychain final : public Keychain {
public:
    // Saving again under the same service and account updates the existing item in the default
    // collection, since those two attributes identify it.
    std::expected<void, KeychainFailure> store(const std::string& service,
                                               const std::string& account,
                                               const std::string& secret) override {
        const std::string label = service + " " + account;
        GError* error = nullptr;
        // The attributes are variadic name and value pairs closed by a null pointer; the names
        // must be ones the schema declares, and leaving out the terminator would read past the
        // arguments.
        const gboolean ok = secret_password_store_sync(access_schema(),
                                                       SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(),
                                                       secret.c_str(),
                                                       nullptr,
                                                       &error,
                                                       "service",
                                                       service.c_str(),
                                                       "account",
                                                       account.c_str(),
                                                       nullptr);
        if (!ok)
            return std::unexpected(failure_of(error));
        return {};
    }

    // Searches rather than using the simple password lookup, so that several matching items can be
    // reported as ambiguous instead of one being picked silently.
    std::expected<std::string, KeychainFailure> read(const std::string& service,
                                                     const std::string& account) override {
        GError* error = nullptr;
        // An open session is asked for here because secret values are transferred through one.
        SecretService* secrets =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (secrets == nullptr)
            return std::unexpected(KeychainFailure::unavailable);
        GHashTable* attributes = secret_attributes_build(
            access_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
        // Without the "all" flag the search would return at most one item and ambiguity could not
        // be seen. Unlocking lets locked items yield their secret, and loading makes the secret
        // available on the item straight away.
        GList* items = secret_service_search_sync(
            secrets,
            access_schema(),
            attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK
                                           | SECRET_SEARCH_LOAD_SECRETS),
            nullptr,
            &error);
        g_hash_table_unref(attributes);
        // Stays "missing" when the search succeeds with an empty list. An error is looked at
        // first, then a second list node, so a secret is read just when there is exactly one
        // match.
        std::expected<std::string, KeychainFailure> result =
            std::unexpected(KeychainFailure::missing);
        if (error != nullptr) {
            result = std::unexpected(failure_of(error));
        } else if (items != nullptr && items->next != nullptr) {
            result = std::unexpected(KeychainFailure::ambiguous);
        } else if (items != nullptr) {
            SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
            // The text is null when the stored value is not plain text, which becomes "other". The
            // pointer belongs to the value, so it is copied into the result before the value is
            // released.
            const gchar* text = value != nullptr ? secret_value_get_text(value) : nullptr;
            if (text != nullptr)
                result = std::string(text);
            else
                result = std::unexpected(KeychainFailure::other);
            if (value != nullptr)
                secret_value_unref(value);
        }
        // The list and its item references are owned here; an empty list is a null pointer, which
        // this call accepts.
        g_list_free_full(items, g_object_unref);
        g_object_unref(secrets);
        return result;
    }

    std::expected<void, KeychainFailure> remove(const std::string& service,
                                                const std::string& account) override {
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(access_schema(),
                                                            nullptr,
                                                            &error,
                                                            "service",
                                                            service.c_str(),
                                                            "account",
                                                            account.c_str(),
                                                            nullptr);
        // The clear call returns false both on an error and when nothing matched, so the error has
        // to be tested first for "missing" to mean what it says.
        if (error != nullptr)
            return std::unexpected(failure_of(error));
        if (!removed)
            return std::unexpected(KeychainFailure::missing);
        return {};
    }

    // Asks for the service without opening a session or loading collections, so it tells whether
    // the service can be had, not whether a given secret can be read.
    bool reachable() override {
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        g_clear_error(&error);
        if (secrets == nullptr)
            return false;
        g_object_unref(secrets);
        return true;
    }
};

// Null means no override. The function-local static is built on first use, so it does not depend
// on the order of static initialization.
std::atomic<Keychain*>& override_slot() {
    static std::atomic<Keychain*> slot{nullptr};
    return slot;
}

} // namespace

std::unique_ptr<Keychain> make_secret_service_keychain() {
    return std::make_unique<SecretServiceKeychain>();
}

Keychain& current_keychain() {
    // The override is tested on each call, and the system keychain is not built until a call finds
    // none. The reference does not pass ownership.
    if (Keychain* replaced = override_slot().load())
        return *replaced;
    static const std::unique_ptr<Keychain> k_system = make_secret_service_keychain();
    return *k_system;
}

// Remembers what the slot held, so scopes can nest: with A outside and B inside, the end of B
// brings A back. The keychain passed in must outlive the scope, since just its address is kept.
ScopedKeychain::ScopedKeychain(Keychain& keychain)
    : previous_(override_slot().exchange(&keychain)) {}

ScopedKeychain::~ScopedKeychain() {
    // Puts the old pointer back without looking at the current one, so scopes must end in the
    // reverse order of their start.
    override_slot().store(previous_);
}

std::expected<void, KeychainFailure> MemoryKeychain::store(const std::string& service,
                                                           const std::string& account,
                                                           const std::string& secret) {
    // The lock covers the map; the unreachable switch is tested before the refusal, so it decides
    // the failure when both are set.
    std::lock_guard guard(lock_);
    if (unreachable)
        return std::unexpected(KeychainFailure::unavailable);
    if (refuse_store)
        return std::unexpected(KeychainFailure::other);
    entries[{service, account}] = secret;
    return {};
}

std::expected<std::string, KeychainFailure> MemoryKeychain::read(const std::string& service,
                                                                 const std::string& account) {
    std::lock_guard guard(lock_);
    if (unreachable)
        return std::unexpected(KeychainFailure::unavailable);
    const auto it = entries.find({service, account});
    if (it == entries.end())
        return std::unexpected(KeychainFailure::missing);
    return it->second;
}

std::expected<void, KeychainFailure> MemoryKeychain::remove(const std::string& service,
                                                            const std::string& account) {
    std::lock_guard guard(lock_);
    if (unreachable)
        return std::unexpected(KeychainFailure::unavailable);
    // Erasing nothing is reported as "missing", the same answer the system keychain gives.
    if (entries.erase({service, account}) == 0)
        return std::unexpected(KeychainFailure::missing);
    return {};
}

// Store, read and delete share this name; changing it would leave entries saved under the old name
// unfound.
std::string desktop_cloud_access_keychain_service() {
    return std::string(k_app_identifier) + ".cloud-access";
}

std::expected<void, KeychainFailure>
DesktopCloudAccessKeychainEntry::set_password(const std::string& secret) const {
    return current_keychain().store(desktop_cloud_access_keychain_service(), account_, secret);
}

std::expected<std::string, KeychainFailure> DesktopCloudAccessKeychainEntry::get_password() const {
    return current_keychain().read(desktop_cloud_access_keychain_service(), account_);
}

std::expected<void, KeychainFailure> DesktopCloudAccessKeychainEntry::delete_credential() const {
    return current_keychain().remove(desktop_cloud_access_keychain_service(), account_);
}

} // namespace larkspan::desktop::cloud
