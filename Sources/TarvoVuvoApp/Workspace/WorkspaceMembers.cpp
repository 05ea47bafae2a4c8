#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace TarvoVuvoApp {

WorkspaceCapture::~WorkspaceCapture() = default;
WorkspaceActivity::~WorkspaceActivity() = default;
WorkspaceQuestions::~WorkspaceQuestions() = default;
WorkspaceMeetings::~WorkspaceMeetings() = default;
WorkspaceWriting::~WorkspaceWriting() = default;
WorkspaceEditorial::~WorkspaceEditorial() = default;
WorkspaceHourly::~WorkspaceHourly() = default;
WorkspaceFirstLaunch::~WorkspaceFirstLaunch() = default;
WorkspaceManagedAccount::~WorkspaceManagedAccount() = default;
WorkspaceSales::~WorkspaceSales() = default;
WorkspaceOutreach::~WorkspaceOutreach() = default;
WorkspaceLinkedInAccess::~WorkspaceLinkedInAccess() = default;

} // namespace TarvoVuvoApp
