#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Workspace.hpp"

namespace Platform {

// A workspace for tests. Thread-safe; `post` calls the observers on the calling thread, outside the
// fake's lock.
class FakeWorkspace final : public Workspace {
public:
    FakeWorkspace();
    ~FakeWorkspace() override;

    void setFrontmostApplication(std::optional<RunningApplication> application);
    void setCurrentProcessID(std::int32_t processID);
    // Called on every `frontmostApplication()` query, before it answers (tests check the thread).
    void setQueryHook(std::function<void()> hook);
    void setOpenSettingsResult(bool opens);
    // Calls every observer of `notification`, in the order they were added.
    void post(Notification notification);

    std::size_t frontmostQueries() const;
    std::size_t observerCount() const;
    std::size_t observerCount(Notification notification) const;
    // Tokens removed, in order.
    std::vector<ObservationToken> removedTokens() const;
    std::size_t activations() const;
    std::size_t settingsOpened() const;

    std::optional<RunningApplication> frontmostApplication() const override;
    std::int32_t currentProcessID() const override;
    ObservationToken addObserver(Notification notification, std::function<void()> callback) override;
    void removeObserver(ObservationToken token) override;
    bool activateCurrentApplication() override;
    bool openAccessibilitySettings() override;

private:
    mutable std::mutex mutex_;
    std::optional<RunningApplication> frontmost_;
    std::int32_t currentProcessID_ = 1;
    std::function<void()> queryHook_;
    bool opensSettings_ = false;
    mutable std::size_t frontmostQueries_ = 0;
    ObservationToken nextToken_ = 1;
    std::map<ObservationToken, std::pair<Notification, std::function<void()>>> observers_;
    std::vector<ObservationToken> removed_;
    std::size_t activations_ = 0;
    std::size_t settingsOpened_ = 0;
};

} // namespace Platform
