#pragma once

// What the end-to-end tests share: waiting for a condition, reading a file whole and a child
// process of the real executable.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace EndToEnd {

namespace fs = std::filesystem;

template <typename Condition>
inline bool eventually(Condition condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

inline std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A child process with its own environment and its output in a file; killed if still running
// when the value goes.
class Process {
public:
    Process(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, const fs::path& log,
            const fs::path& input = "/dev/null") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> argumentCopy = arguments;
        std::vector<std::string> environmentCopy = environment;
        std::vector<char*> argv;
        for (auto& argument : argumentCopy) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environmentCopy) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ <= 0 || status_) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status once it has ended, within `seconds`; absent when it is still running.
    std::optional<int> waitForExit(double seconds) {
        eventually([&] {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_.has_value();
        }, seconds);
        return status_;
    }

private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

// This process's environment with a private home and Tarvo's folders under `root`, then `extra`.
inline std::vector<std::string> privateEnvironment(const fs::path& root, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("HOME=") || text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("XDG_DATA_HOME=") ||
            text.starts_with("XDG_STATE_HOME=") || text.starts_with("XDG_CACHE_HOME=") || text.starts_with("QT_") ||
            text.starts_with("GIO_LAUNCHED_DESKTOP_FILE") || text.starts_with("TARVO_TEST_SERVICE_PORT=")) {
            continue;
        }
        entries.push_back(text);
    }
    for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{
             {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
             {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"}}) {
        entries.push_back(name + "=" + (root / folder).string());
    }
    entries.push_back("QT_QPA_PLATFORM=xcb");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// A keyring daemon on the session bus with an unlocked login keyring in the private home under
// `root`, as a desktop login provides; null when it did not come up.
inline std::unique_ptr<Process> startKeyring(const fs::path& root, const std::vector<std::string>& environment) {
    const auto password = root / "keyring-password";
    std::ofstream(password) << "tarvo-test-password";
    auto keyring = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        environment, root / "logs" / "keyring.log", password);
    if (keyring->pid() <= 0 || !eventually([&] { return fs::exists(root / "data" / "keyrings" / "login.keyring"); }, 10))
        return nullptr;
    return keyring;
}

} // namespace EndToEnd
