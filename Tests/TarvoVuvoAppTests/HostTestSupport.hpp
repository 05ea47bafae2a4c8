#pragma once

// An observer host over a temporary product folder, driven in virtual time: a manual queue and
// clock, an inline background, a scripted reader, and scripted pipeline coordinators that log each
// call together with the shutdown phase on disk at that moment.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "EntryTestSupport.hpp"
#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/FakeAccessibility.hpp"
#include "Platform/FakeWorkspace.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UUID.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Host/ObserverHostConfiguration.hpp"
#include "TarvoVuvoApp/Host/ObserverHostPipeline.hpp"
#include "TarvoVuvoApp/Host/ShutdownDiagnostic.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCore/VazozerReading.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace HostTesting {

namespace fs = std::filesystem;
using TarvoVuvoApp::MainQueueLatch;
using TarvoVuvoApp::ObserverHost;
using TarvoVuvoApp::ObserverHostConfiguration;
using TarvoVuvoApp::ObserverHostPipeline;
using TarvoVuvoApp::ShutdownDiagnostic;
using VazozerCore::ReadResult;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerStatus;
using VazozerRuntime::VazozerCommandOutcome;
using Kind = ObserverResilience::ObserverCommandKind;

using EntryTests::readFile;
using EntryTests::writeFile;

inline unsigned modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
    return status.st_mode & 07777;
}

// Names directly inside `folder`, sorted; empty when it does not exist.
inline std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename());
    return names;
}

// Record files of a journal folder ("<ID>.json").
inline std::set<std::string> recordNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& name : namesIn(folder))
        if (name.size() == 41 && name.ends_with(".json")) names.insert(name);
    return names;
}

// Every path below `folder` with its size and modification time, to show that nothing changed.
inline std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> treeOf(const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        const std::int64_t modified =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
        tree[fs::relative(entry.path(), folder)] = {entry.is_regular_file() ? entry.file_size() : 0, modified};
    }
    return tree;
}

