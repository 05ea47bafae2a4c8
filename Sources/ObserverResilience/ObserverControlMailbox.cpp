#include "ObserverResilience/ObserverControlMailbox.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/Background.hpp"
#include "Platform/JSON.hpp"
#include "Platform/MainQueue.hpp"

namespace ObserverResilience {

namespace {

constexpr std::int64_t unlimitedBytes = std::numeric_limits<std::int64_t>::max();
// The poll interval is handed to the system in microseconds as an unsigned 32-bit count.
constexpr std::uint32_t maximumPollMilliseconds = 4'294'967;
constexpr double statusPollSeconds = 0.005;

std::filesystem::path standardized(const std::filesystem::path& path) {
    auto result = std::filesystem::absolute(path).lexically_normal();
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

ObserverStatus checkedStatus(std::string_view bytes) {
    auto status = BenchJSON::decode<ObserverStatus>(bytes);
    if (status.contractVersion != ObserverControlContract::version)
        throw ObserverControlError::unsupportedVersion(status.contractVersion);
    return status;
}

} // namespace

ObserverControlMailbox::ObserverControlMailbox(const std::filesystem::path& root, const Platform::Clock& clock)
    : root_(standardized(root)), clock_(clock) {
    rootDirectory_ = std::make_shared<PrivateAtomicDirectory>(root_, false, true);
    commands_ =
        std::make_shared<PrivateAtomicDirectory>(root_ / ObserverControlContract::commandsDirectoryName, true, true);
    acknowledgements_ = std::make_shared<PrivateAtomicDirectory>(
        root_ / ObserverControlContract::acknowledgementsDirectoryName, true, true);
}

ObserverControlMailbox::~ObserverControlMailbox() = default;

bool ObserverControlMailbox::ownerIsAlive() const {
    return PrivateAtomicDirectory::leaseIsHeld(root_, ObserverControlContract::ownerLeaseName);
}

ObserverCommand ObserverControlMailbox::post(const ObserverCommand& command) {
    commands_->write(BenchJSON::encode(command), command.fileName());
    return command;
}

std::optional<ObserverAck> ObserverControlMailbox::acknowledgement(const Platform::UUID& commandID) {
    const auto bytes =
        acknowledgements_->read(ObserverControlContract::acknowledgementFileName(commandID), unlimitedBytes, false);
    if (!bytes) return std::nullopt;
    return BenchJSON::decode<ObserverAck>(*bytes);
}

Platform::Task<ObserverAck> ObserverControlMailbox::acknowledgement(Platform::UUID commandID, double timeout,
                                                                    double pollInterval,
                                                                    Platform::Background& background,
                                                                    std::stop_token stop) {
    Platform::MainQueue& queue = background.queue();
    // The deadline is on the clock that times the sleeps.
    const double deadline = queue.clock().monotonicSeconds() + timeout;
    auto read = [this, commandID] { return acknowledgement(commandID); };
    auto ownerAlive = [this] { return ownerIsAlive(); };
    while (true) {
        std::optional<ObserverAck> found = co_await background.run(read);
        if (found) co_return std::move(*found);
        const bool alive = co_await background.run(ownerAlive);
        if (!alive) break;
        if (!(queue.clock().monotonicSeconds() < deadline)) throw ObserverControlError::timeout();
        co_await queue.sleep(pollInterval, stop);
    }
    // The owner may have acknowledged just before it went away.
    std::optional<ObserverAck> last = co_await background.run(read);
    if (last) co_return std::move(*last);
    throw ObserverControlError::ownerAbsent();
}

ObserverAck ObserverControlMailbox::waitForAcknowledgement(const Platform::UUID& commandID, double timeout,
                                                           std::uint32_t pollMilliseconds) {
    const Platform::Date deadline = clock_.now().addingSeconds(timeout);
    const double pollSeconds = std::min(pollMilliseconds, maximumPollMilliseconds) / 1000.0;
    while (true) {
        if (auto found = acknowledgement(commandID)) return *found;
        if (!ownerIsAlive()) break;
        if (!(clock_.now() < deadline)) throw ObserverControlError::timeout();
        sleepSeconds(pollSeconds);
    }
    // The owner may have acknowledged just before it went away.
    if (auto found = acknowledgement(commandID)) return *found;
    throw ObserverControlError::ownerAbsent();
}

std::optional<ObserverStatus> ObserverControlMailbox::status() {
    const auto bytes = rootDirectory_->read(ObserverControlContract::statusName, unlimitedBytes, false);
    if (!bytes) return std::nullopt;
    return checkedStatus(*bytes);
}

ObserverStatus ObserverControlMailbox::waitForStatus(double timeout,
                                                     const std::function<bool(const ObserverStatus&)>& condition) {
    const Platform::Date deadline = clock_.now().addingSeconds(timeout);
    while (true) {
        if (auto current = status(); current && condition(*current)) return *current;
        if (!(clock_.now() < deadline)) throw ObserverControlError::timeout();
        sleepSeconds(statusPollSeconds);
    }
}

} // namespace ObserverResilience
