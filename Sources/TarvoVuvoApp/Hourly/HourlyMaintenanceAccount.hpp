#pragma once

#include <memory>
#include <optional>
#include <string>

#include "TarvoVuvoApp/Hourly/HourlyMaintenance.hpp"

namespace Platform {
class Bundle;
class DeviceKeyStore;
} // namespace Platform

namespace TarvoVuvoApp {

class TarvoManagedHTTPClient;
class TarvoManagedStorage;

// The managed account of a headless run, restored from this computer's saved sign-in: the paired
// receipt of the service `apiBase` and the device key it names. Absent when either is missing or
// damaged, the receipt is for another service or another key, or cloud access was withdrawn.
// Model calls go through the device-signed transport; a refusal of the device makes the account
// not ready for the rest of the run.
std::optional<HourlyMaintenance::Account> restoreHeadlessAccount(const std::string& apiBase,
                                                                 const TarvoManagedStorage& storage,
                                                                 const Platform::DeviceKeyStore& keys,
                                                                 std::shared_ptr<const TarvoManagedHTTPClient> http);
// Over the bundle's service address and the installation's keychain.
std::optional<HourlyMaintenance::Account> restoreHeadlessAccount(const Platform::Bundle& bundle);

// The application's hourly model client, through the account's relay when `key` is empty.
std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> productHourlyClient(const std::string& key,
                                                                                   const HourlyMaintenance::Account& account);

} // namespace TarvoVuvoApp
