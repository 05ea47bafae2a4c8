// Starts the real application in a private desktop session (CTest runs this executable through
// the accessibility tests' session script) with a private home, lets it capture a window of ours,
// starts a second instance meanwhile, quits the first with SIGTERM, and reads what is on disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AtspiAccessibility.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include "EndToEndSupport.hpp"

namespace {

namespace fs = std::filesystem;
using EndToEnd::eventually;
using EndToEnd::Process;
using EndToEnd::readFile;

const std::string windowTitle = "Tarvo end-to-end notes";
const std::string knownText = "Renew the Lisbon office lease before the 7731 deadline";

// Every file under the folders, with its size, modification time and content.
std::map<std::string, std::string> snapshot(const std::vector<fs::path>& folders) {
    std::map<std::string, std::string> files;
    for (const auto& folder : folders) {
        if (!fs::exists(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat status {};
            if (::lstat(entry.path().c_str(), &status) != 0) continue;
            std::string description = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
                                      std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
            if (S_ISREG(status.st_mode)) description += " " + readFile(entry.path());
            files[entry.path().string()] = description;
        }
    }
    return files;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_NE(std::getenv("TARVO_AX_SESSION"), nullptr)
            << "this test needs the desktop session of Tests/AXIntegrationTests/run-under-xvfb.sh (CTest uses it)";
        // Accessibility switched on for the session, as the user's "Allow Accessibility" does.
        accessibility.requestTrust();
        ASSERT_TRUE(eventually([&] { return accessibility.isProcessTrusted(); }, 10))
            << "the AT-SPI accessibility bus is not reachable or accessibility stays disabled";

        root = fs::temp_directory_path() / ("tarvo-e2e-" + Platform::UUID::random().lowercased());
        for (const char* folder : {"home", "config/tarvo", "data", "state", "cache", "applications", "logs"}) {
            fs::create_directories(root / folder);
        }
        // Capture is to resume at launch, as after a first "Start capture".
        std::ofstream(root / "config/tarvo/sh.tarvo.vuvo.json") << R"({"resumeVazozerAtLaunch": true})";
        windowDesktopFile = root / "applications" / "sh.tarvo.EndToEndWindow.desktop";
        std::ofstream(windowDesktopFile) << "[Desktop Entry]\nType=Application\nName=" << windowTitle
                                         << "\nExec=EndToEndWindow\n";
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const char* log : {"first.log", "second.log", "window.log", "keyring.log"}) {
                std::cerr << "---- " << log << "\n" << readFile(root / "logs" / log) << "\n";
            }
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        return ::EndToEnd::privateEnvironment(root, extra);
    }

    std::unique_ptr<Process> startTarvo(const char* log, const std::vector<std::string>& extra = {},
                                        const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> command{TARVO_APPLICATION};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<Process>(command, environment(extra), root / "logs" / log);
    }

    bool startKeyring() {
        keyring = ::EndToEnd::startKeyring(root, environment());
        return keyring != nullptr;
    }

