#include "Platform/FakeWorkspace.hpp"

namespace Platform {

FakeWorkspace::FakeWorkspace() = default;
FakeWorkspace::~FakeWorkspace() = default;

void FakeWorkspace::setFrontmostApplication(std::optional<RunningApplication> application) {
    std::lock_guard lock(mutex_);
    frontmost_ = std::move(application);
}

void FakeWorkspace::setCurrentProcessID(std::int32_t processID) {
    std::lock_guard lock(mutex_);
    currentProcessID_ = processID;
}

void FakeWorkspace::setQueryHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    queryHook_ = std::move(hook);
}

void FakeWorkspace::setOpenSettingsResult(bool opens) {
    std::lock_guard lock(mutex_);
    opensSettings_ = opens;
}

void FakeWorkspace::post(Notification notification) {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : observers_)
            if (entry.first == notification) callbacks.push_back(entry.second);
    }
    for (auto& callback : callbacks) callback();
}

std::size_t FakeWorkspace::frontmostQueries() const {
    std::lock_guard lock(mutex_);
    return frontmostQueries_;
}

std::size_t FakeWorkspace::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

std::size_t FakeWorkspace::observerCount(Notification notification) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [token, entry] : observers_)
        if (entry.first == notification) ++count;
    return count;
}

std::vector<Workspace::ObservationToken> FakeWorkspace::removedTokens() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

std::size_t FakeWorkspace::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

std::size_t FakeWorkspace::settingsOpened() const {
    std::lock_guard lock(mutex_);
    return settingsOpened_;
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() const {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        ++frontmostQueries_;
        hook = queryHook_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    return frontmost_;
}

std::int32_t FakeWorkspace::currentProcessID() const {
    std::lock_guard lock(mutex_);
    return currentProcessID_;
}

Workspace::ObservationToken FakeWorkspace::addObserver(Notification notification, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    const auto token = nextToken_++;
    observers_.emplace(token, std::make_pair(notification, std::move(callback)));
    return token;
}

void FakeWorkspace::removeObserver(ObservationToken token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
    removed_.push_back(token);
}

bool FakeWorkspace::activateCurrentApplication() {
    std::lock_guard lock(mutex_);
    ++activations_;
    return true;
}

bool FakeWorkspace::openAccessibilitySettings() {
    std::lock_guard lock(mutex_);
    ++settingsOpened_;
    return opensSettings_;
}

} // namespace Platform
