#include "TarvoVuvoApp/UI/ProcessEntry.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QSessionManager>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AtspiAccessibility.hpp"
#include "Platform/Background.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Clock.hpp"
#include "Platform/LinuxWorkspace.hpp"
#include "Platform/Error.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UI/TarvoLogo.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/PermissionDiagnostics.hpp"
#include "TarvoVuvoApp/Entry/ProcessEnvironment.hpp"
#include "TarvoVuvoApp/Entry/ProcessMode.hpp"
#include "TarvoVuvoApp/Entry/TarvoApplicationRelaunch.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"
#include "TarvoVuvoApp/Entry/TarvoVuvoAppState.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenance.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenanceAccount.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/UI/QtMainQueue.hpp"
#include "TarvoVuvoApp/UI/TarvoVuvoApplication.hpp"
#include "TarvoVuvoApp/UI/TerminationSignals.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp::UI {

namespace {

// One write of the whole text, as the failure texts of the command-line modes are written.
void writeError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::shared_ptr<Platform::UserDefaults> standardDefaults(const Platform::Bundle& bundle) {
    try {
        return std::make_shared<Platform::FileUserDefaults>(
            Platform::FileUserDefaults::suitePath(ProcessEnvironment::applicationIdentifier(bundle)));
    } catch (const std::exception&) {
        return std::make_shared<Platform::FileUserDefaults>(
            Platform::FileUserDefaults::suitePath(ProcessEnvironment::defaultApplicationIdentifier));
    }
}

int runPermissionDiagnostics(const std::vector<std::string>& arguments, const Platform::Bundle& bundle) {
    try {
        const auto defaults = standardDefaults(bundle);
        // Asked of the accessibility bus without switching anything on.
        Platform::AtspiAccessibility accessibility;
        PermissionDiagnostics::run(arguments, {bundle, TarvoInstallation::current(),
                                               [&accessibility] { return accessibility.isProcessTrusted(); },
                                               defaults.get()});
        return 0;
    } catch (...) {
        writeError(PermissionDiagnostics::failureText);
        return 1;
    }
}

// The failure text of the hourly retry, absent when the hour is current.
Platform::Task<void> hourlyRetry(std::vector<std::string> arguments, HourlyMaintenance::Environment environment,
                                 std::shared_ptr<std::promise<std::optional<std::string>>> result) {
    std::optional<std::string> failure;
    try {
        auto parsed = HourlyMaintenanceArguments::parse(arguments);
        co_await HourlyMaintenance::run(std::move(parsed), std::move(environment));
    } catch (...) {
        failure = Platform::describeError(std::current_exception());
    }
    result->set_value(std::move(failure));
}

// "--hourly-retry": one task on a main queue of its own; nothing else of the application starts.
int runHourlyRetry(const std::vector<std::string>& arguments, const Platform::Bundle& bundle) {
    Platform::SystemClock clock;
    Platform::LoopMainQueue queue(clock);
    Platform::ThreadPoolBackground background(queue, 3);
    Platform::AtspiAccessibility accessibility;
    Platform::LinuxWorkspace workspace;
    const auto defaults = standardDefaults(bundle);
    auto configuration = ObserverHostConfiguration::product(
        {Platform::Paths::current(), defaults, accessibility, workspace, queue, TarvoInstallation::fromBundle(bundle)},
        /*autoStartChronicles=*/false);
    HourlyMaintenance::Environment environment{
        .host = {queue, background, &accessibility, &workspace, bundle.identifier()},
        .configuration = std::move(configuration),
        .restoreAccount = [&bundle] { return restoreHeadlessAccount(bundle); },
        .makeHourlyClient = &productHourlyClient,
        .print = [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        },
    };
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto done = result->get_future();
    Platform::spawn(queue, hourlyRetry(arguments, std::move(environment), result));
    const auto failure = done.get();
    if (failure) writeError("Hourly retry failed: " + *failure + "\n");
    // The process ends here, with the host and its threads as they are.
    std::fflush(stdout);
    std::_Exit(failure ? 1 : 0);
}

// Light drawing whatever the desktop's theme, as every window of the application asks.
void applyLightAppearance(QApplication& application) {
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        application.setStyle(fusion);
        application.setPalette(fusion->standardPalette());
    }
}

