#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/TarvoLocalization.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Entry/TarvoNavigation.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceRouting.hpp"

namespace Platform {
class MainQueue;
class UserDefaults;
} // namespace Platform

namespace TarvoVuvoApp {

// The state of the first content of the posts library.
struct TarvoFirstContentStatus {
    enum class Phase { setup, attention, paused, firstObservation, learning, preparing, ready, noSubject };
    Phase phase = Phase::setup;
    std::optional<double> remaining; // seconds, learning only
    std::optional<std::string> detail; // attention only

    bool operator==(const TarvoFirstContentStatus&) const = default;
};

// Thrown by the product feedback sender without a connected account.
class FeedbackFailure : public Platform::Error {
public:
    enum class Case { unavailable };
    explicit FeedbackFailure(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;

private:
    Case kind_;
};

// One entry of the sidebar, a divider, the profile entry or the capture status entry.
struct WorkspaceSidebarEntry {
    enum class Kind { section, divider, profile };
    Kind kind = Kind::section;
    Platform::Localized title;
    std::string icon;
    TarvoNavigation destination = TarvoNavigation::home;
    bool enabled = true;
    Platform::Localized tooltip;
    bool selected = false;
    bool badge = false; // "Beta"

    bool operator==(const WorkspaceSidebarEntry&) const = default;
};

struct WorkspaceCaptureStatus {
    Platform::Localized text;
    std::string icon;
    TarvoNavigation destination = TarvoNavigation::home;
    // Whether its destination can be gone to now.
    bool enabled = true;

    bool operator==(const WorkspaceCaptureStatus&) const = default;
};

struct WorkspaceTopBar {
    // A plain title, or the drafts breadcrumb: "Posts", "/", then the draft's subject.
    Platform::Localized title;
    bool breadcrumb = false;
    std::optional<std::string> draftSubject; // breadcrumb: absent means "New draft"
    bool showsCaptureControls = false;
    bool captureRunning = false;
    Platform::Localized captureLabel;
    Platform::Localized captureHelp;
    bool captureEnabled = false;

    bool operator==(const WorkspaceTopBar&) const = default;
};

struct WorkspaceBarItem {
    Platform::Localized title;
    TarvoNavigation destination = TarvoNavigation::home;
    bool selected = false;

    bool operator==(const WorkspaceBarItem&) const = default;
};

struct WorkspaceSectionBar {
    Platform::Localized title;
    std::vector<WorkspaceBarItem> items;

    bool operator==(const WorkspaceSectionBar&) const = default;
};

struct WorkspaceJournalBar {
    bool showsBackToMemory = false;
    std::vector<WorkspaceBarItem> menu; // "More"

    bool operator==(const WorkspaceJournalBar&) const = default;
};

// The rows above the conversations page: progress while the LinkedIn-service access connects, and
// its message (already in the interface language) with a "Try again" button.
struct WorkspaceConversationsHeader {
    bool connecting = false;
    std::optional<std::string> message;

    bool operator==(const WorkspaceConversationsHeader&) const = default;
};

// What the page area shows.
struct WorkspaceDestination {
    enum class Shape { page, placeholder, profileFallback };
    TarvoNavigation section = TarvoNavigation::home;
    WorkspacePage page = WorkspacePage::home;
    Shape shape = Shape::page;
    std::optional<WorkspacePlaceholder> placeholder;
    // Text of the value that rebuilds the page when it changes; empty when nothing does.
    std::string identity;

    bool operator==(const WorkspaceDestination&) const = default;
};

// The main window's workspace without its widgets: navigation state, the section restored and
// stored, the sidebar, top bar and bars, the routing of each section to its page, and every
// callback the pages are handed.
//
// Lives on the main queue; every operation, notification and task continuation runs there.
// Shared-owned (create() only): its tasks hold it until they end. Late results are dropped by
// re-checking after each wait: the request id and content revision for questions, the outreach
// session and sales generation for proposals. Subscribers are told after every change of its own
// state and of the members it watches (capture session, questions).
class MemoryRootModel final : public Platform::ObservableObject, public std::enable_shared_from_this<MemoryRootModel> {
public:
    static constexpr std::string_view generalConversationID = "tarvo-general-v1";
    static constexpr std::string_view productFeedbackPath = "/api/v1/app/product-feedback";
    static constexpr std::size_t productFeedbackMaximumResponseBytes = 16384;
    static constexpr double productFeedbackTimeout = 180;
    static constexpr double learningPeriod = 86400; // seconds from the first capture to the first ideas

