// Capture of real desktop applications at the session's cadence (a read every 0.5 s), beside a
// bare walker of the same window in the same run. Each benchmark runs once and reports counters:
//
//   tarvo_cpu_pct      this process's CPU over the window of time, % of one core, without the
//                      benchmark's own comparison of the reads' contents (bookkeeping_cpu_pct)
//   walker_cpu_pct     the bare walker's CPU over a window of the same length
//   app_cpu_tarvo_pct  the application's CPU while we read; app_cpu_walker_pct while the walker reads
//   read_ms / read_max_ms  duration of one read (mean, maximum)
//   writes_per_s       socket writes of this process per second (each request to the bus is one)
//   distinct_reads     different snapshot contents among the window's reads (1: every read alike)
//   timeouts           reads that carried a request time-out or ran out of time
//   records_per_min    records the repeat rule would write for these reads (changes, plus one
//                      "unchanged" every 15 s)
//   typed_ms_max       typed text to a read holding it (zenity entry, editor), worst of 5
//   rss_mb             resident memory at the end
//   rss_start_mb / rss_end_mb / rss_growth_pct  the typing soak's resident memory
//
// Run in a desktop session with a window manager (scripts/bench does):
//   Tests/AXIntegrationTests/run-under-xvfb.sh build/release/Benchmarks/AXVazozerBenchmarks \
//     --benchmark_filter=Desktop
// TARVO_BENCH_SECONDS sets the window of time (default 15 s); TARVO_AX_TEST_WINDOW names our Qt
// window program. A program that is not installed skips its benchmark.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "AXVazozer/AXReader.hpp"
#include "Platform/AtspiAccessibility.hpp"
#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "Platform/LinuxWorkspace.hpp"
#include "Platform/LoopMainQueue.hpp"
#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerPolicy.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double windowSeconds() {
    const char* text = std::getenv("TARVO_BENCH_SECONDS");
    const double value = text != nullptr ? std::atof(text) : 0;
    return value > 0 ? value : 15;
}

std::optional<std::string> program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const auto candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

