#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/TarvoLocalization.hpp"
#include "TarvoVuvoApp/Entry/TarvoNavigation.hpp"

namespace TarvoVuvoApp {

// The page each workspace section shows.
enum class WorkspacePage {
    home,
    postLibrary,
    interact,
    published,
    leads,
    grow,
    conversations,
    localActivity,
    meetings,
    conversation,
    hourlyMemory,
    memoryHome,
    entityMemory,
    claimMemory,
    editorial,
    sourcedWriting,
    publicationQueue,
    settings,
    profile,
    support,
    productFeedback,
};

std::string_view toString(WorkspacePage page) noexcept;

// What a page is shown instead of, and when.
enum class WorkspacePlaceholderRule {
    none,
    accountNotReady,                   // no managed account, or one that is not ready
    accountNotReadyOrWithoutNamespace, // also when the ready account has no connection namespace
    withoutMeetings,                   // no meeting history
    profileFallback,                   // the setup text and its "Continue setup" button
};

// Which value rebuilds the page from scratch when it changes.
enum class WorkspacePageIdentity { none, resultNavigation, meetingVisit, namespaceAndResultNavigation };

// One callback a page is handed: go to a section (through select), show one (direct assignment)
// or a named action of the workspace.
struct WorkspaceCallback {
    enum class Kind { goTo, show, action };

    std::string name;
    Kind kind = Kind::goTo;
    TarvoNavigation section = TarvoNavigation::home; // goTo and show
    std::string action;                              // action: the workspace operation it calls

    bool operator==(const WorkspaceCallback&) const = default;
};

struct WorkspacePlaceholder {
    std::string symbol;
    Platform::Localized title;
    std::optional<Platform::Localized> description;

    bool operator==(const WorkspacePlaceholder&) const = default;
};

// One row of the routing: section, page, what it is passed and what stands in for it.
struct WorkspaceRoute {
    TarvoNavigation section = TarvoNavigation::home;
    WorkspacePage page = WorkspacePage::home;
    std::vector<std::string> inputs;
    std::vector<WorkspaceCallback> callbacks;
    WorkspacePlaceholderRule placeholderRule = WorkspacePlaceholderRule::none;
    std::optional<WorkspacePlaceholder> placeholder;
    WorkspacePageIdentity identity = WorkspacePageIdentity::none;
};

// The 21 routes, in the sections' order.
const std::vector<WorkspaceRoute>& workspaceRoutes();
const WorkspaceRoute& workspaceRoute(TarvoNavigation section);

} // namespace TarvoVuvoApp
