#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"

namespace UnderstandingEngine {
class UnderstandingModelClient;
}

namespace TarvoVuvoApp {

class ObserverHost;

// What `--hourly-retry` asks for. Built only by parse().
struct HourlyMaintenanceArguments {
    static constexpr double maximumCostCeilingUSD = 4.5;

    Platform::Date hour;
    std::string inputDigest;
    double maximumCostUSD = 0;
    std::filesystem::path output;
    bool allowRepair = false;
    std::optional<std::filesystem::path> reuseResponses;
    bool continueObservation = false;

    // The whole launch argument list, the executable path first: "--hourly-retry --hour <seconds>
    // --input-digest <hex> --maximum-cost-usd <dollars> --output <absolute path>" at fixed
    // positions, then "--allow-repair", "--continue-observation" and "--reuse-responses <absolute
    // path>" in any order, each at most once. The hour must be a closed hour by `now`. Throws
    // UnderstandingModelError(invalidConfiguration).
    static HourlyMaintenanceArguments parse(const std::vector<std::string>& arguments, Platform::Date now);
    static HourlyMaintenanceArguments parse(const std::vector<std::string>& arguments);
};

// A headless host's memory was not ready; the description is the text it carries.
class HeadlessMemoryUnavailable : public Platform::Error {
public:
    explicit HeadlessMemoryUnavailable(std::string text);
    std::string typeName() const override;
};

// Readies a freshly built host for headless work: bootstraps its activity index, hands the last
// commit to the hourly coordinator and requires the hourly index to be ready. Throws
// HeadlessMemoryUnavailable ("The local index is unavailable.", "The hourly memory is
// unavailable." or the coordinator's error text). Main queue.
Platform::Task<void> prepareHeadlessMemory(ObserverHost& host);

// The one-hour retry command: reruns one past hour over the application's data, while no
// application holds the capture, and writes the result beside the recorded model replies.
namespace HourlyMaintenance {

inline constexpr std::int64_t maximumPreparedInputBytes = 268'435'456;

// The signed-in managed account the run's model calls go through.
struct Account {
    UnderstandingEngine::UnderstandingManagedSender sender;
    std::function<bool()> isReady;
};

struct Environment {
    ObserverHost::Environment host;
    // The application's host configuration over the product folder.
    ObserverHostConfiguration configuration;
    // The account restored from this computer's saved sign-in; absent when it is not ready or has
    // no device-signed transport.
    std::function<std::optional<Account>()> restoreAccount;
    // The application's hourly model client for a key (empty: the managed route) over a sender.
    std::function<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>(
        const std::string& key, const Account& account)>
        makeHourlyClient;
    // Standard output.
    std::function<void(const std::string&)> print;
};

// The result file's first content: {"state":"started","hour":<seconds>,"inputDigest":"<hex>"}.
std::string startMarker(const HourlyMaintenanceArguments& arguments);

// Runs on the main queue from start to end. Returns when the hour is current, after printing
// "Requested hour is current; attempts: <n>. No other hour retried."; throws otherwise.
Platform::Task<void> run(HourlyMaintenanceArguments arguments, Environment environment);

} // namespace HourlyMaintenance

} // namespace TarvoVuvoApp
