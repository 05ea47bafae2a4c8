#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"

namespace TarvoVuvoApp {

// The objects the main window's workspace reads and drives, as the workspace uses them: each
// interface lists exactly what the workspace calls. A member left null stands for a subsystem that
// this build does not have yet: the workspace leaves its section out, and every action that would
// reach it does nothing. Main queue only, like the workspace; the Task operations never throw
// unless their comment says so.

// The exact place a source link opens.
struct LocalQuestionSourceTarget {
    Platform::UUID eventID;
    std::optional<Platform::UUID> snapshotRecordID;
    std::optional<std::string> snapshotKey;
    std::optional<std::string> bodyVersion;
    std::optional<std::int64_t> blockIndex;

    bool operator==(const LocalQuestionSourceTarget&) const = default;
};

// A cited passage of an hour of the chronicles.
struct HourlyMemoryCitation {
    Platform::UUID eventID;
    std::optional<Platform::UUID> snapshotRecordID;
    std::optional<std::string> snapshotKey;
    std::optional<std::string> bodyVersion;
    std::optional<std::int64_t> blockIndex;
    std::optional<std::string> quote;

    bool operator==(const HourlyMemoryCitation&) const = default;
};

// A citable meeting turn. Only the meeting history reads its fields.
struct VelnorMeetingSource {
    std::string sessionID;
    std::string revisionDigest;
    std::string title;
    std::optional<Platform::Date> start;
    std::optional<Platform::Date> end;
    std::string turnID;
    std::string track;
    std::optional<std::string> speaker;
    std::optional<std::string> speakerID;
    double startSeconds = 0;
    double endSeconds = 0;
    std::vector<std::string> warnings;

    bool operator==(const VelnorMeetingSource&) const = default;
};

// What opening a question's source leads to.
struct LocalQuestionSourceSelection {
    struct Observation {
        std::string alias;
        LocalQuestionSourceTarget target;
        bool operator==(const Observation&) const = default;
    };
    struct Meeting {
        std::string alias;
        VelnorMeetingSource target;
        bool operator==(const Meeting&) const = default;
    };
    std::variant<Observation, Meeting> value;

    bool operator==(const LocalQuestionSourceSelection&) const = default;
};

enum class TarvoPostLibrarySection { ideas, drafts, ready, published, archived };

// The capture session.
class WorkspaceCapture {
public:
    enum class OwnerAvailability { refused, unavailable, available };

    virtual ~WorkspaceCapture();
    virtual bool isRunning() const = 0;
    virtual bool permissionGranted() const = 0;
    virtual std::optional<std::string> lastError() const = 0;
    virtual OwnerAvailability ownerAvailability() const = 0;
    virtual bool ownerEffectPending() const = 0;
    virtual Platform::Task<void> pause() = 0;
    virtual Platform::Task<void> start(bool rememberIntent) = 0;
    virtual Platform::Subscription subscribe(std::function<void()> callback) = 0;
};

// The local activity index and its page.
class WorkspaceActivity {
public:
    enum class OpenResult { opened, unavailable, superseded };

    virtual ~WorkspaceActivity();
    virtual Platform::Task<OpenResult> openQuestionSource(LocalQuestionSourceTarget target) = 0;
    virtual void setQuery(std::string query) = 0;
    virtual void requestOverview() = 0;
    virtual void setSelectedID(std::optional<Platform::UUID> id) = 0;
};

// The local questions coordinator.
class WorkspaceQuestions {
public:
    // The conversation context of the general conversation; only the coordinator reads it.
    struct ConversationContext;

    struct AskRequest {
        std::string question;
        std::shared_ptr<const ConversationContext> conversationContext;
        std::string conversationID;
        std::optional<std::string> retrievalQuestion;
        bool preserveQuestionText = false;
    };

    virtual ~WorkspaceQuestions();
    virtual bool isAsking() const = 0;
    virtual bool isAdmissionClosed() const = 0;
    virtual std::uint64_t contentRevision() const = 0;
    virtual std::optional<std::string> error() const = 0;
    // The context built from the general conversation's history and an empty draft.
    virtual std::shared_ptr<const ConversationContext> generalConversationContext() const = 0;
    virtual Platform::Task<void> ask(AskRequest request) = 0;
    virtual Platform::Subscription subscribe(std::function<void()> callback) = 0;
};

// The meeting history.
class WorkspaceMeetings {
public:
    virtual ~WorkspaceMeetings();
    virtual Platform::Task<bool> openSource(VelnorMeetingSource source) = 0;
};

// A draft of the sourced writing as the workspace reads it.
struct WorkspaceDraft {
    Platform::UUID id;
    std::string subject;
    Platform::Date createdAt;
    // The requestedAt of its latest version; absent without versions.
    std::optional<Platform::Date> latestVersionRequestedAt;
    // The version shown, if any.
    std::optional<Platform::UUID> shownVersionID;
    std::vector<std::string> passages;