    struct Configuration {
        Platform::MainQueue& queue;
        std::shared_ptr<Platform::UserDefaults> defaults; // may be null: nothing restored or stored
        WorkspaceMembers members;
        // The pages this build can draw; a section whose page is missing (and that has no
        // stand-in for the current members) is left out and cannot be chosen.
        std::set<WorkspacePage> builtPages;
        bool previewMode = false;
        // A section forced by the preview mode; never stored.
        std::optional<TarvoNavigation> reviewSelection;
        std::function<Platform::Date()> now; // empty: the queue clock's wall time
    };

    static std::shared_ptr<MemoryRootModel> create(Configuration configuration);
    ~MemoryRootModel() override;

    // ---- State ----
    TarvoNavigation selection() const noexcept { return selection_; }
    std::string language() const;
    bool previewMode() const noexcept { return previewMode_; }
    const WorkspaceMembers& members() const noexcept { return members_; }
    bool vazozerCommandPending() const noexcept { return vazozerCommandPending_; }
    bool sourceUnavailable() const noexcept { return sourceUnavailable_; }
    const std::optional<Platform::UUID>& meetingSourceNavigationID() const noexcept { return meetingSourceNavigationID_; }
    const Platform::UUID& meetingVisitID() const noexcept { return meetingVisitID_; }
    TarvoPostLibrarySection postsSection() const noexcept { return postsSection_; }
    const std::string& conversationMessage() const noexcept { return conversationMessage_; }
    void setConversationMessage(std::string text);
    const std::optional<std::string>& pendingConversationQuestion() const noexcept { return pendingConversationQuestion_; }
    const std::optional<Platform::UUID>& conversationRequestID() const noexcept { return conversationRequestID_; }
    const std::optional<Platform::UUID>& selectedHumanDraft() const noexcept { return selectedHumanDraft_; }
    const std::optional<Platform::UUID>& publicationReviewEntryID() const noexcept { return publicationReviewEntryID_; }
    const std::string& leadsSection() const noexcept { return leadsSection_; }
    const std::optional<std::string>& leadsImportURL() const noexcept { return leadsImportURL_; }
    const std::optional<std::string>& homeLeadSelectionID() const noexcept { return homeLeadSelectionID_; }
    int linkedInRetry() const noexcept { return linkedInRetry_; }
    bool showsNotificationSummary() const noexcept { return showsNotificationSummary_; }
    const Platform::UUID& resultNavigationID() const noexcept { return resultNavigationID_; }

    // ---- Navigation ----
    // Restores the section when the workspace appears: the review selection, else the stored one;
    // an unknown or unavailable section falls back to the landing section.
    void appear();
    // Whether the section can be shown in this build with the current members.
    bool isAvailable(TarvoNavigation section) const;
    // home when it can be shown, else the first section that can.
    TarvoNavigation landingSection() const;
    // Whether select() would change to the section.
    bool canGoTo(TarvoNavigation destination) const;
    // Go to a section: preview filter, meeting source cleared, new meeting visit.
    void select(TarvoNavigation destination);
    // Show a section: direct assignment, none of select's effects.
    void show(TarvoNavigation destination);
    // A page callback that only navigates; actions are called by their own operation.
    void invoke(const WorkspaceCallback& callback);

    // ---- Chrome ----
    static Platform::Localized title(TarvoNavigation destination);
    static TarvoNavigation sidebarGroup(TarvoNavigation destination);
    bool isSelected(TarvoNavigation destination) const;
    std::vector<WorkspaceSidebarEntry> primaryEntries() const;
    std::vector<WorkspaceSidebarEntry> footEntries() const;
    WorkspaceCaptureStatus captureStatus() const;
    std::optional<WorkspaceDraft> workingDraft() const;
    WorkspaceTopBar topBar() const;
    std::optional<WorkspaceSectionBar> sectionBar() const;
    std::optional<WorkspaceJournalBar> journalBar() const;
    WorkspaceDestination destination() const;
    // Absent without the LinkedIn-service access.
    std::optional<WorkspaceConversationsHeader> conversationsHeader() const;

    // Chrome actions.
    void activateSidebarEntry(TarvoNavigation destination);
    void activateCaptureStatus();
    void openWorkingDraft();
    void openPostsFromBreadcrumb();
    void toggleCapture();
    void viewIdeas();
    void viewContacts();
    void closeNotificationSummary();
    void dismissSourceUnavailable();

