#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryAssembler.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryCalendar.hpp"

namespace Platform {
class Background;
class MainQueue;
} // namespace Platform

namespace TarvoVuvoApp {

// The day or week shown on the memory home, read from the hourly store and assembled locally,
// with the human corrections its notes name.
//
// Lives on the main queue: creation, navigation, the coordinator's notifications and every step
// of a load that touches the model run there; store reads run on the Background. One rule decides
// staleness: `ticket_`, raised by every invalidation (navigation, refresh, a coordinator change).
// A load re-checks it after each wait and publishes only while it is unchanged, the period is the
// one it read and the store is still ready, so a result read before a change is never shown. The
// corrections are bracketed by two reads of the store's correction revision; a load during which
// they changed is read again, at most three more times.
class PeriodicMemoryModel final : public Platform::ObservableObject,
                                  public std::enable_shared_from_this<PeriodicMemoryModel> {
public:
    enum class Availability { unavailable, preparing, ready };

    static constexpr const char* unavailableMessage =
        "The hourly memory is unavailable. No unverified result is presented; consult the local sources.";
    static constexpr const char* staleMessage = "The chronicles changed during reading; refresh to reread the period.";
    static constexpr int maximumAttempts = 4;

    using Clock = std::function<Platform::Date()>;
    using Corrections = HourlyMemoryCoordinating::Corrections;

    // Subscribes to the coordinator and starts the first load of the day holding clock().
    static std::shared_ptr<PeriodicMemoryModel> create(std::shared_ptr<HourlyMemoryCoordinating> coordinator,
                                                       UnderstandingEngine::PeriodicMemoryCalendar calendar,
                                                       Platform::MainQueue& queue, Platform::Background& background,
                                                       Clock clock = {});
    ~PeriodicMemoryModel() override;

    const UnderstandingEngine::PeriodicMemoryPeriod& period() const noexcept { return period_; }
    const std::optional<UnderstandingEngine::PeriodicMemorySummary>& summary() const noexcept { return summary_; }
    const Corrections& humanCorrections() const noexcept { return humanCorrections_; }
    bool isLoading() const noexcept { return isLoading_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    Availability availability() const noexcept { return availability_; }
    const UnderstandingEngine::PeriodicMemoryCalendar& calendar() const noexcept { return calendar_; }
    Platform::Date now() const;

    // Awaited by every load just before its last checks; empty in the application.
    std::function<Platform::Task<void>()> beforePublish;

    void show(UnderstandingEngine::PeriodicMemoryUnit unit);
    void showPrevious();
    void showVuvo();
    void showCurrent();
    // Drops what is shown or loading and reads the shown period again.
    void invalidate(std::optional<Availability> availability = std::nullopt);

    // The claim's citations without a later one of the same place (the quote is not compared).
    static std::vector<UnderstandingEngine::HourlyMemoryCitation> sourceCitations(
        const UnderstandingEngine::HourlyMemoryClaim& claim);

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    PeriodicMemoryModel(Passkey, std::shared_ptr<HourlyMemoryCoordinating> coordinator,
                        UnderstandingEngine::PeriodicMemoryCalendar calendar, Platform::MainQueue& queue,
                        Platform::Background& background, Clock clock);

private:
    enum class Outcome { finished, retry };

    Availability currentAvailability() const;
    void coordinatorChanged();
    void navigate(Platform::Date instant, UnderstandingEngine::PeriodicMemoryUnit unit);
    static Platform::Task<void> run(std::weak_ptr<PeriodicMemoryModel> weak, std::uint64_t ticket,
                                    std::stop_token stop);
    Platform::Task<Outcome> attempt(std::uint64_t ticket, int attempt, std::stop_token stop);

    std::shared_ptr<HourlyMemoryCoordinating> coordinator_;
    UnderstandingEngine::PeriodicMemoryCalendar calendar_;
    Platform::MainQueue& queue_;
    Platform::Background& background_;
    Clock clock_;

    UnderstandingEngine::PeriodicMemoryPeriod period_;
    std::optional<UnderstandingEngine::PeriodicMemorySummary> summary_;
    Corrections humanCorrections_;
    bool isLoading_ = false;
    std::optional<std::string> error_;
    Availability availability_ = Availability::unavailable;

    std::uint64_t ticket_ = 0;
    Platform::TaskHandle loadTask_;
    HourlyMemoryWatchedValues seen_;
    Platform::Subscription subscription_;
};

} // namespace TarvoVuvoApp