    // The first indexed observation that a search of the application's activity index finds.
    std::optional<Platform::UUID> firstIndexedMatch(const std::string& query) const {
        const auto folder = product() / "observations" / ".local-activity";
        if (!fs::is_directory(folder)) return std::nullopt;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().filename() != "index.sqlite") continue;
            try {
                UnderstandingEngine::LocalVazozerIndex index(entry.path().string(), false);
                if (const auto found = index.search(query, 1); !found.empty()) return found.front().id;
            } catch (const std::exception&) {
                // Being written; read it at the next pass.
            }
        }
        return std::nullopt;
    }

    // Ids of the indexed observations that a search of the application's activity index finds.
    std::size_t indexedMatches(const std::string& query) const {
        const auto folder = product() / "observations" / ".local-activity";
        if (!fs::is_directory(folder)) return 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().filename() != "index.sqlite") continue;
            try {
                UnderstandingEngine::LocalVazozerIndex index(entry.path().string(), false);
                if (const auto found = index.search(query, 10); !found.empty()) return found.size();
            } catch (const std::exception&) {
                // Being written; read it at the next pass.
            }
        }
        return 0;
    }

    // The texts of the static texts in the application's windows, read through the accessibility bus.
    std::vector<std::string> staticTexts(pid_t pid) {
        namespace AX = Platform::AX;
        std::vector<std::string> texts;
        std::vector<AX::Element> stack{accessibility.applicationElement(pid)};
        for (std::size_t visited = 0; !stack.empty() && visited < 3000; ++visited) {
            const auto element = stack.back();
            stack.pop_back();
            const std::string_view names[] = {"AXRole", "AXChildren", "AXValue"};
            const auto answer = accessibility.copyAttributeValues(element, names);
            if (answer.error != AX::success || !answer.values) continue;
            const auto* role = std::get_if<std::string>(&(*answer.values)[0]);
            const auto* value = std::get_if<std::string>(&(*answer.values)[2]);
            if (role && *role == "AXStaticText" && value) texts.push_back(*value);
            if (const auto* children = std::get_if<AX::ElementList>(&(*answer.values)[1])) {
                stack.insert(stack.end(), children->begin(), children->end());
            }
        }
        return texts;
    }

    fs::path product() const { return root / "data" / "TarvoVuvoVazozer"; }

    // A journal record of status "captured" whose texts hold the known text.
    bool journalHoldsKnownText() const {
        const auto journal = product() / "observations";
        if (!fs::is_directory(journal)) return false;
        for (const auto& entry : fs::directory_iterator(journal)) {
            if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
            try {
                const auto record = Platform::JSON::parse(readFile(entry.path()));
                if (record.value("status", "") != "captured" || !record.contains("snapshot")) continue;
                for (const auto& block : record["snapshot"]["blocks"]) {
                    if (block.value("text", "").find(knownText) != std::string::npos) return true;
                }
            } catch (const std::exception&) {
                // A record being written; read it at the next pass.
            }
        }
        return false;
    }

    Platform::AtspiAccessibility accessibility;
    std::unique_ptr<Process> keyring;
    fs::path root;
    fs::path windowDesktopFile;
};

TEST_F(EndToEnd, CapturesTheUsersWorkAloneAndQuitsCleanly) {
    auto first = startTarvo("first.log");
    ASSERT_GT(first->pid(), 0) << "could not start " << TARVO_APPLICATION;
    ASSERT_TRUE(eventually([&] { return fs::exists(product() / "observer-control" / "status.json"); }, 30))
        << "the first instance never took the capture";

    Process window({TARVO_END_TO_END_WINDOW, windowTitle, knownText},
                   environment({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "GIO_LAUNCHED_DESKTOP_FILE=" + windowDesktopFile.string()}),
                   root / "logs" / "window.log");
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(eventually([&] { return journalHoldsKnownText(); }, 45))
        << "no captured record holds the window's text";

    // A second instance, while the first holds the capture. The first is held still meanwhile so
    // that every change on disk could only come from the second.
    first->signal(SIGSTOP);
    const std::vector<fs::path> tarvoFolders{product(), root / "config" / "tarvo", root / "state" / "Tarvo"};
    const auto before = snapshot(tarvoFolders);
    {
        auto second = startTarvo("second.log");
        ASSERT_TRUE(eventually([&] {
            return readFile(root / "logs" / "second.log").find("Another Tarvo already holds the capture") != std::string::npos;
        }, 30)) << "the second instance did not say that capture is unavailable";
        // Time for anything it would still write.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        second->signal(SIGTERM);
        EXPECT_EQ(second->waitForExit(20), 0) << "the second instance should end at once and cleanly";
    }
    EXPECT_EQ(snapshot(tarvoFolders), before) << "the second instance wrote into Tarvo's folders";
    first->signal(SIGCONT);

    // Quit with SIGTERM: the host stops, closes its writers and traces the shutdown.
    first->signal(SIGTERM);
    ASSERT_EQ(first->waitForExit(40), 0) << "the first instance did not quit cleanly";
    const auto diagnostic = Platform::JSON::parse(readFile(product() / "observer-control" / "shutdown-diagnostic.json"));
    EXPECT_EQ(diagnostic["phase"], "replyToAppKit");
    EXPECT_EQ(diagnostic["outcome"], "completed");
    EXPECT_EQ(diagnostic["completed"], true);
    EXPECT_TRUE(journalHoldsKnownText());
}

