// Reads windows of programs we did not write (GTK 3 and a browser) in the private desktop session
// of run-under-xvfb.sh. A program that is not installed skips its test; scripts/setup installs them.

#include "AXVazozer/AXReader.hpp"
#include "DesktopSession.hpp"
#include "Platform/AtspiAccessibility.hpp"
#include "Platform/Clock.hpp"
#include "Platform/LinuxWorkspace.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerPolicy.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace AX = Platform::AX;
using VazozerCore::VazozerStatus;

std::optional<std::filesystem::path> program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        const auto end = std::min(directories.find(':', start), directories.size());
        const auto candidate = std::filesystem::path(directories.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Programs we did not write are polled less often than our own test window.
constexpr std::chrono::milliseconds pollInterval{100};

template <typename Condition>
bool eventually(Condition condition, double seconds) {
    return DesktopSession::eventually(condition, seconds, pollInterval);
}

// A program started in the session, in a process group of its own; killed when the value goes.
class Started {
public:
    Started(const std::filesystem::path& executable, std::vector<std::string> arguments,
            const std::vector<std::string>& extraEnvironment) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        for (const auto& entry : extraEnvironment) environment.push_back(entry);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        arguments.insert(arguments.begin(), executable.string());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, executable.c_str(), nullptr, &attributes, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawnattr_destroy(&attributes);
    }
    ~Started() { stop(); }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// The snapshot without its times, for comparing reads of one unchanged window.
VazozerCore::VazozerSnapshot content(VazozerCore::VazozerSnapshot snapshot) {
    snapshot.startedAt = {};
    snapshot.finishedAt = {};
    return snapshot;
}

std::string codes(const VazozerCore::ReadResult& result) {
    std::string text;
    for (const auto& diagnostic : result.diagnostics) text += diagnostic.code + " ";
    if (result.snapshot)
        for (const auto& diagnostic : result.snapshot->diagnostics) text += diagnostic.code + " ";
    return text;
}

bool timedOut(const VazozerCore::ReadResult& result) {
    const auto text = codes(result);
    return text.find("-25204") != std::string::npos || text.find("limit.duration") != std::string::npos;
}

std::string allText(const VazozerCore::VazozerSnapshot& snapshot) {
    std::string text;
    for (const auto& block : snapshot.blocks) text += block.text + "\n";
    return text;
}

class ThirdPartyApplication : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DesktopSession::enter(accessibility, pollInterval));
        folder = std::filesystem::temp_directory_path() / ("tarvo-ax-third-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        policy.maxNodes = 500;
        policy.maxDepth = 32;
        policy.maxCharacters = 20000;
        policy.maxDuration = 1.2;
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    bool frontmost(pid_t pid, double seconds) {
        return eventually([&] {
            const auto front = workspace.frontmostApplication();
            return front && front->processID == pid;
        }, seconds);
    }

    Platform::AtspiAccessibility accessibility;
    Platform::LinuxWorkspace workspace;
    Platform::SystemClock clock;
    Platform::LoopMainQueue mainQueue{clock};
    VazozerCore::VazozerPolicy policy;
    std::filesystem::path folder;
};

TEST_F(ThirdPartyApplication, StaticGtkWindowReadsTheSameEveryTime) {
    const auto zenity = program("zenity");
    if (!zenity) GTEST_SKIP() << "zenity is not installed (scripts/setup installs it)";
    const std::string prompt = "Name of the quarterly report";
    const std::string entry = "Figures 2026 draft";
    Started window(*zenity, {"--entry", "--title=Tarvo static window", "--text=" + prompt, "--entry-text=" + entry},
                   {"GTK_A11Y=atspi", "NO_AT_BRIDGE=0"});
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(frontmost(window.pid(), 20)) << "zenity never became the frontmost application";

    AXVazozer::AXReader reader(accessibility, workspace, mainQueue, clock);
    std::optional<VazozerCore::ReadResult> first;
    ASSERT_TRUE(eventually([&] {
        first = reader.read(policy, window.pid(), std::stop_token{});
        return first->status == VazozerStatus::captured && allText(*first->snapshot).find(entry) != std::string::npos;
    }, 10)) << "never captured the entry: " << codes(*first);

    const auto expected = content(*first->snapshot);
    for (int index = 0; index < 20; ++index) {
        const auto result = reader.read(policy, window.pid(), std::stop_token{});
        ASSERT_EQ(result.status, VazozerStatus::captured) << "read " << index << ": " << codes(result);
        EXPECT_FALSE(timedOut(result)) << "read " << index << ": " << codes(result);
        EXPECT_EQ(content(*result.snapshot), expected) << "read " << index << " differs:\n"
                                                       << allText(*result.snapshot) << "\nfrom\n"
                                                       << allText(expected);
    }
    EXPECT_NE(allText(expected).find(prompt), std::string::npos) << allText(expected);

    // What the user types (over the selected entry text) is read at once, not the answers kept
    // from before.
    const auto xdotool = program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    Started typer(*xdotool, {"type", "--delay", "0", " revised"}, {});
    ASSERT_GT(typer.pid(), 0);
    std::optional<VazozerCore::ReadResult> changed;
    EXPECT_TRUE(eventually([&] {
        changed = reader.read(policy, window.pid(), std::stop_token{});
        return changed->snapshot && allText(*changed->snapshot).find("revised") != std::string::npos;
    }, 5)) << (changed && changed->snapshot ? allText(*changed->snapshot) : codes(*changed));
}