    bool operator==(const WorkspaceDraft&) const = default;
};

// An idea handed from the editorial side to the writing side; only the writing side reads it.
struct EditorialDevelopmentBrief {
    std::string ideaID;
    bool operator==(const EditorialDevelopmentBrief&) const = default;
};

// The facts of the user's dossier for a first post; only the writing side reads them.
struct EditorialDossierFacts;

// The sourced writing coordinator.
class WorkspaceWriting {
public:
    virtual ~WorkspaceWriting();
    virtual std::optional<Platform::UUID> activeDraftID() const = 0;
    virtual void setActiveDraftID(std::optional<Platform::UUID> id) = 0;
    virtual std::optional<WorkspaceDraft> activeDraft() const = 0;
    virtual std::vector<WorkspaceDraft> drafts() const = 0;
    virtual void apply(const EditorialDevelopmentBrief& brief) = 0;
    virtual void preparePersonalTopic(const std::string& text, std::shared_ptr<const EditorialDossierFacts> dossierFacts) = 0;
    virtual void openSavedDraft(const Platform::UUID& id) = 0;
    // The draft's evidence is current: its memory read resolved, its material available, a version shown.
    virtual bool evidenceIsCurrent(const WorkspaceDraft& draft) const = 0;
};

// The editorial coordinator.
class WorkspaceEditorial {
public:
    enum class Operation { none, ideas, other };
    struct QueueEntry {
        enum class Status { queued, published, withdrawn };
        Platform::UUID id;
        Status status = Status::queued;
        std::optional<Platform::UUID> versionID;
        std::string text;
        bool operator==(const QueueEntry&) const = default;
    };

    virtual ~WorkspaceEditorial();
    virtual bool isConfirmed() const = 0;
    virtual std::optional<std::string> error() const = 0;
    virtual bool hasDraftableIdeas() const = 0;
    virtual Operation operation() const = 0;
    virtual std::shared_ptr<const EditorialDossierFacts> firstPostDossierFacts() const = 0;
    virtual void enqueue(const WorkspaceDraft& draft, const std::optional<std::string>& humanEditedText) = 0;
    // Most recently validated first.
    virtual std::vector<QueueEntry> queue() const = 0;
};

// The hourly chronicles coordinator.
class WorkspaceHourly {
public:
    virtual ~WorkspaceHourly();
    virtual std::optional<std::string> error() const = 0;
    virtual bool isWorking() const = 0;
};

// The onboarding progress.
class WorkspaceFirstLaunch {
public:
    virtual ~WorkspaceFirstLaunch();
    virtual bool isSetupComplete() const = 0;
    virtual bool isEditorialEligible(Platform::Date now) const = 0;
    virtual bool vazozerActivationRequested() const = 0;
    virtual std::optional<Platform::Date> firstSuccessfulVazozerAt() const = 0;
};

// The identity shown on post previews, as far as the workspace reads it.
struct TarvoProfileIdentity {
    std::string name;
    bool operator==(const TarvoProfileIdentity&) const = default;
};

// The managed account.
class WorkspaceManagedAccount {
public:
    virtual ~WorkspaceManagedAccount();
    virtual bool isReady() const = 0;
    // The identity of the profile document; absent while the profile holds no document.
    virtual std::optional<TarvoProfileIdentity> profileIdentity() const = 0;
    // The display name of the account's LinkedIn connection, as stored.
    virtual std::optional<std::string> linkedInDisplayName() const = 0;
    virtual std::optional<std::string> connectionNamespace() const = 0;
    virtual bool hasTransport() const = 0;
    // A device-signed request whose response passed the account's status check; throws the
    // transport's or the check's error.
    virtual Platform::Task<std::string> signedChecked(std::string path, std::string body, std::size_t maximumResponseBytes,
                                                      double requestTimeout, bool classifyPreflightFailure) = 0;
};

// A first-message proposal; only the sales coordinator reads it.
struct TarvoOutreachProposal {
    std::string id;
    bool operator==(const TarvoOutreachProposal&) const = default;
};

// The sales coordinator of the window.
class WorkspaceSales {
public:
    virtual ~WorkspaceSales();
    virtual Platform::UUID generation() const = 0;
    virtual Platform::Task<bool> openOutreachProposal(TarvoOutreachProposal proposal, Platform::UUID expectedRevision) = 0;
    virtual Platform::Task<bool> refresh() = 0;
};

// The outreach coordinator of the window.
class WorkspaceOutreach {
public:
    virtual ~WorkspaceOutreach();
    virtual Platform::UUID sessionID() const = 0;
};

// The LinkedIn-service access of the window.
class WorkspaceLinkedInAccess {
public:
    virtual ~WorkspaceLinkedInAccess();
    virtual bool connecting() const = 0;
    virtual std::optional<std::string> message() const = 0;
};

// Everything the workspace is given or owns besides its own state.
struct WorkspaceMembers {
    std::shared_ptr<WorkspaceCapture> session;
    std::shared_ptr<WorkspaceActivity> activity;
    std::shared_ptr<WorkspaceQuestions> questions;
    std::shared_ptr<WorkspaceMeetings> meetings;
    std::shared_ptr<WorkspaceWriting> writing;
    std::shared_ptr<WorkspaceEditorial> editorial;
    std::shared_ptr<WorkspaceHourly> hourly;
    std::shared_ptr<WorkspaceFirstLaunch> firstLaunch;
    std::shared_ptr<WorkspaceManagedAccount> managedAccount;
    std::shared_ptr<WorkspaceSales> sales;
    std::shared_ptr<WorkspaceOutreach> outreach;
    std::shared_ptr<WorkspaceLinkedInAccess> linkedInAccess;
};

} // namespace TarvoVuvoApp