    // The identity shown on post previews.
    std::optional<TarvoProfileIdentity> postPreviewIdentity() const;

    // ---- Posts library inputs ----
    bool ideasAvailable() const;
    // Absent while the onboarding, editorial or capture member is missing.
    std::optional<TarvoFirstContentStatus> firstContentStatus() const;

    // ---- Cross-page actions ----
    void askTarvo(const std::string& text);
    void openQuestionSource(const LocalQuestionSourceTarget& target);
    void openQuestionSource(const LocalQuestionSourceSelection& selection);
    void openCitation(const HourlyMemoryCitation& citation);
    void reviewPublication(const WorkspaceDraft& presentation, const std::optional<std::string>& humanEditedText);
    void develop(const EditorialDevelopmentBrief& brief);
    void composeOnTopic(const std::string& text);
    void newPost();
    void openDraft(const Platform::UUID& id);
    void openHumanDraft(const Platform::UUID& id);
    void openPerson(const std::string& id);
    void navigateFromHome(TarvoNavigation destination);
    void followPost(const std::string& url);
    void openObservation(const Platform::UUID& id);
    void refreshQuota();
    void outreachAccepted(const TarvoOutreachProposal& proposal);
    void leadsAppeared();
    void openProposal(const std::string& ignored);
    void retryLinkedIn();
    // The product feedback page's sender: the reply body, or a thrown error.
    Platform::Task<std::string> submitProductFeedback(std::string body);

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    MemoryRootModel(Passkey, Configuration configuration);

private:
    void assignSelection(TarvoNavigation destination);
    void changed();
    void questionsChanged();
    Platform::Date now() const;
    bool hasPage(WorkspacePage page) const { return builtPages_.contains(page); }
    bool accountReady() const;
    WorkspaceDestination::Shape shape(TarvoNavigation section) const;
    std::optional<TarvoNavigation> memoryEntryDestination() const;
    WorkspaceSidebarEntry entry(Platform::Localized title, std::string icon, TarvoNavigation destination) const;

    static Platform::Task<void> runAsk(std::shared_ptr<MemoryRootModel> self, std::string question,
                                       std::shared_ptr<const WorkspaceQuestions::ConversationContext> context,
                                       Platform::UUID requestID, std::uint64_t revision);
    static Platform::Task<void> runOpenTarget(std::shared_ptr<MemoryRootModel> self, LocalQuestionSourceTarget target);
    static Platform::Task<void> runOpenMeeting(std::shared_ptr<MemoryRootModel> self, VelnorMeetingSource source);
    static Platform::Task<void> runToggleCapture(std::shared_ptr<MemoryRootModel> self);
    static Platform::Task<void> runOutreach(std::shared_ptr<MemoryRootModel> self, TarvoOutreachProposal proposal,
                                            Platform::UUID generation, Platform::UUID sessionID);

    Platform::MainQueue& queue_;
    std::shared_ptr<Platform::UserDefaults> defaults_;
    WorkspaceMembers members_;
    std::set<WorkspacePage> builtPages_;
    bool previewMode_;
    std::optional<TarvoNavigation> reviewSelection_;
    std::function<Platform::Date()> now_;

    TarvoNavigation selection_ = TarvoNavigation::home;
    bool vazozerCommandPending_ = false;
    bool sourceUnavailable_ = false;
    std::optional<Platform::UUID> meetingSourceNavigationID_;
    Platform::UUID meetingVisitID_ = Platform::UUID::random();
    TarvoPostLibrarySection postsSection_ = TarvoPostLibrarySection::drafts;
    std::string conversationMessage_;
    std::optional<std::string> pendingConversationQuestion_;
    std::optional<Platform::UUID> conversationRequestID_;
    std::optional<Platform::UUID> selectedHumanDraft_;
    std::optional<Platform::UUID> publicationReviewEntryID_;
    std::string leadsSection_ = "People";
    std::optional<std::string> leadsImportURL_;
    std::optional<std::string> homeLeadSelectionID_;
    int linkedInRetry_ = 0;
    bool showsNotificationSummary_ = false;
    Platform::UUID resultNavigationID_ = Platform::UUID::random();
    std::optional<std::uint64_t> seenContentRevision_;

    Platform::Subscription sessionSubscription_;
    Platform::Subscription questionsSubscription_;
};

} // namespace TarvoVuvoApp
