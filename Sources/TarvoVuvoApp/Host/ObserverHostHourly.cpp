// The observer host's hourly chronicles: the coordinator built over the activity coordinator, its
// hooks, the index commits it follows and the wake from sleep.

#include <utility>

#include "Platform/Background.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/Workspace.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace TarvoVuvoApp {

namespace {

using UnderstandingEngine::UnderstandingModelError;

// Stands for the hourly model when the configuration names none: every call is refused.
class UnavailableModelClient final : public UnderstandingEngine::UnderstandingModelClient {
public:
    std::string model() const override { return "gpt-5.6-luna"; }
    std::int64_t maximumOutputTokens() const override { return 1; }
    std::int64_t countInputTokens(const UnderstandingEngine::PreparedUnderstandingPrompt&, std::stop_token) override {
        throw UnderstandingModelError(UnderstandingModelError::Case::inputTokenCountUnavailable);
    }
    UnderstandingEngine::UnderstandingModelResponse generate(const UnderstandingEngine::PreparedUnderstandingPrompt&,
                                                             std::stop_token) override {
        throw UnderstandingModelError(UnderstandingModelError::Case::missingAPIKey);
    }
};

Platform::Task<UnderstandingEngine::HourlyMemoryProvidedInput>
hourlyInput(std::weak_ptr<LocalActivityCoordinator> weak, Platform::Date hour) {
    const auto activity = weak.lock();
    if (!activity) throw Platform::CancellationError();
    auto provided = co_await activity->hourlyInput(hour);
    co_return UnderstandingEngine::HourlyMemoryProvidedInput{std::move(provided.input), provided.generationID};
}

Platform::Task<std::vector<Platform::Date>> hourStarts(std::weak_ptr<LocalActivityCoordinator> weak,
                                                       Platform::Date before, std::int64_t limit) {
    const auto activity = weak.lock();
    if (!activity) throw Platform::CancellationError();
    co_return co_await activity->hourStarts(before, limit);
}

} // namespace

void ObserverHost::buildHourly(Platform::Background& runnerBackground) {
    std::weak_ptr<LocalActivityCoordinator> activity = activityCoordinator_;
    std::weak_ptr<ObserverHost> weak = weak_from_this();
    auto makeClient = configuration_.makeHourlyClient;
    if (!makeClient) makeClient = [](const std::string&) { return std::make_shared<UnavailableModelClient>(); };
    const auto clock = configuration_.clock;

    HourlyMemoryCoordinator::Arguments arguments{
        .directory = configuration_.hourlyDirectory,
        .inputProvider = [activity](Platform::Date hour) { return hourlyInput(activity, hour); },
        .hourProvider = [activity](Platform::Date before,
                                   std::int64_t limit) { return hourStarts(activity, before, limit); },
        .pauseVazozer = [] {},
        .clearSources = [weak]() -> Platform::Task<void> {
            const auto host = weak.lock();
            if (!host) throw Platform::CancellationError();
            co_await host->clearSources();
        },
        .makeClient = std::move(makeClient),
        .budgetSnapshot = configuration_.budgetSnapshot,
        .apiKey = configuration_.hourlyAPIKey,
        .managedAccessReady = configuration_.managedAccessReady,
        .clock = [clock] { return clock->now(); },
        .configuration = configuration_.hourlyConfiguration,
        .autoStart = configuration_.autoStartChronicles,
        .preference = configuration_.defaults ? HourlyChroniclesPreference::userDefaults(configuration_.defaults)
                                              : HourlyChroniclesPreference::inMemory(true),
        .analyze = {},
    };
    hourlyCoordinator_ = HourlyMemoryCoordinator::make({queue_, background_, runnerBackground}, std::move(arguments));
    hourlyCoordinator_->setCredentialLoadWarning(configuration_.credentialLoadWarning);
    // The derived-memory purge runs whatever members the pipeline has.
    hourlyCoordinator_->beforeSourceDeletion = [weak]() -> Platform::Task<void> {
        const auto host = weak.lock();
        if (!host) throw Platform::CancellationError();
        co_await host->purgeDerivedMemoryUnderOwner();
    };
    pipeline_.hourly = hourlyCoordinator_;
    buildQuestions();
    buildCorrections();

    commitSubscription_ = activityCoordinator_->subscribe([this] { handIndexCommit(); });
    handIndexCommit();

    if (workspace_) {
        Platform::MainQueue& queue = queue_;
        std::weak_ptr<HourlyMemoryCoordinator> hourly = hourlyCoordinator_;
        wakeObservation_ = workspace_->addObserver(Platform::Workspace::Notification::didWake, [&queue, hourly] {
            queue.post([&queue, hourly] {
                Platform::spawn(queue, [hourly](std::stop_token) -> Platform::Task<void> {
                    if (const auto coordinator = hourly.lock()) co_await coordinator->wake();
                });
            });
        });
    }
}

void ObserverHost::handIndexCommit() {
    if (!activityCoordinator_ || !hourlyCoordinator_) return;
    const auto& commit = activityCoordinator_->lastIndexCommit();
    const std::optional<Platform::UUID> id = commit ? std::optional(commit->id) : std::nullopt;
    if (commitHanded_ && id == handedCommitID_) return;
    commitHanded_ = true;
    handedCommitID_ = id;
    // Loaded corrections cite the old generation's observations.
    const std::optional<Platform::UUID> generation = commit ? std::optional(commit->generationID) : std::nullopt;
    if (generation != handedGeneration_) invalidateCorrections();
    handedGeneration_ = generation;
    // Answers go stale only once a generation was seen. The commit that disappears while the index
    // is retired for quit leaves the saved answers as they are.
    if (lastGeneration_ && generation != lastGeneration_) {
        invalidateQuestionContext();
        if (questionCoordinator_ && (commit || !isRetiringActivityForShutdown_)) questionCoordinator_->sourcesDidChange();
    }
    if (generation) lastGeneration_ = generation;
    (void)hourlyCoordinator_->enqueueCommit(commit, true);
}

} // namespace TarvoVuvoApp
