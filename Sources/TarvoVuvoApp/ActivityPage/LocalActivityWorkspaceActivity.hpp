#pragma once

#include <memory>

#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp {

class LocalActivityCoordinator;

// The activity index as the workspace drives it: the search text and the selection go to the
// activity coordinator. A question's source opens when the capture session still holds its record
// (the coordinator has no exact-citation check yet), and is then selected in the coordinator.
//
// Main queue only.
class LocalActivityWorkspaceActivity final : public WorkspaceActivity {
public:
    LocalActivityWorkspaceActivity(std::shared_ptr<LocalActivityCoordinator> coordinator,
                                   std::shared_ptr<VazozerRuntime::VazozerSession> session);

    Platform::Task<OpenResult> openQuestionSource(LocalQuestionSourceTarget target) override;
    void setQuery(std::string query) override;
    void requestOverview() override;
    void setSelectedID(std::optional<Platform::UUID> id) override;

private:
    std::shared_ptr<LocalActivityCoordinator> coordinator_;
    std::shared_ptr<VazozerRuntime::VazozerSession> session_;
};

} // namespace TarvoVuvoApp
