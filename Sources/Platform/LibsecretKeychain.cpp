#include "Platform/LibsecretKeychain.hpp"

#include <libsecret/secret.h>

#include <string>

namespace Platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "sh.tarvo.vuvo.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
};

std::int32_t statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return KeychainStatus::interactionNotAllowed;
    }
    // No bus, no service on it, or a service that went away.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) {
        return KeychainStatus::notAvailable;
    }
    return KeychainStatus::internalError;
}

struct Found {
    std::int32_t status;
    std::optional<std::string> data;
};

Found lookup(const std::string& service, const std::string& account) {
    ErrorHolder failure;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &failure.error, "service",
                                                            service.c_str(), "account", account.c_str(), nullptr);
    if (failure.error != nullptr) return {statusOf(failure.error), std::nullopt};
    if (value == nullptr) return {KeychainStatus::itemNotFound, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string data(bytes, length);
    secret_value_unref(value);
    return {KeychainStatus::success, std::move(data)};
}

std::int32_t store(const std::string& service, const std::string& account, std::string_view data) {
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
    const std::string label = "Tarvo " + service + " " + account;
    ErrorHolder failure;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &failure.error, "service", service.c_str(),
                                                              "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (failure.error != nullptr) return statusOf(failure.error);
    return stored ? KeychainStatus::success : KeychainStatus::internalError;
}

} // namespace

Keychain::Lookup LibsecretKeychain::copyMatching(std::string_view service, std::string_view account) const {
    Found found = lookup(std::string(service), std::string(account));
    return {found.status, std::move(found.data)};
}

std::int32_t LibsecretKeychain::add(std::string_view service, std::string_view account, std::string_view data,
                                    KeychainAccessibility) const {
    const std::string serviceText(service);
    const std::string accountText(account);
    const Found existing = lookup(serviceText, accountText);
    if (existing.status == KeychainStatus::success) return KeychainStatus::duplicateItem;
    if (existing.status != KeychainStatus::itemNotFound) return existing.status;
    return store(serviceText, accountText, data);
}

std::int32_t LibsecretKeychain::update(std::string_view service, std::string_view account, std::string_view data,
                                       std::optional<KeychainAccessibility>) const {
    const std::string serviceText(service);
    const std::string accountText(account);
    const Found existing = lookup(serviceText, accountText);
    if (existing.status != KeychainStatus::success) return existing.status;
    // Storing under the same attributes replaces the item's secret.
    return store(serviceText, accountText, data);
}

std::int32_t LibsecretKeychain::remove(std::string_view service, std::string_view account) const {
    const std::string serviceText(service);
    const std::string accountText(account);
    ErrorHolder failure;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &failure.error, "service", serviceText.c_str(),
                                                        "account", accountText.c_str(), nullptr);
    if (failure.error != nullptr) return statusOf(failure.error);
    return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

} // namespace Platform
