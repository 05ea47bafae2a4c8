#include "TarvoVuvoApp/Workspace/CaptureWorkspaceMembers.hpp"

#include <algorithm>

#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

VazozerSessionCapture::VazozerSessionCapture(std::shared_ptr<VazozerRuntime::VazozerSession> session)
    : session_(std::move(session)) {}

bool VazozerSessionCapture::isRunning() const { return session_->isRunning(); }
bool VazozerSessionCapture::permissionGranted() const { return session_->permissionGranted(); }
std::optional<std::string> VazozerSessionCapture::lastError() const { return session_->lastError(); }

WorkspaceCapture::OwnerAvailability VazozerSessionCapture::ownerAvailability() const {
    using Case = VazozerRuntime::VazozerOwnerReport::Availability::Case;
    switch (session_->owner().availability.kind()) {
    case Case::refused: return OwnerAvailability::refused;
    case Case::unavailable: return OwnerAvailability::unavailable;
    case Case::available: return OwnerAvailability::available;
    }
    return OwnerAvailability::unavailable;
}

bool VazozerSessionCapture::ownerEffectPending() const { return session_->owner().pendingEffect.has_value(); }
Platform::Task<void> VazozerSessionCapture::pause() { return session_->pause(); }
Platform::Task<void> VazozerSessionCapture::start(bool rememberIntent) { return session_->start(rememberIntent); }

Platform::Subscription VazozerSessionCapture::subscribe(std::function<void()> callback) {
    return session_->subscribe(std::move(callback));
}

CaptureRecordActivity::CaptureRecordActivity(std::shared_ptr<VazozerRuntime::VazozerSession> session)
    : session_(std::move(session)) {}

Platform::Task<WorkspaceActivity::OpenResult> CaptureRecordActivity::openQuestionSource(LocalQuestionSourceTarget target) {
    const auto& records = session_->records();
    const bool held = std::any_of(records.begin(), records.end(),
                                  [&](const VazozerCore::VazozerRecord& record) { return record.id == target.eventID; });
    if (!held) co_return OpenResult::unavailable;
    setSelectedID(target.eventID);
    co_return OpenResult::opened;
}

void CaptureRecordActivity::setQuery(std::string) {}
void CaptureRecordActivity::requestOverview() {}

void CaptureRecordActivity::setSelectedID(std::optional<Platform::UUID> id) {
    selectedID_ = std::move(id);
    notifyChanged();
}

} // namespace TarvoVuvoApp
