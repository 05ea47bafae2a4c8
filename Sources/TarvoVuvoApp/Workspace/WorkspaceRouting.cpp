#include "TarvoVuvoApp/Workspace/WorkspaceRouting.hpp"

#include "TarvoVuvoApp/Workspace/WorkspaceTexts.hpp"

namespace TarvoVuvoApp {

namespace {

using N = TarvoNavigation;
using Rule = WorkspacePlaceholderRule;
using Identity = WorkspacePageIdentity;

WorkspaceCallback goTo(std::string name, N section) { return {std::move(name), WorkspaceCallback::Kind::goTo, section, {}}; }
WorkspaceCallback show(std::string name, N section) { return {std::move(name), WorkspaceCallback::Kind::show, section, {}}; }
WorkspaceCallback action(std::string name, std::string operation) {
    return {std::move(name), WorkspaceCallback::Kind::action, N::home, std::move(operation)};
}

std::vector<WorkspaceRoute> makeRoutes() {
    namespace T = WorkspaceTexts;
    const WorkspacePlaceholder connectLeads{"person.crop.circle", T::connectYourAccount, T::completeSetupLeads};
    const WorkspacePlaceholder connectGrow{"person.crop.circle", T::connectYourAccount, T::completeProfileGrow};
    const WorkspacePlaceholder noMeetings{"waveform", T::meetingsUnavailable, std::nullopt};
    return {
        {N::home, WorkspacePage::home,
         {"session", "activity", "hourly", "editorial", "writing", "firstLaunch", "managedAccount", "meetings", "message"},
         {action("onCompose", "composeOnTopic"), action("onDevelop", "develop"), action("onOpenHumanDraft", "openHumanDraft"),
          action("onOpenPerson", "openPerson"), action("onNewPost", "newPost"), action("navigate", "navigateFromHome")}},
        {N::posts, WorkspacePage::postLibrary,
         {"editorial", "writing", "initialSection", "ideasAvailable", "setupComplete", "linkedIn", "firstContentStatus"},
         {action("develop", "develop"), action("openDraft", "openDraft"), goTo("reviewStrategy", N::strategy),
          goTo("completeSetup", N::home), action("newPost", "newPost"), action("openHumanDraft", "openHumanDraft"),
          action("onFollowPost", "followPost")},
         Rule::none, std::nullopt, Identity::resultNavigation},
        {N::interact, WorkspacePage::interact, {"session", "safety", "quotaAccountID", "connectionChecking"},
         {action("refreshQuota", "refreshQuota")}},
        {N::published, WorkspacePage::published, {"coordinator"}, {action("onFollowPost", "followPost")}},
        {N::leads, WorkspacePage::leads,
         {"coordinator", "sales", "outreach", "initialTab", "postAddress", "showsImport", "selectedPerson", "homePerson"},
         {action("onOutreachAccepted", "outreachAccepted"), show("openConversations", N::conversations),
          action("onAppear", "leadsAppeared")},
         Rule::accountNotReady, connectLeads},
        {N::grow, WorkspacePage::grow, {"search", "automaticallyPrepare", "sales"},
         {goTo("openProfile", N::profile), goTo("openSettings", N::settings)},
         Rule::accountNotReadyOrWithoutNamespace, connectGrow, Identity::namespaceAndResultNavigation},
        {N::conversations, WorkspacePage::conversations, {"sales", "initialTab", "outreach"},
         {goTo("openPublishingSettings", N::settings), action("openProposal", "openProposal"),
          action("retry", "retryLinkedIn")}},
        {N::activity, WorkspacePage::localActivity, {"coordinator", "session", "correctionCoordinator"}, {}},
        {N::meetings, WorkspacePage::meetings, {"coordinator", "automaticallyRefresh", "sourceNavigationID"}, {},
         Rule::withoutMeetings, noMeetings, Identity::meetingVisit},
        {N::questions, WorkspacePage::conversation, {"coordinator", "message", "pendingMessage"},
         {action("send", "askTarvo"), action("openSource", "openQuestionSource")}},
        {N::chronicles, WorkspacePage::hourlyMemory, {"coordinator", "correctionCoordinator"},
         {action("openSource", "openCitation")}},
        {N::days, WorkspacePage::memoryHome,
         {"coordinator", "observationRunning", "observationPermission", "observationError", "recentRecords"},
         {action("openSource", "openCitation"), goTo("openObservations", N::activity), goTo("openTopics", N::entities),
          goTo("openChronicles", N::chronicles), goTo("openReports", N::reports), goTo("ask", N::questions),
          goTo("openSettings", N::settings), action("openObservation", "openObservation")}},
        {N::entities, WorkspacePage::entityMemory, {"coordinator", "loader"}, {action("openSource", "openCitation")}},
        {N::reports, WorkspacePage::claimMemory, {"coordinator"}, {}},
        {N::strategy, WorkspacePage::editorial, {"coordinator"},
         {action("openSource", "openCitation"), action("develop", "develop")}},
        {N::drafts, WorkspacePage::sourcedWriting, {"coordinator", "questions", "editorialFeedback", "profileIdentity", "linkedIn"},
         {action("openQuestionSource", "openQuestionSource"), action("openSource", "openCitation"),
          action("validate", "reviewPublication"), action("validateHumanEdit", "reviewPublication"),
          action("assess", "constraintFindings")}},
        {N::readyToPublish, WorkspacePage::publicationQueue, {"coordinator", "statusFilter", "linkedIn", "reviewEntryID"}, {}},
        {N::settings, WorkspacePage::settings,
         {"hourly", "session", "visuals", "editorial", "managedAccount", "automaticPosts", "messageAutonomy",
          "automaticWorkspaceConfirmed", "confirmAutomaticWorkspace", "messagingConnected", "credentials"},
         {goTo("openConversations", N::conversations), show("connectAccount", N::home), goTo("reviewStrategy", N::strategy)}},
        {N::profile, WorkspacePage::profile, {"profile"},
         {goTo("openPrivacy", N::settings), goTo("continueSetup", N::home)},
         Rule::profileFallback},
        {N::support, WorkspacePage::support, {}, {goTo("openFeedback", N::productFeedback)}},
        {N::productFeedback, WorkspacePage::productFeedback, {"model", "connected"},
         {action("submit", "submitProductFeedback"), goTo("openSupport", N::support)}},
    };
}

} // namespace

std::string_view toString(WorkspacePage page) noexcept {
    switch (page) {
    case WorkspacePage::home: return "TarvoHomeView";
    case WorkspacePage::postLibrary: return "TarvoPostLibraryView";
    case WorkspacePage::interact: return "TarvoInteractView";
    case WorkspacePage::published: return "TarvoPublishedView";
    case WorkspacePage::leads: return "TarvoLeadsView";
    case WorkspacePage::grow: return "TarvoManagedGrowView";
    case WorkspacePage::conversations: return "TarvoConversationsView";
    case WorkspacePage::localActivity: return "LocalActivityView";
    case WorkspacePage::meetings: return "VelnorMeetingView";
    case WorkspacePage::conversation: return "TarvoConversationView";
    case WorkspacePage::hourlyMemory: return "HourlyMemoryView";
    case WorkspacePage::memoryHome: return "TarvoMemoryView";
    case WorkspacePage::entityMemory: return "EntityMemoryView";
    case WorkspacePage::claimMemory: return "MemoryView";
    case WorkspacePage::editorial: return "EditorialView";
    case WorkspacePage::sourcedWriting: return "SourcedWritingView";
    case WorkspacePage::publicationQueue: return "PublicationQueueView";
    case WorkspacePage::settings: return "TarvoSettingsView";
    case WorkspacePage::profile: return "TarvoProfileView";
    case WorkspacePage::support: return "TarvoSupportView";
    case WorkspacePage::productFeedback: return "TarvoProductFeedbackView";
    }
    return {};
}

const std::vector<WorkspaceRoute>& workspaceRoutes() {
    static const std::vector<WorkspaceRoute> routes = makeRoutes();
    return routes;
}

const WorkspaceRoute& workspaceRoute(TarvoNavigation section) {
    return workspaceRoutes()[static_cast<std::size_t>(section)];
}

} // namespace TarvoVuvoApp
