// The Secret Service store through libsecret. Every item carries the
// program's schema and the attribute "name" (the setting's key name). A
// module library, loaded at the first use of a keyring that a session bus
// announces (platform/credentials/credentials.cpp asks before).

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/credentials/credentials.h"
#include "platform/credentials/secret_service.h"
#include "platform/loader/loader.h"

namespace platform::credentials {

namespace {

const SecretSchema* api_key_schema() {
    static const SecretSchema schema = {
        "org.kestrova.ApiKey",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

std::string take_message(GError* error, std::string_view what) {
    std::string text = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
}

struct GObjectUnref {
    void operator()(gpointer p) const { if (p) g_object_unref(p); }
};

class SecretServiceStore : public Store {
public:
    common::Result<std::optional<std::string>> read(std::string_view name) override {
        GError* error = nullptr;
        std::unique_ptr<SecretService, GObjectUnref> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
        if (!service) return common::Error{take_message(error, "Could not reach the system keyring")};
        const std::string key(name);
        GHashTable* attributes = secret_attributes_build(api_key_schema(), "name", key.c_str(), nullptr);
        // No SECRET_SEARCH_UNLOCK: a locked keyring must not open an unlock
        // prompt that nobody may be there to answer.
        GList* items = secret_service_search_sync(service.get(), api_key_schema(), attributes, SECRET_SEARCH_LOAD_SECRETS,
                                                  nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) return common::Error{take_message(error, "Could not read the system keyring")};
        std::optional<std::string> found;
        bool locked = false;
        for (GList* it = items; it && !found; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            if (bytes) found = std::string(bytes, length);
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        // An item that is there but cannot be read is not a missing key:
        // a save must not take it for one.
        if (!found && locked) return common::Error{std::string(kLockedKeyringMessage)};
        return found;
    }

    common::Status write(std::string_view name, std::string_view secret) override {
        const std::string key(name), value(secret);
        if (value.find('\0') != std::string::npos) return common::Error{"The key holds a NUL byte and cannot be stored."};
        const std::string label = "Kestrova API key (" + key + ")";
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(api_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                           value.c_str(), nullptr, &error, "name", key.c_str(), nullptr);
        if (!stored || error) return common::Error{take_message(error, "Could not save the key in the system keyring")};
        return {};
    }

    common::Status remove(std::string_view name) override {
        const std::string key(name);
        GError* error = nullptr;
        secret_password_clear_sync(api_key_schema(), nullptr, &error, "name", key.c_str(), nullptr);
        if (error) return common::Error{take_message(error, "Could not remove the key from the system keyring")};
        return {};
    }
};

std::shared_ptr<Store> make_store() { return std::make_shared<SecretServiceStore>(); }

constexpr SecretServiceModule kModule{make_store};

}  // namespace

}  // namespace platform::credentials

KESTROVA_MODULE_ENTRY const void* kestrova_module_table(const char* table_id) {
    using platform::credentials::SecretServiceModule;
    return std::string_view(table_id) == SecretServiceModule::kTableId ? &platform::credentials::kModule : nullptr;
}