QIcon applicationIcon() {
    QPixmap pixmap(256, 256);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    Platform::UI::TarvoLogo::draw(painter, QRectF(0, 0, 256, 256), /*monochrome=*/false, Qt::black);
    painter.end();
    return QIcon(pixmap);
}

constexpr int drainLimitSeconds = 10;

// Turns the Qt event loop until `done` holds or `seconds` have passed; returns `done()`.
bool drainUntil(const std::function<bool()>& done, int seconds) {
    if (done()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline) loop.quit();
    });
    check.start(20);
    loop.exec();
    return done();
}

int runApplication(int argc, char** argv, std::vector<std::string> arguments, const Platform::Bundle& bundle) {
    if (const auto problem = ProcessEnvironment::graphicalSessionProblem(Platform::Paths::environmentVariable)) {
        writeError(*problem + "\n");
        return 1;
    }
    // The accessibility thread owns GLib's default main context (see Platform::AtspiConnection);
    // Qt's own loop must not iterate it.
    ::setenv("QT_NO_GLIB", "1", 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvo"));
    // The desktop-file id is the bundle identifier, as for every application on this desktop.
    QGuiApplication::setDesktopFileName(QString::fromStdString(ProcessEnvironment::applicationIdentifier(bundle)));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    applyLightAppearance(application);

    Platform::Paths paths = Platform::Paths::current();
    const auto defaults = standardDefaults(bundle);
    Platform::SystemClock clock;
    Platform::AtspiAccessibility accessibility;
    Platform::LinuxWorkspace workspace;
    QtMainQueue queue(clock);
    Platform::ThreadPoolBackground background(queue, std::max(2u, std::min(4u, std::thread::hardware_concurrency())));

    int status = 0;
    std::weak_ptr<ObserverHost> host;
    std::weak_ptr<VazozerRuntime::VazozerSession> session;
    {
        TarvoVuvoApplication tarvo({queue, background, accessibility, workspace, paths, defaults, bundle,
                                    std::move(arguments)});
        QObject::connect(&tarvo, &TarvoVuvoApplication::readyToExit, &application, [] { QApplication::exit(0); },
                         Qt::QueuedConnection);
        TerminationSignals terminationSignals([&tarvo](int) { tarvo.requestTermination(); });
        // The session ending asks too; the quit must not end the event loop before the host stops.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &tarvo,
                         [&tarvo](QSessionManager&) { tarvo.requestTermination(); });
        tarvo.launch();
        if (tarvo.state().ownerFailure) writeError("Tarvo: " + *tarvo.state().ownerFailure + "\n");
        status = QApplication::exec();
        host = tarvo.state().host;
        session = tarvo.state().session;
    }
    // Work still in flight (a window read, say) holds the host or the session and may need the main
    // queue to finish; the pool cannot be joined before it has. Keep the queue turning meanwhile.
    if (!drainUntil([&] { return host.expired() && session.expired(); }, drainLimitSeconds)) {
        writeError("Tarvo: work still running " + std::to_string(drainLimitSeconds) + " s after the quit; ending now.\n");
        std::_Exit(status);
    }
    return status;
}

} // namespace

int runProcess(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    const auto& bundle = Platform::Bundle::main();
    const auto mode = chooseProcessMode(arguments, bundle);
    switch (mode) {
    case ProcessMode::application:
        return runApplication(argc, argv, std::move(arguments), bundle);
    case ProcessMode::permissionDiagnostics:
        return runPermissionDiagnostics(arguments, bundle);
    case ProcessMode::hourlyRetry:
        return runHourlyRetry(arguments, bundle);
    case ProcessMode::finishApplicationInstall:
        return TarvoApplicationRelaunch::finish(
            arguments, bundle, ProcessEnvironment::installationLogFolder(Platform::Paths::current()));
    default:
        writeError("Tarvo: " + std::string(flagOf(mode)) + " is not available in this build.\n");
        return 1;
    }
}

} // namespace TarvoVuvoApp::UI