pid_t spawn(const std::string& executable, std::vector<std::string> arguments, const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const auto& entry : extra) environment.push_back(entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    arguments.insert(arguments.begin(), executable);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Standard input stays open and silent (a program that reads it must not spin on its end).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int input[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    pid_t pid = 0;
    if (posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (input[0] >= 0) ::close(input[0]); // the write end lives as long as this process
    return pid;
}

// Clock ticks of user and system CPU of a process so far.
double processCPUSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index == 14 || index == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double selfCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of the calling thread so far.
double threadCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double selfCount(const std::string& file, const std::string& key) {
    std::ifstream input("/proc/self/" + file);
    std::string line;
    while (std::getline(input, line))
        if (line.starts_with(key)) return std::atof(line.substr(key.size()).c_str());
    return 0;
}

std::string allText(const VazozerCore::VazozerSnapshot& snapshot) {
    std::string text;
    for (const auto& block : snapshot.blocks) text += block.text + "\n";
    return text;
}

bool timedOut(const VazozerCore::ReadResult& result) {
    std::string codes;
    for (const auto& diagnostic : result.diagnostics) codes += diagnostic.code + " ";
    if (result.snapshot)
        for (const auto& diagnostic : result.snapshot->diagnostics) codes += diagnostic.code + " ";
    return codes.find("-25204") != std::string::npos || codes.find("limit.duration") != std::string::npos;
}

std::string content(const VazozerCore::ReadResult& result) {
    if (!result.snapshot) return "status " + std::to_string(static_cast<int>(result.status));
    auto snapshot = *result.snapshot;
    snapshot.startedAt = {};
    snapshot.finishedAt = {};
    return Platform::JSON::write(Platform::JSON::encode(snapshot));
}

struct Desktop {
    Platform::AtspiAccessibility accessibility;
    Platform::LinuxWorkspace workspace;
    Platform::SystemClock clock;
    Platform::LoopMainQueue queue{clock};
    std::string error;

    Desktop() {
        if (std::getenv("DISPLAY") == nullptr) {
            error = "run under Tests/AXIntegrationTests/run-under-xvfb.sh";
            return;
        }
        accessibility.requestTrust();
        if (!accessibility.isProcessTrusted()) error = "the AT-SPI accessibility bus is not reachable";
    }
};

Desktop* desktop(benchmark::State& state) {
    static Desktop shared;
    if (shared.error.empty()) return &shared;
    state.SkipWithError(shared.error.c_str());
    return nullptr;
}

class Application {
public:
    Application(Desktop& desktop, pid_t pid) : desktop_(desktop), pid_(pid) {}
    ~Application() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    pid_t pid() const { return pid_; }

    bool inFront(double limit) const {
        const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
        while (Clock::now() < deadline) {
            const auto front = desktop_.workspace.frontmostApplication();
            if (front && front->processID == pid_) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    Desktop& desktop_;
    pid_t pid_;
};

VazozerCore::VazozerPolicy policy() {
    VazozerCore::VazozerPolicy policy;
    policy.maxNodes = 500;
    policy.maxDepth = 32;
    policy.maxCharacters = 400000;
    policy.maxDuration = 1.2;
    return policy;
}

// Reads the application every 0.5 s for the window of time, then lets the walker do the same.
void measure(benchmark::State& state, Desktop& desktop, const Application& application, const std::string& needle,
             bool typing) {
    AXVazozer::AXReader reader(desktop.accessibility, desktop.workspace, desktop.queue, desktop.clock);
    const auto readPolicy = policy();
    const auto warmDeadline = Clock::now() + std::chrono::seconds(30);
    bool ready = false;
    std::string last;
    while (!ready && Clock::now() < warmDeadline) {
        const auto result = reader.read(readPolicy, application.pid(), std::stop_token{});
        ready = result.status == VazozerCore::VazozerStatus::captured &&
                allText(*result.snapshot).find(needle) != std::string::npos;
        last = "status " + std::to_string(static_cast<int>(result.status)) + ":";
        for (const auto& diagnostic : result.diagnostics) last += " " + diagnostic.code;
        if (result.snapshot) last += " text " + allText(*result.snapshot).substr(0, 200);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!ready) {
        const auto message = "the window was never captured with its text; last read " + last;
        state.SkipWithError(message.c_str());
        return;
    }
    const double span = windowSeconds();
    for (auto _ : state) {
        std::set<std::string> contents;
        std::vector<std::string> sequence;
        double readSeconds = 0;
        double readMax = 0;
        double bookkeeping = 0; // comparing the reads' contents, not part of reading
        int reads = 0;
        int timeouts = 0;
        const double cpuBefore = selfCPUSeconds();
        const double appBefore = processCPUSeconds(application.pid());
        const double writesBefore = selfCount("io", "syscw:");
        const auto started = Clock::now();
        auto next = started;
        while (Clock::now() - started < std::chrono::duration<double>(span)) {
            const auto readStart = Clock::now();
            const auto result = reader.read(readPolicy, application.pid(), std::stop_token{});
            const double took = seconds(Clock::now() - readStart);
            readSeconds += took;
            readMax = std::max(readMax, took);
            ++reads;
            const double bookkeepingStart = threadCPUSeconds();
            if (timedOut(result)) ++timeouts;
            sequence.push_back(content(result));
            contents.insert(sequence.back());
            bookkeeping += threadCPUSeconds() - bookkeepingStart;
            next += std::chrono::milliseconds(500);
            std::this_thread::sleep_until(next);
        }
        const double elapsed = seconds(Clock::now() - started);
        state.counters["tarvo_cpu_pct"] = 100 * (selfCPUSeconds() - cpuBefore - bookkeeping) / elapsed;
        state.counters["bookkeeping_cpu_pct"] = 100 * bookkeeping / elapsed;
        state.counters["app_cpu_tarvo_pct"] = 100 * (processCPUSeconds(application.pid()) - appBefore) / elapsed;
        state.counters["writes_per_s"] = (selfCount("io", "syscw:") - writesBefore) / elapsed;
        state.counters["read_ms"] = 1000 * readSeconds / std::max(reads, 1);
        state.counters["read_max_ms"] = 1000 * readMax;
        state.counters["distinct_reads"] = static_cast<double>(contents.size());
        state.counters["timeouts"] = timeouts;
        // The repeat rule: a record for every change, an "unchanged" one at most every 15 s.
        int records = 0;
        double sinceRecord = 1e9;
        for (std::size_t index = 0; index < sequence.size(); ++index) {
            sinceRecord += 0.5;
            if (index == 0 || sequence[index] != sequence[index - 1] || sinceRecord >= 15) {
                ++records;
                sinceRecord = 0;
            }
        }
        state.counters["records_per_min"] = records * 60.0 / elapsed;

        if (typing) {
            const auto xdotool = program("xdotool");
            double worst = -1;
            for (int sample = 0; xdotool && sample < 5; ++sample) {
                const std::string word = " typed" + std::to_string(sample) + "x";
                const auto typer = spawn(*xdotool, {"type", "--delay", "0", word}, {});
                ::waitpid(typer, nullptr, 0);
                const auto typed = Clock::now();
                auto tick = typed;
                while (Clock::now() - typed < std::chrono::seconds(5)) {
                    const auto result = reader.read(readPolicy, application.pid(), std::stop_token{});
                    if (result.snapshot && allText(*result.snapshot).find(word.substr(1)) != std::string::npos) break;
                    tick += std::chrono::milliseconds(500);
                    std::this_thread::sleep_until(tick);
                }
                worst = std::max(worst, 1000 * seconds(Clock::now() - typed));
            }
            state.counters["typed_ms_max"] = worst;
        }

        std::string walker = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "AtspiBareWalker";
        if (::access(walker.c_str(), X_OK) == 0) {
            const double walkerAppBefore = processCPUSeconds(application.pid());
            const auto walkerStarted = Clock::now();
            const auto pid = spawn(walker, {std::to_string(application.pid()), std::to_string(span)}, {});
            rusage usage{};
            int status = 0;
            ::wait4(pid, &status, 0, &usage);
            const double walkerElapsed = seconds(Clock::now() - walkerStarted);
            const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            state.counters["walker_cpu_pct"] = 100 * cpu / walkerElapsed;
            state.counters["app_cpu_walker_pct"] =
                100 * (processCPUSeconds(application.pid()) - walkerAppBefore) / walkerElapsed;
        }
        state.counters["rss_mb"] = selfCount("status", "VmRSS:") / 1024;
    }
}

std::filesystem::path scratch() {
    auto folder = std::filesystem::temp_directory_path() / ("tarvo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

void BM_DesktopZenityEntry(benchmark::State& state) {
    auto* session = desktop(state);
    const auto zenity = program("zenity");
    if (session == nullptr) return;
    if (!zenity) return state.SkipWithError("zenity is not installed");
    Application application(*session, spawn(*zenity, {"--entry", "--text=Name of the report", "--entry-text=Draft"}, {}));
    if (!application.inFront(20)) return state.SkipWithError("zenity never came to the front");
    measure(state, *session, application, "Draft", true);
}
BENCHMARK(BM_DesktopZenityEntry)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DesktopZenityText300KB(benchmark::State& state) {
    auto* session = desktop(state);
    const auto zenity = program("zenity");
    if (session == nullptr) return;
    if (!zenity) return state.SkipWithError("zenity is not installed");
    const auto file = scratch() / "text.txt";
    {
        std::ofstream out(file);
        for (int line = 0; out.tellp() < 300 * 1024; ++line)
            out << "Line " << line << " of the long text, with a few words to fill it out properly.\n";
    }
    Application application(*session, spawn(*zenity, {"--text-info", "--filename=" + file.string()}, {}));
    if (!application.inFront(20)) return state.SkipWithError("zenity never came to the front");
    measure(state, *session, application, "Line 1 of the long text", false);
}
BENCHMARK(BM_DesktopZenityText300KB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DesktopGtkEditor2000Lines(benchmark::State& state) {
    auto* session = desktop(state);
    const auto editor = program("mousepad");
    if (session == nullptr) return;
    if (!editor) return state.SkipWithError("mousepad is not installed");
    const auto file = scratch() / "notes.txt";
    {
        std::ofstream out(file);
        for (int line = 0; line < 2000; ++line) out << "Editor line " << line << " holds some ordinary prose.\n";
    }
    // Settings in memory: the editor keeps its session there, and one killed by an earlier run would
    // otherwise open with a dialog offering to restore it.
    Application application(*session, spawn(*editor, {file.string()},
                                            {"HOME=" + scratch().string(), "GSETTINGS_BACKEND=memory"}));
    if (!application.inFront(30)) return state.SkipWithError("the editor never came to the front");
    measure(state, *session, application, "Editor line 1 holds", true);
}
BENCHMARK(BM_DesktopGtkEditor2000Lines)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DesktopQtWindow(benchmark::State& state) {
    auto* session = desktop(state);
    const char* window = std::getenv("TARVO_AX_TEST_WINDOW");
    if (session == nullptr) return;
    if (window == nullptr) return state.SkipWithError("set TARVO_AX_TEST_WINDOW to our Qt window program");
    Application application(*session, spawn(window, {"A label of the benchmark window", "Several lines\nof notes",
                                                     "benchmark-secret", "A control text"},
                                            {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}));
    if (!application.inFront(20)) return state.SkipWithError("the window never came to the front");
    measure(state, *session, application, "A label of the benchmark window", false);
}
BENCHMARK(BM_DesktopQtWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A user typing a word every 3 s into a text window while it is read every 0.5 s: resident memory
// at the start and the end of the soak (TARVO_BENCH_SOAK_MINUTES, default 2) and its growth.
void BM_DesktopTypingSoak(benchmark::State& state) {
    auto* session = desktop(state);
    const auto zenity = program("zenity");
    const auto xdotool = program("xdotool");
    if (session == nullptr) return;
    if (!zenity || !xdotool) return state.SkipWithError("zenity or xdotool is not installed");
    const auto file = scratch() / "soak.txt";
    {
        std::ofstream out(file);
        for (int line = 0; line < 200; ++line) out << "Soak line " << line << " with a few words.\n";
    }
    Application application(*session, spawn(*zenity, {"--text-info", "--editable", "--filename=" + file.string()}, {}));
    if (!application.inFront(20)) return state.SkipWithError("zenity never came to the front");
    const char* minutesText = std::getenv("TARVO_BENCH_SOAK_MINUTES");
    const double minutes = minutesText != nullptr && std::atof(minutesText) > 0 ? std::atof(minutesText) : 2;
    AXVazozer::AXReader reader(session->accessibility, session->workspace, session->queue, session->clock);
    const auto readPolicy = policy();
    for (auto _ : state) {
        const auto started = Clock::now();
        auto next = started;
        auto nextWord = started;
        double firstRSS = 0;
        int words = 0;
        double cpuBefore = selfCPUSeconds();
        while (Clock::now() - started < std::chrono::duration<double>(60 * minutes)) {
            benchmark::DoNotOptimize(reader.read(readPolicy, application.pid(), std::stop_token{}));
            if (firstRSS == 0 && Clock::now() - started > std::chrono::seconds(10)) firstRSS = selfCount("status", "VmRSS:");
            if (Clock::now() >= nextWord) {
                const auto typer = spawn(*xdotool, {"type", "--delay", "0", "word" + std::to_string(words++) + " "}, {});
                ::waitpid(typer, nullptr, 0);
                nextWord += std::chrono::seconds(3);
            }
            next += std::chrono::milliseconds(500);
            std::this_thread::sleep_until(next);
        }
        const double lastRSS = selfCount("status", "VmRSS:");
        state.counters["rss_start_mb"] = firstRSS / 1024;
        state.counters["rss_end_mb"] = lastRSS / 1024;
        state.counters["rss_growth_pct"] = firstRSS > 0 ? 100 * (lastRSS - firstRSS) / firstRSS : 0;
        state.counters["tarvo_cpu_pct"] = 100 * (selfCPUSeconds() - cpuBefore) / seconds(Clock::now() - started);
    }
}
BENCHMARK(BM_DesktopTypingSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DesktopBrowserPage(benchmark::State& state) {
    auto* session = desktop(state);
    auto browser = program("firefox-esr");
    if (!browser) browser = program("firefox");
    if (session == nullptr) return;
    if (!browser) return state.SkipWithError("firefox-esr is not installed");
    const auto folder = scratch();
    const auto page = folder / "page.html";
    std::ofstream(page) << "<!doctype html><title>Harbour notes</title><h1>Harbour</h1><p>Harbour inspection notes "
                           "for the spring season.</p>";
    const auto profile = folder / "profile";
    std::filesystem::create_directories(profile);
    std::ofstream(profile / "user.js") << "user_pref(\"network.proxy.type\", 1);\n"
                                          "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
                                          "user_pref(\"network.proxy.http_port\", 1);\n"
                                          "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
                                          "user_pref(\"network.proxy.ssl_port\", 1);\n"
                                          "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n";
    Application application(*session, spawn(*browser, {"--no-remote", "--profile", profile.string(), "file://" + page.string()},
                                            {"GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1", "HOME=" + folder.string()}));
    if (!application.inFront(40)) return state.SkipWithError("the browser never came to the front");
    measure(state, *session, application, "Harbour inspection notes", false);
}
BENCHMARK(BM_DesktopBrowserPage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
