#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ObserverResilience/ObserverOwnerRuntime.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Date.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerConfiguration.hpp"
#include "UnderstandingEngine/ModelSpendLedger.hpp"

namespace Platform {
class Accessibility;
class MainQueue;
class UserDefaults;
class Workspace;
} // namespace Platform

namespace VazozerCore {
class VazozerReading;
}

namespace UnderstandingEngine {
class UnderstandingModelClient;
}

namespace TarvoVuvoApp {

class LocalActivityWorking;
class LocalQuestionRequestBudget;
class TarvoGoalModelBudget;

// Everything the observer host takes at construction: where the local pipeline keeps its files,
// the window reader, clocks, switches and the periods of its loops. The application, the preview
// and the command-line tools run the same host over other folders by passing another value.
//
// A plain value holding no open file. Durations are seconds. The functions documented "main
// queue" are called only there; `clock` may be read from any thread.
struct ObserverHostConfiguration {
    static constexpr std::string_view productFolderName = "TarvoVuvoVazozer";
    // Followed by the profile: a tester installation's product folder.
    static constexpr std::string_view testerProductFolderPrefix = "TarvoVuvoTester-";
    static constexpr std::string_view controlFolderName = "observer-control";
    static constexpr std::string_view observationsFolderName = "observations";
    static constexpr std::string_view hourlyFolderName = "hourly-memory";
    static constexpr std::string_view editorialFolderName = "editorial";

    // The owner control folder: the owner runtime's files and the host's own.
    std::filesystem::path controlRoot;
    // The observation store: the capture journal and the folders derived from it.
    std::filesystem::path storageURL;
    std::filesystem::path hourlyDirectory;
    // Absent: "editorial" beside `storageURL`.
    std::optional<std::filesystem::path> editorialDirectory;
    std::shared_ptr<VazozerCore::VazozerReading> reader;
    // Main queue: whether this process may read other windows. Empty: the accessibility trust of
    // the host's environment, or never without one.
    std::function<bool()> permissionCheck;
    // Main queue: the capture session's clock. Empty: the main queue clock's wall time.
    std::function<Platform::Date()> now;
    // The owner runtime's clock, and the time stamped on owner commands and shutdown diagnostics.
    std::shared_ptr<const Platform::Clock> clock = std::make_shared<Platform::SystemClock>();
    // Where the capture session keeps its settings; may be null.
    std::shared_ptr<Platform::UserDefaults> defaults;
    bool automaticScheduling = true;
    // Activate the local activity coordinator once the pipeline is built.
    bool activateActivity = true;
    // Makes the activity index worker for a journal folder and a generation folder. When set and
    // the pipeline brings no local activity of its own, the host builds its coordinator.
    std::function<std::shared_ptr<LocalActivityWorking>(const std::filesystem::path&, const std::filesystem::path&)>
        makeActivityWorker;
    // False: the host starts the meeting history's synchronisation at build (no effect pending).
    bool resumeEmbeddedMeetingRecorder = true;
    // Whether capture resumes at launch; absent: the capture session's remembered intent decides.
    std::optional<bool> resumeAtLaunch;
    // Main queue: the consent gate asked before a resume is accepted. Empty: no gate.
    std::function<bool()> vazozerAuthorizationCheck;
    // Period of the owner mailbox polling loop; absent: no loop, so commands written by another
    // process wait until this host posts one of its own.
    std::optional<double> pollInterval;
    // How long a posted owner command waits for its acknowledgement.
    double acknowledgementTimeout = 10;
    bool autoStartChronicles = false;
    // Period of the automatic idea loop; absent: no loop.
    std::optional<double> automaticIdeasInterval;
    bool observationInventoryEnabled = true;
    // Main queue: whether the managed account may make model calls now (and for the editorial and
    // writing side).
    std::function<bool()> managedAccessReady;
    std::function<bool()> managedEditorialAccessReady;
    // The hourly runner's limits.
    UnderstandingEngine::HourlyMemoryRunnerConfiguration hourlyConfiguration =
        UnderstandingEngine::HourlyMemoryRunnerConfiguration::application();
    // Any thread: the hourly model client for a key (empty for the managed route). Empty: a
    // client that refuses every call.
    std::function<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>(const std::string&)> makeHourlyClient;
    // The question model client for a question's budget; when set it is used whatever model access
    // the hourly chronicles report. Empty: a budgeted client of `goalModelBudget`.
    std::function<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>(std::shared_ptr<LocalQuestionRequestBudget>)>
        makeQuestionClient;
    // The budget paid question calls are admitted through. Empty: the application's shared budget.
    std::shared_ptr<const TarvoGoalModelBudget> goalModelBudget;
    // Any thread, may fail: the spend ledger's figures. Empty: none.
    std::function<UnderstandingEngine::ModelSpendLedgerSnapshot()> budgetSnapshot;
    // The user's own service keys: empty when there are none.
    std::string hourlyAPIKey;
    std::optional<std::string> credentialLoadWarning;
    std::string airscaleAPIKey;
    // Main queue: checks that every source a correction cites is still as cited; throws otherwise.
    // Empty: the check over the host's local activity index.
    std::function<Platform::Task<void>(std::vector<UnderstandingEngine::HourlyMemoryCitation>, std::stop_token)>
        correctionValidator;
    ObserverResilience::ObserverOwnerHooks hooks;
    // Overall limit of a stop, from its start; writers still closing after it are abandoned so
    // that quitting never hangs. Longer than `acknowledgementTimeout`, so an unacknowledged stop
    // still has time to close every writer.
    double shutdownDeadline = 15;

    // The platform objects of the production configuration. They must outlive the configuration's
    // reader, which refers to them.
    struct ProductPlatform {
        Platform::Paths paths;
        // The application's standard user-defaults store.
        std::shared_ptr<Platform::UserDefaults> defaults;
        Platform::Accessibility& accessibility;
        Platform::Workspace& workspace;
        Platform::MainQueue& queue;
        // Names the product folder: the installation of the bundle the process runs from.
        TarvoInstallation installation;
    };

    // The windowed application's configuration over the product folder. Cannot fail: nothing is
    // opened or created here.
    static ObserverHostConfiguration product(const ProductPlatform& platform, bool autoStartChronicles,
                                             std::function<bool()> managedAccessReady = {},
                                             std::function<bool()> managedEditorialAccessReady = {});

    // The product folder in the user's Application Support folder: "TarvoVuvoVazozer" for the
    // ordinary installation, "TarvoVuvoTester-<profile>" for a tester installation, so that the two
    // never share data.
    static std::filesystem::path productSupportDirectory(const Platform::Paths& paths,
                                                         const TarvoInstallation& installation);
};

} // namespace TarvoVuvoApp
