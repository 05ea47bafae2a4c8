// The main window, drawn offscreen.
//
// Start: from the spawn of a process to the first paint of its main window, for the workspace
// (the application's launch, opening on its default section) and, in the same run, for the
// capture inspector alone in a window (the main window before the workspace). The process is this
// program started again with "--first-paint <kind>": it prints the monotonic time of its first
// paint and exits.
//
// Switching: through the 21 sections, each built and painted inside the workspace, beside building
// and painting the same pages alone.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QStyleFactory>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Background.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Clock.hpp"
#include "Platform/FakeAccessibility.hpp"
#include "Platform/FakeWorkspace.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UUID.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Entry/AppTexts.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Entry/TarvoVuvoAppState.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/QtMainQueue.hpp"
#include "TarvoVuvoApp/UI/TarvoVuvoApplication.hpp"
#include "TarvoVuvoApp/UI/TarvoWindow.hpp"
#include "TarvoVuvoApp/UI/Workspace/MemoryRootView.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/UI/VazozerInspector.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace TarvoVuvoApp;
using TarvoVuvoApp::UI::MemoryRootView;

std::int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Prints the time of the watched widget's first paint and ends the process.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // After this paint has been drawn.
            QTimer::singleShot(0, [] {
                std::printf("%lld\n", static_cast<long long>(monotonicNanoseconds()));
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

// The child process: the workspace or the capture inspector, over an observer host in a private
// folder, as the application builds them.
int firstPaint(int argc, char** argv, const std::string& kind, const fs::path& root) {
    QApplication application(argc, argv);
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) application.setStyle(fusion);
    Platform::Paths paths = Platform::Paths::rooted(root);
    Platform::SystemClock clock;
    UI::QtMainQueue queue(clock);
    Platform::ThreadPoolBackground background(queue, 2);
    Platform::FakeAccessibility accessibility;
    Platform::FakeWorkspace workspace;
    auto defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    const Platform::Bundle bundle{"/opt/tarvo", Platform::JSON::parse(R"({"CFBundleIdentifier": "sh.tarvo.vuvo"})")};
    FirstPaint watcher;

    if (kind == "workspace") {
        auto* tarvo = new UI::TarvoVuvoApplication(
            {queue, background, accessibility, workspace, paths, defaults, bundle, {"TarvoVuvo"}, /*systemTray=*/false});
        tarvo->launch();
        tarvo->window("memory-inspector")->installEventFilter(&watcher);
    } else {
        auto* language = new UI::InterfaceLanguage(defaults, queue);
        auto* state = new TarvoVuvoAppState({queue, background, accessibility, workspace, paths, defaults, bundle,
                                             {"TarvoVuvo"}, QuitSheetRouter::shared(), [] {}});
        auto* window = new UI::TarvoWindow({"memory-inspector", AppTexts::mainWindowTitle, QSize(1240, 840), QSize(1040, 700)},
                                           *language);
        window->setCentralWidget(new VazozerRuntime::UI::VazozerInspector(
            state->session, queue, {[] { return std::optional<std::string>(); }, [](std::function<void()>) {
                                        return Platform::Subscription();
                                    }},
            defaults, {}, {}, window));
        window->installEventFilter(&watcher);
        window->present();
    }
    return QApplication::exec();
}

// Spawns this program in first-paint mode over a private folder and returns the seconds from spawn
// to first paint.
double spawnToFirstPaint(const std::string& kind) {
    const auto root = fs::temp_directory_path() / ("tarvo-bench-" + Platform::UUID::random().lowercased());
    fs::create_directories(root);
    struct Removal {
        fs::path folder;
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removal{root};
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string mode = "--first-paint";
    std::string kindCopy = kind;
    std::string rootText = root.string();
    char* argv[] = {self.data(), mode.data(), kindCopy.data(), rootText.data(), nullptr};
    const auto started = monotonicNanoseconds();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    char buffer[64];
    for (ssize_t count; (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(count));
    ::close(pipe[0]);
    if (failed != 0) return -1;
    ::waitpid(pid, nullptr, 0);
    if (output.empty()) return -1;
    return static_cast<double>(std::stoll(output) - started) / 1e9;
}

void startToFirstPaint(benchmark::State& state, const std::string& kind) {
    for (auto _ : state) {
        const double seconds = spawnToFirstPaint(kind);
        if (seconds < 0) {
            state.SkipWithError("the child process did not paint");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

BENCHMARK_CAPTURE(startToFirstPaint, Workspace, std::string("workspace"))->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startToFirstPaint, CaptureInspectorAlone, std::string("inspector"))
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

// A page as a page factory builds it: the routed page's own widget stands in for every page.
QWidget* standInPage(const WorkspaceDestination& destination, QWidget* parent) {
    return new QLabel(VazozerRuntime::UI::qt(toString(destination.page)), parent);
}

struct SwitchingFixture {
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    UI::InterfaceLanguage language{defaults, queue};
};

void switchingThroughSections(benchmark::State& state) {
    SwitchingFixture fixture;
    std::set<WorkspacePage> pages;
    for (const auto& route : workspaceRoutes()) pages.insert(route.page);
    auto model = MemoryRootModel::create({fixture.queue, fixture.defaults, {}, pages, false, std::nullopt, {}});
    MemoryRootView view(model, fixture.language, standInPage);
    view.resize(1240, 840);
    view.show();
    for (auto _ : state) {
        for (const auto section : allTarvoNavigationCases) {
            model->show(section);
            benchmark::DoNotOptimize(view.grab());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(allTarvoNavigationCases.size()));
}
BENCHMARK(switchingThroughSections)->Unit(benchmark::kMillisecond);

void buildingTheSamePagesAlone(benchmark::State& state) {
    SwitchingFixture fixture;
    QWidget host;
    host.resize(1240 - MemoryRootView::sidebarWidth, 840 - MemoryRootView::topBarHeight);
    host.show();
    for (auto _ : state) {
        for (const auto section : allTarvoNavigationCases) {
            const auto& route = workspaceRoute(section);
            WorkspaceDestination destination{section, route.page};
            QWidget* page = route.placeholder
                                ? UI::contentUnavailable(route.placeholder->symbol, route.placeholder->title,
                                                         route.placeholder->description.value_or(Platform::Localized{}),
                                                         fixture.language, &host)
                                : standInPage(destination, &host);
            page->resize(host.size());
            page->show();
            benchmark::DoNotOptimize(page->grab());
            delete page;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(allTarvoNavigationCases.size()));
}
BENCHMARK(buildingTheSamePagesAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--first-paint") == 0) return firstPaint(argc, argv, argv[2], argv[3]);
    // Drawn offscreen unless told otherwise; the first-paint children inherit it.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) application.setStyle(fusion);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