TEST_F(ThirdPartyApplication, BrowserPageIsReadWithItsAddress) {
    auto browser = program("firefox-esr");
    if (!browser) browser = program("firefox");
    if (!browser) GTEST_SKIP() << "firefox-esr is not installed (scripts/setup installs it)";
    const std::string pageText = "Harbour inspection notes for the spring season";
    const auto page = folder / "page.html";
    std::ofstream(page) << "<!doctype html><html><head><title>Harbour notes</title></head><body><h1>Harbour</h1><p>"
                        << pageText << "</p></body></html>";
    const auto profile = folder / "profile";
    std::filesystem::create_directories(profile);
    // No network: every connection goes to a proxy that is not there.
    std::ofstream(profile / "user.js") << "user_pref(\"network.proxy.type\", 1);\n"
                                          "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
                                          "user_pref(\"network.proxy.http_port\", 1);\n"
                                          "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
                                          "user_pref(\"network.proxy.ssl_port\", 1);\n"
                                          "user_pref(\"network.proxy.no_proxies_on\", \"\");\n"
                                          "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                          "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                                          "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                                          "user_pref(\"app.update.enabled\", false);\n";
    const std::string url = "file://" + page.string();
    Started window(*browser, {"--no-remote", "--profile", profile.string(), url},
                   {"GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1", "HOME=" + folder.string()});
    ASSERT_GT(window.pid(), 0);
    ASSERT_TRUE(frontmost(window.pid(), 40)) << "the browser never became the frontmost application";

    AXVazozer::AXReader reader(accessibility, workspace, mainQueue, clock);
    std::optional<VazozerCore::ReadResult> last;
    ASSERT_TRUE(eventually([&] {
        last = reader.read(policy, window.pid(), std::stop_token{});
        return last->status == VazozerStatus::captured && last->snapshot->source.documentURL == url &&
               allText(*last->snapshot).find(pageText) != std::string::npos;
    }, 30)) << "the page was never captured with its address: " << codes(*last)
            << (last->snapshot ? " url=" + last->snapshot->source.documentURL.value_or("(none)") : std::string());

    // Read on for a minute at the capture's pace: the page stays the one captured, with its address,
    // never the interface's. A read the machine's load pushes past its time budget may be
    // discarded, not more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int reads = 0;
    int captured = 0;
    while (std::chrono::steady_clock::now() < until) {
        const auto result = reader.read(policy, window.pid(), std::stop_token{});
        ++reads;
        if (result.snapshot) {
            ++captured;
            EXPECT_EQ(result.snapshot->source.documentURL, url) << codes(result);
            EXPECT_NE(allText(*result.snapshot).find(pageText), std::string::npos) << allText(*result.snapshot);
        } else {
            EXPECT_NE(result.status, VazozerStatus::error) << codes(result);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_GT(reads, 30);
    EXPECT_GE(captured * 4, reads * 3) << captured << " of " << reads << " reads captured";

    // A browser that quits is gone for the backend too, however much of it was kept.
    const auto pid = window.pid();
    window.stop();
    EXPECT_TRUE(eventually([&] {
        return accessibility.copyAttributeValue(accessibility.applicationElement(pid), "AXFocusedWindow").error ==
               Platform::AX::invalidUIElement;
    }, 10));
}

} // namespace
