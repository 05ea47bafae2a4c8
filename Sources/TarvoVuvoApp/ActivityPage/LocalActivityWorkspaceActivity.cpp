#include "TarvoVuvoApp/ActivityPage/LocalActivityWorkspaceActivity.hpp"

#include <algorithm>

#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

LocalActivityWorkspaceActivity::LocalActivityWorkspaceActivity(std::shared_ptr<LocalActivityCoordinator> coordinator,
                                                               std::shared_ptr<VazozerRuntime::VazozerSession> session)
    : coordinator_(std::move(coordinator)), session_(std::move(session)) {}

Platform::Task<WorkspaceActivity::OpenResult> LocalActivityWorkspaceActivity::openQuestionSource(LocalQuestionSourceTarget target) {
    const auto& records = session_->records();
    const bool held = std::any_of(records.begin(), records.end(),
                                  [&](const VazozerCore::VazozerRecord& record) { return record.id == target.eventID; });
    if (!held) co_return OpenResult::unavailable;
    coordinator_->setSelectedID(target.eventID);
    co_return OpenResult::opened;
}

void LocalActivityWorkspaceActivity::setQuery(std::string query) { coordinator_->setQuery(std::move(query)); }

// Setting the same text again makes the coordinator read its overview anew.
void LocalActivityWorkspaceActivity::requestOverview() { coordinator_->setQuery(coordinator_->query()); }

void LocalActivityWorkspaceActivity::setSelectedID(std::optional<Platform::UUID> id) { coordinator_->setSelectedID(id); }

} // namespace TarvoVuvoApp