inline VazozerCore::VazozerSnapshot snapshotOf(const std::string& text) {
    VazozerCore::VazozerSnapshot snapshot;
    snapshot.startedAt = Platform::Date::fromSecondsSince1970(1'704'067'200);
    snapshot.finishedAt = snapshot.startedAt.addingSeconds(0.05);
    snapshot.source = VazozerCore::VazozerSource{
        .processID = 42,
        .bundleID = std::string("org.example.Editor"),
        .appName = "Editor",
        .windowID = "w1",
        .windowTitle = std::string("Notes"),
        .documentURL = std::nullopt,
        .documentTitle = std::nullopt,
    };
    snapshot.blocks.push_back(
        VazozerCore::TextBlock{.id = "b0", .text = text, .role = "AXStaticText", .attribute = "AXValue"});
    snapshot.nodesVisited = 3;
    snapshot.isComplete = true;
    return snapshot;
}

// Answers captured snapshots "text 1", "text 2", … (each different, so each is written).
class FakeReader final : public VazozerCore::VazozerReading {
public:
    ReadResult read(const VazozerCore::VazozerPolicy&, std::stop_token) override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return ReadResult{.status = VazozerStatus::captured,
                          .snapshot = snapshotOf("text " + std::to_string(reads_)),
                          .diagnostics = {}};
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    int reads_ = 0;
};

// What the scripted coordinators share: a log of "name@phase/outcome" entries (the phase and
// outcome read from shutdown-diagnostic.json when the call began, "-" without a file), gates that
// hold a call until opened, and names of calls that fail.
struct Script {
    explicit Script(Platform::MainQueue& queue) : queue(queue) {}

    std::string onDisk() const {
        if (!fs::is_regular_file(diagnostic)) return "-";
        const auto read = ShutdownDiagnostic::decode(readFile(diagnostic));
        return std::string(TarvoVuvoApp::toString(read.phase)) + "/" +
               std::string(TarvoVuvoApp::toString(read.outcome));
    }
    void note(const std::string& name) {
        log.push_back(name + "@" + onDisk());
        if (failing.contains(name)) throw std::runtime_error(name + " failed");
    }
    Platform::Task<void> step(std::string name) {
        note(name);
        // The map keeps the latch; a frame holding it too would keep itself alive if it never opens.
        if (const auto gate = gates.find(name); gate != gates.end()) co_await gate->second->wait();
    }
    // Holds every later call of `name` until the returned latch opens.
    std::shared_ptr<MainQueueLatch> hold(const std::string& name) {
        auto latch = std::make_shared<MainQueueLatch>(queue);
        gates[name] = latch;
        return latch;
    }
    // The names logged, without their phases.
    std::vector<std::string> calls() const {
        std::vector<std::string> names;
        for (const auto& entry : log) names.push_back(entry.substr(0, entry.find('@')));
        return names;
    }

    Platform::MainQueue& queue;
    fs::path diagnostic;
    std::vector<std::string> log;
    std::map<std::string, std::shared_ptr<MainQueueLatch>> gates;
    std::set<std::string> failing;
};

class ScriptedMeetings final : public ObserverHostPipeline::MeetingHistory {
public:
    explicit ScriptedMeetings(Script& script) : script_(script) {}
    std::optional<ObserverHostPipeline::MeetingAccountScope> identityAccountScope() const override { return scope; }
    void updateMeetingIdentityContext(const ObserverHostPipeline::MeetingIdentityContext& context) override {
        contexts.push_back(context);
    }
    void startSyncIfEnabled() override { script_.note("meetings.startSync"); }
    void beginClear() override { isClearing = true; }
    void setIsClearing(bool clearing) override { isClearing = clearing; }
    Platform::Task<void> disconnectSyncBeforeClear() override { return script_.step("meetings.disconnect"); }
    Platform::Task<void> purgeUnderOwner() override { return script_.step("meetings.purge"); }
    Platform::Task<void> close() override { return script_.step("meetings.close"); }

    std::optional<ObserverHostPipeline::MeetingAccountScope> scope;
    std::vector<ObserverHostPipeline::MeetingIdentityContext> contexts;
    bool isClearing = false;

private:
    Script& script_;
};

class ScriptedEditorial final : public ObserverHostPipeline::Editorial {
public:
    explicit ScriptedEditorial(Script& script) : script_(script) {}
    Platform::Task<void> activate() override { return script_.step("editorial.activate"); }
    Platform::Task<void> prepareAutomaticIdeasIfNeeded() override { return script_.step("editorial.prepare"); }
    void removeMemorySources() override { script_.note("editorial.removeMemorySources"); }
    Platform::Task<void> close() override { return script_.step("editorial.close"); }

private:
    Script& script_;
};

class ScriptedWriting final : public ObserverHostPipeline::SourcedWriting {
public:
    explicit ScriptedWriting(Script& script) : script_(script) {}
    Platform::Task<void> activate() override { return script_.step("writing.activate"); }
    Platform::Task<void> purge() override { return script_.step("writing.purge"); }
    Platform::Task<void> close() override { return script_.step("writing.close"); }

private:
    Script& script_;
};

class ScriptedCorrections final : public ObserverHostPipeline::Corrections {
public:
    explicit ScriptedCorrections(Script& script) : script_(script) {}
    Platform::Task<void> closeAdmission() override {
        isAdmissionClosed = true;
        return script_.step("corrections.closeAdmission");
    }
    void setIsAdmissionClosed(bool closed) override { isAdmissionClosed = closed; }

    bool isAdmissionClosed = false;

private:
    Script& script_;
};

class ScriptedQuestions final : public ObserverHostPipeline::Questions {
public:
    explicit ScriptedQuestions(Script& script) : script_(script) {}
    void purgeHistoryBeforeSourceDeletion() override { script_.note("questions.purge"); }
    Platform::Task<void> closeAdmission() override { return script_.step("questions.closeAdmission"); }

private:
    Script& script_;
};

class ScriptedMemory final : public ObserverHostPipeline::ClaimMemory {
public:
    explicit ScriptedMemory(Script& script) : script_(script) {}
    Platform::Task<void> clearDerivedMemory() override { return script_.step("memory.clear"); }
    Platform::Task<void> closeAdmission() override { return script_.step("memory.closeAdmission"); }

private:
    Script& script_;
};

class ScriptedActivity final : public ObserverHostPipeline::LocalActivity {
public:
    explicit ScriptedActivity(Script& script) : script_(script) {}
    void activate() override { script_.note("activity.activate"); }
    Platform::Task<void> retire(std::function<void()> afterInvalidation) override {
        script_.note(afterInvalidation ? "activity.retireSignalling" : "activity.retire");
        if (afterInvalidation) afterInvalidation();
        co_return;
    }
    void wakeAfterPurge() override { script_.note("activity.wake"); }
    std::optional<Platform::UUID> lastIndexCommitGeneration() const override { return std::nullopt; }

private:
    Script& script_;
};

class ScriptedHourly final : public ObserverHostPipeline::HourlyMemory {
public:
    explicit ScriptedHourly(Script& script) : script_(script) {}
    Platform::Task<PurgeOutcome> purgeHistory() override {
        script_.note("hourly.purge");
        co_return purgeOutcome;
    }
    std::optional<std::string> error() const override { return errorText; }
    Platform::Task<void> retire() override { return script_.step("hourly.retire"); }

    PurgeOutcome purgeOutcome;
    std::optional<std::string> errorText;

private:
    Script& script_;
};

class HostTest : public ::testing::Test {
protected:
    HostTest() { script.diagnostic = diagnosticFile(); }

    // Held calls are let go so that every task ends before the folder goes.
    ~HostTest() override {
        for (const auto& [name, gate] : script.gates) gate->open();
        queue.runUntilIdle();
        hosts_.clear();
        queue.runUntilIdle();
    }

    fs::path support() const { return ObserverHostConfiguration::productSupportDirectory(paths_, {}); }
    fs::path control() const { return support() / "observer-control"; }
    fs::path observations() const { return support() / "observations"; }
    fs::path diagnosticFile() const { return control() / "shutdown-diagnostic.json"; }
    fs::path markerFile() const { return control() / "pause-boundary.json"; }
    const Platform::Paths& paths() const { return paths_; }

    // The production platform over the temporary folder and the test's fakes.
    ObserverHostConfiguration::ProductPlatform productPlatform(TarvoVuvoApp::TarvoInstallation installation = {}) {
        return {.paths = paths_,
                .defaults = defaults,
                .accessibility = accessibility,
                .workspace = workspace,
                .queue = queue,
                .installation = std::move(installation)};
    }

    // The production configuration over the temporary folder, with the test's reader, clock,
    // defaults and permission; no loops unless a test asks.
    ObserverHostConfiguration configuration() {
        auto result = ObserverHostConfiguration::product(productPlatform(), false);
        result.reader = reader;
        result.permissionCheck = [this] { return trusted; };
        result.clock = std::shared_ptr<const Platform::Clock>(std::shared_ptr<void>(), &clock);
        result.automaticScheduling = false;
        result.pollInterval.reset();
        result.automaticIdeasInterval.reset();
        return result;
    }

    ObserverHostPipeline scriptedPipeline() {
        ObserverHostPipeline pipeline;
        pipeline.meetings = meetings = std::make_shared<ScriptedMeetings>(script);
        pipeline.editorial = std::make_shared<ScriptedEditorial>(script);
        pipeline.writing = std::make_shared<ScriptedWriting>(script);
        pipeline.corrections = corrections = std::make_shared<ScriptedCorrections>(script);
        pipeline.questions = std::make_shared<ScriptedQuestions>(script);
        pipeline.memory = std::make_shared<ScriptedMemory>(script);
        pipeline.activity = std::make_shared<ScriptedActivity>(script);
        pipeline.hourly = hourly = std::make_shared<ScriptedHourly>(script);
        return pipeline;
    }

    std::shared_ptr<ObserverHost> makeHost(ObserverHostConfiguration configuration,
                                           ObserverHostPipeline pipeline = {}) {
        auto host = ObserverHost::create(std::move(configuration),
                                         ObserverHost::Environment{queue, background, nullptr, nullptr, std::nullopt},
                                         std::move(pipeline));
        hosts_.push_back(host);
        return host;
    }
    std::shared_ptr<ObserverHost> makeHost() { return makeHost(configuration()); }

    // Lets go of every host built so far.
    void releaseHosts() {
        hosts_.clear();
        queue.runUntilIdle();
    }

    template <typename T>
    T complete(Platform::Task<T> task) {
        return Platform::runToCompletion(queue, std::move(task));
    }

    // A host that captures: resumed through the owner, its session reading.
    std::shared_ptr<ObserverHost> capturingHost(ObserverHostConfiguration configuration,
                                                ObserverHostPipeline pipeline = {}) {
        auto host = makeHost(std::move(configuration), std::move(pipeline));
        complete(host->session()->start(false));
        EXPECT_TRUE(host->session()->isRunning());
        return host;
    }
    std::shared_ptr<ObserverHost> capturingHost() { return capturingHost(configuration()); }

    // One read of the capture session, to its commit.
    void readOnce(const std::shared_ptr<ObserverHost>& host) {
        host->session()->scheduleRead();
        queue.runUntilIdle();
    }

    std::optional<ShutdownDiagnostic> diagnosticOnDisk() const {
        if (!fs::exists(diagnosticFile())) return std::nullopt;
        return ShutdownDiagnostic::decode(readFile(diagnosticFile()));
    }

    // The command files waiting in commands/.
    std::size_t commandFiles() const { return namesIn(control() / "commands").size(); }

    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    Platform::FakeAccessibility accessibility{&clock};
    Platform::FakeWorkspace workspace;
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
    bool trusted = true;
    Script script{queue};
    std::shared_ptr<ScriptedMeetings> meetings;
    std::shared_ptr<ScriptedCorrections> corrections;
    std::shared_ptr<ScriptedHourly> hourly;

private:
    EntryTests::TemporaryFolder folder_;
    Platform::Paths paths_ = Platform::Paths::rooted(folder_.path());
    std::vector<std::shared_ptr<ObserverHost>> hosts_;
};

} // namespace HostTesting
