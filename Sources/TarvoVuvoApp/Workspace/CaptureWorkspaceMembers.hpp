#pragma once

#include <memory>
#include <optional>

#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp {

// The capture session as the workspace reads and drives it.
class VazozerSessionCapture final : public WorkspaceCapture {
public:
    explicit VazozerSessionCapture(std::shared_ptr<VazozerRuntime::VazozerSession> session);
    bool isRunning() const override;
    bool permissionGranted() const override;
    std::optional<std::string> lastError() const override;
    OwnerAvailability ownerAvailability() const override;
    bool ownerEffectPending() const override;
    Platform::Task<void> pause() override;
    Platform::Task<void> start(bool rememberIntent) override;
    Platform::Subscription subscribe(std::function<void()> callback) override;

private:
    std::shared_ptr<VazozerRuntime::VazozerSession> session_;
};

// Stands for the local activity page while the application has only the capture records: an
// observation opens when the session still holds its record, which then becomes the selected one;
// otherwise the source is unavailable. The page follows `selectedID`.
//
// Main queue only.
class CaptureRecordActivity final : public WorkspaceActivity, public Platform::ObservableObject {
public:
    explicit CaptureRecordActivity(std::shared_ptr<VazozerRuntime::VazozerSession> session);

    const std::optional<Platform::UUID>& selectedID() const noexcept { return selectedID_; }

    Platform::Task<OpenResult> openQuestionSource(LocalQuestionSourceTarget target) override;
    // The records have no search and no overview: nothing to do.
    void setQuery(std::string query) override;
    void requestOverview() override;
    void setSelectedID(std::optional<Platform::UUID> id) override;

private:
    std::shared_ptr<VazozerRuntime::VazozerSession> session_;
    std::optional<Platform::UUID> selectedID_;
};

} // namespace TarvoVuvoApp
