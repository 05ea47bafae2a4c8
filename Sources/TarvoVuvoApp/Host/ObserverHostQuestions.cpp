// The observer host's questions: the context over the activity index, the hourly store and the
// corrections, the coordinator that asks through it, the model clients it pays for, and the
// invalidations the host's other members send it.

#include <utility>

#include "Platform/Background.hpp"
#include "Platform/TarvoLocalization.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/ActivityPage/ActivityDates.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionContext.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHostServices.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHostSources.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

namespace {

// Read afresh for every client, so that a key entered or an account connected later counts.
Platform::Task<LocalQuestionModelAccess> modelAccess(std::weak_ptr<HourlyMemoryCoordinator> weak) {
    LocalQuestionModelAccess access;
    if (const auto hourly = weak.lock()) {
        access.apiKey = hourly->apiKey();
        access.hasModelAccess = hourly->hasModelAccess();
        access.managedAccessReady = hourly->managedAccessReady();
    }
    co_return access;
}

using MakeQuestionClient = decltype(ObserverHostConfiguration::makeQuestionClient);

Platform::Task<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>>
configuredClient(MakeQuestionClient make, std::shared_ptr<LocalQuestionRequestBudget> budget) {
    co_return make(std::move(budget));
}

} // namespace

void ObserverHost::buildQuestions() {
    if (pipeline_.questions) return;
    if (!questionBackground_) {
        ownedQuestionBackground_ = std::make_unique<Platform::ThreadPoolBackground>(queue_, 1);
        questionBackground_ = ownedQuestionBackground_.get();
    }

    std::weak_ptr<HourlyMemoryCoordinator> hourly = hourlyCoordinator_;
    std::weak_ptr<ObserverHost> weak = weak_from_this();
    LocalQuestionHourlyStoreAccess store = [hourly]() -> std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> {
        const auto coordinator = hourly.lock();
        return coordinator ? coordinator->hourlyStore() : nullptr;
    };
    LocalQuestionCorrections::Importer importer = [weak]() -> std::shared_ptr<LegacyCorrectionImporter> {
        const auto host = weak.lock();
        return host ? host->correctionImporter_ : nullptr;
    };
    // No meeting history in this build: questions are answered without meetings.
    questionContext_ = std::make_shared<LocalQuestionContext>(
        std::make_shared<LocalQuestionActivitySource>(activityCoordinator_),
        std::make_shared<LocalQuestionHourlyRecords>(background_, store),
        std::make_shared<LocalQuestionCorrections>(background_, store, std::move(importer)), nullptr,
        [] { return ActivityDates::timeZoneID(); });

    LocalQuestionCoordinator::Services services;
    services.packetProvider = localQuestionPacketProvider(questionContext_);
    services.revalidate = localQuestionRevalidation(questionContext_);
    if (auto make = configuration_.makeQuestionClient) {
        services.makeClient = [make = std::move(make)](std::shared_ptr<LocalQuestionRequestBudget> budget) {
            return configuredClient(make, std::move(budget));
        };
    } else {
        goalModelBudget_ = configuration_.goalModelBudget
                               ? configuration_.goalModelBudget
                               : std::make_shared<const TarvoGoalModelBudget>(TarvoGoalModelBudget::shared());
        services.makeClient = makeLocalQuestionClientFactory(goalModelBudget_, [hourly] { return modelAccess(hourly); });
    }
    const auto clock = configuration_.clock;
    services.now = [clock] { return clock->now(); };
    // The deadline is watched on the queue, so it is measured by the queue's clock.
    services.uptime = [queueClock = &queue_.clock()] { return queueClock->monotonicSeconds(); };
    services.interfaceLanguage = [defaults = configuration_.defaults] {
        return Platform::TarvoLocalization::language(defaults.get());
    };
    questionCoordinator_ = LocalQuestionCoordinator::make(queue_, *questionBackground_, configuration_.storageURL,
                                                          std::move(services), LocalQuestionSearchPolicy::standard());
    pipeline_.questions = std::make_shared<LocalQuestionPipelineMember>(questionCoordinator_);

    historyWillClearSubscription_ = session_->subscribeHistoryWillClear([weak] {
        if (const auto host = weak.lock()) {
            host->invalidateCorrections();
            host->clearQuestions();
        }
    });
}

void ObserverHost::invalidateQuestionContext() {
    if (questionContext_) {
        questionContext_->invalidate();
    } else if (correctionImporter_) {
        correctionImporter_->invalidate();
    }
}

void ObserverHost::questionSourcesDidChange() {
    invalidateQuestionContext();
    if (questionCoordinator_) questionCoordinator_->sourcesDidChange();
}

void ObserverHost::clearQuestions() {
    invalidateQuestionContext();
    if (questionCoordinator_) questionCoordinator_->clear();
}

} // namespace TarvoVuvoApp
