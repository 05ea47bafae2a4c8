#include "TarvoVuvoApp/Entry/TarvoVuvoAppState.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "Platform/Bundle.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/ProcessMode.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Host/ObserverHostConfiguration.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

// The fields in launch order, so that the const members are set in one place.
struct TarvoVuvoAppState::Built {
    std::shared_ptr<TarvoQuitCommand> quitCommand;
    std::shared_ptr<AppWindowLaunchRequest> launch;
    std::shared_ptr<ObserverHost> host;
    std::shared_ptr<VazozerRuntime::VazozerSession> session;
    std::optional<std::string> ownerFailure;
};

TarvoVuvoAppState::Built TarvoVuvoAppState::build(Environment& environment) {
    Built built;
    built.quitCommand = TarvoQuitCommand::create(environment.sheetRouter, environment.terminateApplication);
    built.launch = std::make_shared<AppWindowLaunchRequest>(AppWindowLaunchRequest::requestedWindow(environment.arguments));

    if (holdsArgument(environment.arguments, "--client") && environment.defaults) {
        try {
            environment.defaults->setBoolean(TarvoVuvoAppState::clientModeKey, true);
        } catch (const std::exception&) {
            // The store keeps the value for this process; the launch goes on.
        }
    }

    // No managed account exists in this build: the chronicles take no account check, so the key the
    // user gives in the chronicles panel is their model access; the editorial check answers false.
    // The installation comes from the bundle the process runs from (the main bundle in the
    // application, so TarvoInstallation::current()).
    auto configuration = ObserverHostConfiguration::product(
        {environment.paths, environment.defaults, environment.accessibility, environment.workspace, environment.queue,
         TarvoInstallation::fromBundle(environment.bundle)},
        /*autoStartChronicles=*/true, /*managedAccessReady=*/{}, [] { return false; });
    const ObserverHost::Environment hostEnvironment{environment.queue, environment.background,
                                                    &environment.accessibility, &environment.workspace,
                                                    environment.bundle.identifier()};
    try {
        built.host = ObserverHost::create(configuration, hostEnvironment);
        built.session = built.host->session();
    } catch (...) {
        const auto report = ObserverHost::ownerUnavailableReport(std::current_exception());
        built.ownerFailure = report.availability.reason();
        // Never reads: no owner and no automatic scheduling.
        built.session = VazozerRuntime::VazozerSession::create(
            {environment.queue, environment.background, &environment.accessibility, &environment.workspace,
             environment.bundle.identifier()},
            {configuration.reader, configuration.storageURL, environment.defaults, /*automaticScheduling=*/false, {},
             configuration.permissionCheck, {}});
        built.session->markOwnerUnavailable(report);
    }
    return built;
}

namespace {

// "--activity-query <text>" sets the activity search; "--activity-event <UUID>" selects that
// observation. The first occurrence counts; a missing value or a text that is no UUID is ignored.
void applyActivityArguments(const std::vector<std::string>& arguments, LocalActivityCoordinator& activity) {
    const auto valueAfter = [&](std::string_view flag) -> std::optional<std::string> {
        const auto found = std::find(arguments.begin(), arguments.end(), flag);
        if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
        return *std::next(found);
    };
    if (const auto query = valueAfter("--activity-query")) activity.setQuery(*query);
    if (const auto event = valueAfter("--activity-event")) {
        if (const auto id = Platform::UUID::parse(*event)) activity.setSelectedID(*id);
    }
}

Platform::Task<void> finishLaunch(std::shared_ptr<ObserverHost> host) { co_await host->finishLaunch(); }

} // namespace

TarvoVuvoAppState::TarvoVuvoAppState(Environment environment) : TarvoVuvoAppState(environment, build(environment)) {}

TarvoVuvoAppState::TarvoVuvoAppState(Environment& environment, Built built)
    : launch(std::move(built.launch)),
      host(std::move(built.host)),
      session(std::move(built.session)),
      ownerFailure(std::move(built.ownerFailure)),
      quitCommand(std::move(built.quitCommand)) {
    if (!host) return;
    if (const auto& activity = host->activityCoordinator()) applyActivityArguments(environment.arguments, *activity);
    ObserverHost::setCurrent(host);
    finishLaunch_ = Platform::spawn(environment.queue, finishLaunch(host));
}

TarvoVuvoAppState::~TarvoVuvoAppState() = default;

} // namespace TarvoVuvoApp