TEST_F(EndToEnd, IndexesTheCapturedWindowForTheActivitySearch) {
    ASSERT_TRUE(startKeyring()) << "the keyring daemon did not start";
    auto tarvo = startTarvo("first.log", {}, {"--activity-query", "Lisbon office lease"});
    ASSERT_GT(tarvo->pid(), 0) << "could not start " << TARVO_APPLICATION;
    ASSERT_TRUE(eventually([&] { return fs::exists(product() / "observer-control" / "status.json"); }, 30))
        << "the application never took the capture";

    Process window({TARVO_END_TO_END_WINDOW, windowTitle, knownText},
                   environment({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "GIO_LAUNCHED_DESKTOP_FILE=" + windowDesktopFile.string()}),
                   root / "logs" / "window.log");
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(eventually([&] { return journalHoldsKnownText(); }, 45)) << "no captured record holds the window's text";
    EXPECT_TRUE(eventually([&] { return indexedMatches("Lisbon office lease") > 0; }, 30))
        << "the running application did not index the captured text";
    EXPECT_EQ(indexedMatches("zebracrossingnotcaptured"), 0u);

    tarvo->signal(SIGTERM);
    EXPECT_EQ(tarvo->waitForExit(40), 0);
}

TEST_F(EndToEnd, TheJournalPageListsTheCapturedWindowAndOpensIt) {
    ASSERT_TRUE(startKeyring()) << "the keyring daemon did not start";
    std::ofstream(root / "config/tarvo/sh.tarvo.vuvo.json")
        << R"({"resumeVazozerAtLaunch": true, "tarvo.navigation.destination": "activity"})";
    auto tarvo = startTarvo("first.log", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}, {"--activity-query", "Lisbon office lease"});
    ASSERT_GT(tarvo->pid(), 0) << "could not start " << TARVO_APPLICATION;
    const auto shows = [&](pid_t pid, const std::string& text) {
        const auto texts = staticTexts(pid);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    ASSERT_TRUE(eventually([&] { return fs::exists(product() / "observer-control" / "status.json"); }, 30))
        << "the application never took the capture";

    Process window({TARVO_END_TO_END_WINDOW, windowTitle, knownText},
                   environment({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "GIO_LAUNCHED_DESKTOP_FILE=" + windowDesktopFile.string()}),
                   root / "logs" / "window.log");
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(eventually([&] { return journalHoldsKnownText(); }, 45)) << "no captured record holds the window's text";
    ASSERT_TRUE(eventually([&] { return firstIndexedMatch("Lisbon office lease").has_value(); }, 30))
        << "the running application did not index the captured text";
    // The search given at launch lists the window's observation as a card titled by the window.
    EXPECT_TRUE(eventually([&] { return shows(tarvo->pid(), "Search on this computer · no AI call"); }, 30))
        << "the workspace did not open on the journal";
    EXPECT_TRUE(eventually([&] { return shows(tarvo->pid(), windowTitle); }, 30)) << "the journal does not list the window";
    EXPECT_FALSE(shows(tarvo->pid(), "No observation"));
    const auto observed = *firstIndexedMatch("Lisbon office lease");
    tarvo->signal(SIGTERM);
    ASSERT_EQ(tarvo->waitForExit(40), 0);

    // Opened at launch, the observation shows in its sheet with the captured text.
    auto again = startTarvo("second.log", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}, {"--activity-event", observed.uuidString()});
    ASSERT_GT(again->pid(), 0);
    EXPECT_TRUE(eventually([&] { return shows(again->pid(), "Saved observation") && shows(again->pid(), knownText); }, 40))
        << "the journal did not open the observation";
    again->signal(SIGTERM);
    EXPECT_EQ(again->waitForExit(40), 0);
}

TEST_F(EndToEnd, OpensTheWorkspaceOnTheStoredSection) {
    // The profile section: its title shows only in the top bar while no account is ready.
    std::ofstream(root / "config/tarvo/sh.tarvo.vuvo.json") << R"({"tarvo.navigation.destination": "profile"})";
    auto tarvo = startTarvo("first.log", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    ASSERT_GT(tarvo->pid(), 0) << "could not start " << TARVO_APPLICATION;
    const auto shows = [&](const std::string& text) {
        const auto texts = staticTexts(tarvo->pid());
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(eventually([&] { return shows("My profile"); }, 40)) << "the workspace did not open on the stored section";
    EXPECT_TRUE(shows("Complete your setup to see your profile."));

    tarvo->signal(SIGTERM);
    EXPECT_EQ(tarvo->waitForExit(40), 0);
    const auto stored = Platform::JSON::parse(readFile(root / "config/tarvo/sh.tarvo.vuvo.json"));
    EXPECT_EQ(stored.value("tarvo.navigation.destination", ""), "profile") << "restoring must not change the stored section";
}

} // namespace
