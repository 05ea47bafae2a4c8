#include "TarvoVuvoApp/Host/ObserverHostConfiguration.hpp"

#include "Platform/LibsecretKeychain.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionEngine.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"

#include <utility>

#include "AXVazozer/AXReader.hpp"
#include "AXVazozer/AccessibilityPermission.hpp"
#include "Platform/MainQueue.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"

namespace TarvoVuvoApp {

namespace {

constexpr double productPollInterval = 0.5;
constexpr std::string_view hourlyModel = "gpt-5.6-luna";
constexpr double productAcknowledgementTimeout = 10;
constexpr double productAutomaticIdeasInterval = 60;

} // namespace

ObserverHostConfiguration ObserverHostConfiguration::product(const ProductPlatform& platform, bool autoStartChronicles,
                                                             std::function<bool()> managedAccessReady,
                                                             std::function<bool()> managedEditorialAccessReady) {
    const auto support = productSupportDirectory(platform.paths, platform.installation);

    ObserverHostConfiguration configuration;
    configuration.controlRoot = support / controlFolderName;
    configuration.storageURL = support / observationsFolderName;
    configuration.hourlyDirectory = support / hourlyFolderName;
    configuration.editorialDirectory = support / editorialFolderName;
    configuration.reader = std::make_shared<AXVazozer::AXReader>(platform.accessibility, platform.workspace,
                                                                 platform.queue, platform.queue.clock());
    configuration.permissionCheck = [&accessibility = platform.accessibility, &workspace = platform.workspace] {
        return AXVazozer::AccessibilityPermission(accessibility, workspace).isGranted();
    };
    configuration.defaults = platform.defaults;
    configuration.automaticScheduling = true;
    configuration.activateActivity = true;
    configuration.makeActivityWorker = [](const std::filesystem::path& journal, const std::filesystem::path& generation) {
        return std::make_shared<LocalActivityWorker>(journal, generation, 64, std::make_shared<Platform::LibsecretKeychain>(),
                                                     std::make_shared<LocalActivityQuestionEngine>());
    };
    configuration.resumeEmbeddedMeetingRecorder = true;
    configuration.resumeAtLaunch = std::nullopt;
    configuration.pollInterval = productPollInterval;
    configuration.acknowledgementTimeout = productAcknowledgementTimeout;
    configuration.autoStartChronicles = autoStartChronicles;
    configuration.automaticIdeasInterval = productAutomaticIdeasInterval;
    configuration.observationInventoryEnabled = true;
    configuration.hourlyConfiguration = UnderstandingEngine::HourlyMemoryRunnerConfiguration::application();
    configuration.makeHourlyClient = [managedAccessReady](const std::string& key) {
        TarvoGoalModelBudget::ClientOptions options;
        options.managedAccessReady = managedAccessReady;
        options.apiKey = key;
        options.model = std::string(hourlyModel);
        options.reasoningEffort = "medium";
        options.maximumOutputTokens = 4000;
        return TarvoGoalModelBudget::shared().client(std::move(options));
    };
    configuration.budgetSnapshot = [] { return TarvoGoalModelBudget::shared().ledgerSnapshot(); };
    configuration.managedAccessReady = std::move(managedAccessReady);
    configuration.managedEditorialAccessReady = std::move(managedEditorialAccessReady);
    return configuration;
}

std::filesystem::path ObserverHostConfiguration::productSupportDirectory(const Platform::Paths& paths,
                                                                         const TarvoInstallation& installation) {
    if (!installation.profile) return paths.applicationSupport() / productFolderName;
    return paths.applicationSupport() / (std::string(testerProductFolderPrefix) + *installation.profile);
}

} // namespace TarvoVuvoApp
