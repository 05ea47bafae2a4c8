// The main window's workspace. Two ways change the section: select() (go to: preview filter,
// meeting source cleared, new meeting visit) and show() (direct assignment). Both refuse a section
// this build cannot draw. The chosen section is stored at each change unless the preview forced it.
// Asynchronous actions run as tasks on the main queue holding the model; each re-checks what it
// started from after its one wait.

#include "TarvoVuvoApp/Workspace/MemoryRootModel.hpp"

#include <algorithm>
#include <array>

#include "Platform/Clock.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Text.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceTexts.hpp"

namespace TarvoVuvoApp {

namespace T = WorkspaceTexts;
using N = TarvoNavigation;

namespace {

constexpr std::array previewSections{N::posts, N::drafts, N::interact, N::readyToPublish, N::published, N::settings};
constexpr std::array previewEntries{N::posts, N::interact, N::settings};
constexpr std::array journalSections{N::activity, N::chronicles, N::days, N::entities, N::reports};

template <typename Range>
bool holds(const Range& range, N value) {
    return std::find(range.begin(), range.end(), value) != range.end();
}

std::string trimmed(const std::string& text) { return Platform::Text::trimmed(text); }

} // namespace

FeedbackFailure::FeedbackFailure(Case kind)
    : Platform::Error("Product feedback is unavailable without a connected account."), kind_(kind) {}

std::string FeedbackFailure::typeName() const { return "FeedbackFailure"; }

std::shared_ptr<MemoryRootModel> MemoryRootModel::create(Configuration configuration) {
    auto model = std::make_shared<MemoryRootModel>(Passkey{}, std::move(configuration));
    std::weak_ptr<MemoryRootModel> weak = model;
    if (model->members_.session) {
        model->sessionSubscription_ = model->members_.session->subscribe([weak] {
            if (auto self = weak.lock()) self->changed();
        });
    }
    if (model->members_.questions) {
        model->seenContentRevision_ = model->members_.questions->contentRevision();
        model->questionsSubscription_ = model->members_.questions->subscribe([weak] {
            if (auto self = weak.lock()) self->questionsChanged();
        });
    }
    return model;
}

MemoryRootModel::MemoryRootModel(Passkey, Configuration configuration)
    : queue_(configuration.queue), defaults_(std::move(configuration.defaults)),
      members_(std::move(configuration.members)), builtPages_(std::move(configuration.builtPages)),
      previewMode_(configuration.previewMode), reviewSelection_(configuration.reviewSelection),
      now_(std::move(configuration.now)) {}

MemoryRootModel::~MemoryRootModel() = default;

std::string MemoryRootModel::language() const { return Platform::TarvoLocalization::language(defaults_.get()); }

Platform::Date MemoryRootModel::now() const { return now_ ? now_() : queue_.clock().now(); }

void MemoryRootModel::changed() { notifyChanged(); }

void MemoryRootModel::questionsChanged() {
    // Every change of the saved history's content ends the question in flight.
    const auto revision = members_.questions->contentRevision();
    if (seenContentRevision_ != revision) {
        seenContentRevision_ = revision;
        pendingConversationQuestion_.reset();
        conversationRequestID_.reset();
    }
    notifyChanged();
}

void MemoryRootModel::setConversationMessage(std::string text) {
    if (conversationMessage_ == text) return;
    conversationMessage_ = std::move(text);
    notifyChanged();
}

// ---- Navigation ----

bool MemoryRootModel::accountReady() const { return members_.managedAccount && members_.managedAccount->isReady(); }

WorkspaceDestination::Shape MemoryRootModel::shape(N section) const {
    using Shape = WorkspaceDestination::Shape;
    switch (workspaceRoute(section).placeholderRule) {
    case WorkspacePlaceholderRule::none: return Shape::page;
    case WorkspacePlaceholderRule::accountNotReady: return accountReady() ? Shape::page : Shape::placeholder;
    case WorkspacePlaceholderRule::accountNotReadyOrWithoutNamespace:
        return accountReady() && members_.managedAccount->connectionNamespace() ? Shape::page : Shape::placeholder;
    case WorkspacePlaceholderRule::withoutMeetings: return members_.meetings ? Shape::page : Shape::placeholder;
    case WorkspacePlaceholderRule::profileFallback: return accountReady() ? Shape::page : Shape::profileFallback;
    }
    return Shape::page;
}

bool MemoryRootModel::isAvailable(N section) const {
    if (shape(section) != WorkspaceDestination::Shape::page) return true;
    const auto page = workspaceRoute(section).page;
    if (!hasPage(page)) return false;
    // The activity page needs the activity it shows.
    if (page == WorkspacePage::localActivity) return members_.activity != nullptr;
    return true;
}

N MemoryRootModel::landingSection() const {
    if (isAvailable(N::home)) return N::home;
    // Without a home page, the capture records that the main window showed before.
    if (isAvailable(N::activity)) return N::activity;
    for (const auto section : allTarvoNavigationCases) {
        if (isAvailable(section)) return section;
    }
    return N::home;
}

void MemoryRootModel::appear() {
    auto chosen = reviewSelection_;
    if (!chosen && defaults_) {
        chosen = parseTarvoNavigation(defaults_->string(navigationDestinationKey).value_or("home"));
    }
    auto section = chosen.value_or(N::home);
    if (!isAvailable(section)) section = landingSection();
    // Restoring is not a choice of the user's: nothing is stored.
    if (section == selection_) return;
    selection_ = section;
    notifyChanged();
}

void MemoryRootModel::assignSelection(N destination) {
    if (!isAvailable(destination)) return;
    if (destination != selection_) {
        selection_ = destination;
        if (!reviewSelection_ && defaults_) defaults_->setString(navigationDestinationKey, toString(destination));
    }
    notifyChanged();
}

bool MemoryRootModel::canGoTo(N destination) const {
    return (!previewMode_ || holds(previewSections, destination)) && isAvailable(destination);
}

void MemoryRootModel::select(N destination) {
    if (!canGoTo(destination)) return;
    meetingSourceNavigationID_.reset();
    if (destination == N::meetings) meetingVisitID_ = Platform::UUID::random();
    assignSelection(destination);
}

void MemoryRootModel::show(N destination) { assignSelection(destination); }

void MemoryRootModel::invoke(const WorkspaceCallback& callback) {
    switch (callback.kind) {
    case WorkspaceCallback::Kind::goTo: select(callback.section); break;
    case WorkspaceCallback::Kind::show: show(callback.section); break;
    case WorkspaceCallback::Kind::action: break;
    }
}

// ---- Chrome ----

Platform::Localized MemoryRootModel::title(N destination) {
    switch (destination) {
    case N::home: return T::today;
    case N::posts:
    case N::published:
    case N::drafts:
    case N::readyToPublish: return T::posts;
    case N::interact: return T::interact;
    case N::leads: return T::leads;
    case N::grow: return T::grow;
    case N::conversations: return T::conversations;
    case N::activity:
    case N::chronicles:
    case N::days:
    case N::entities:
    case N::reports: return T::memory;
    case N::meetings: return T::tarvoMeeting;
    case N::questions: return T::askTarvo;
    case N::strategy:
    case N::settings: return T::settings;
    case N::profile: return T::myProfile;
    case N::support: return T::support;
    case N::productFeedback: return T::productFeedback;
    }
    return T::today;
}

N MemoryRootModel::sidebarGroup(N destination) {
    switch (destination) {
    case N::published:
    case N::drafts:
    case N::readyToPublish: return N::posts;
    case N::activity:
    case N::meetings:
    case N::questions:
    case N::chronicles:
    case N::days:
    case N::entities:
    case N::reports: return N::activity;
    case N::strategy: return N::settings;
    default: return destination;
    }
}

bool MemoryRootModel::isSelected(N destination) const {
    if (destination == N::meetings || destination == N::questions) return selection_ == destination;
    if (destination == N::days) return holds(journalSections, selection_);
    return sidebarGroup(selection_) == destination;
}

std::optional<N> MemoryRootModel::memoryEntryDestination() const {
    // The memory entry leads to the memory home, or while that page is missing to the first
    // memory page this build has.
    for (const auto section : {N::days, N::activity, N::chronicles, N::entities, N::reports}) {
        if (isAvailable(section)) return section;
    }
    return std::nullopt;
}

WorkspaceSidebarEntry MemoryRootModel::entry(Platform::Localized title, std::string icon, N destination) const {
    WorkspaceSidebarEntry made;
    made.title = title;
    made.icon = std::move(icon);
    made.destination = destination;
    made.enabled = !previewMode_ || holds(previewEntries, destination);
    made.tooltip = made.enabled ? title : T::previewOnly;
    // The memory entry is selected by the rule of the memory home whatever page it leads to.
    made.selected = isSelected(holds(journalSections, destination) ? N::days : destination);
    made.badge = destination == N::meetings;
    return made;
}

std::vector<WorkspaceSidebarEntry> MemoryRootModel::primaryEntries() const {
    std::vector<WorkspaceSidebarEntry> entries;
    const auto add = [&](const Platform::Localized& title, const char* icon, N destination) {
        if (isAvailable(destination)) entries.push_back(entry(title, icon, destination));
    };
    add(T::today, "house", N::home);
    add(T::posts, "doc.text", N::posts);
    add(T::interact, "bubble.left.and.text.bubble.right", N::interact);
    add(T::grow, "person.crop.circle.badge.plus", N::grow);
    add(T::leads, "person.2", N::leads);
    add(T::conversations, "bubble.left.and.bubble.right", N::conversations);
    entries.push_back({.kind = WorkspaceSidebarEntry::Kind::divider});
    if (members_.meetings) add(T::tarvoMeeting, "waveform", N::meetings);
    if (const auto memory = memoryEntryDestination()) entries.push_back(entry(T::memory, "clock.arrow.circlepath", *memory));
    add(T::askTarvo, "bubble.left", N::questions);
    return entries;
}

std::vector<WorkspaceSidebarEntry> MemoryRootModel::footEntries() const {
    std::vector<WorkspaceSidebarEntry> entries;
    if (accountReady() && isAvailable(N::profile)) {
        auto profile = entry(T::myProfile, "person.crop.circle", N::profile);
        profile.kind = WorkspaceSidebarEntry::Kind::profile;
        entries.push_back(std::move(profile));
    }
    const auto add = [&](const Platform::Localized& title, const char* icon, N destination) {
        if (isAvailable(destination)) entries.push_back(entry(title, icon, destination));
    };
    add(T::support, "questionmark.circle", N::support);
    add(T::productFeedback, "bubble.left.and.text.bubble.right", N::productFeedback);
    add(T::settings, "slider.horizontal.3", N::settings);
    return entries;
}

WorkspaceCaptureStatus MemoryRootModel::captureStatus() const {
    const bool running = members_.session && members_.session->isRunning();
    const auto& progress = members_.firstLaunch;
    const bool requested = progress && progress->vazozerActivationRequested();
    const bool captured = progress && progress->firstSuccessfulVazozerAt().has_value();
    WorkspaceCaptureStatus status;
    if (running) {
        status.text = T::captureActive;
    } else if (requested) {
        status.text = T::capturePaused;
    } else if (progress && !captured) {
        status.text = T::captureNotActivated;
    } else {
        // Without an onboarding record nothing says capture was never activated.
        status.text = T::capturePaused;
    }
    status.icon = running ? "circle.fill" : "pause.circle";
    status.destination = requested || captured ? N::settings : N::home;
    status.enabled = canGoTo(status.destination);
    return status;
}

std::optional<WorkspaceDraft> MemoryRootModel::workingDraft() const {
    if (!members_.writing) return std::nullopt;
    if (auto active = members_.writing->activeDraft()) return active;
    std::optional<WorkspaceDraft> chosen;
    double chosenTime = 0;
    for (auto& draft : members_.writing->drafts()) {
        const double time = draft.latestVersionRequestedAt.value_or(draft.createdAt).secondsSince1970;
        if (!chosen || time > chosenTime) {
            chosenTime = time;
            chosen = std::move(draft);
        }
    }
    return chosen;
}

WorkspaceTopBar MemoryRootModel::topBar() const {
    WorkspaceTopBar bar;
    if (selection_ == N::drafts) {
        bar.breadcrumb = true;
        bar.title = T::posts;
        if (members_.writing) {
            if (const auto active = members_.writing->activeDraftID()) {
                for (const auto& draft : members_.writing->drafts()) {
                    if (draft.id == *active) {
                        bar.draftSubject = draft.subject;
                        break;
                    }
                }
            }
        }
    } else {
        bar.title = title(sidebarGroup(selection_));
    }
    bar.showsCaptureControls = members_.firstLaunch && members_.firstLaunch->isSetupComplete() && members_.session;
    if (!members_.session) return bar;
    const auto& session = *members_.session;
    bar.captureRunning = session.isRunning();
    bar.captureLabel = vazozerCommandPending_ ? T::updating : bar.captureRunning ? T::observing : T::paused;
    bar.captureHelp = bar.captureRunning ? T::pauseCapture : T::resumeCapture;
    bar.captureEnabled = !vazozerCommandPending_ &&
                         session.ownerAvailability() == WorkspaceCapture::OwnerAvailability::available &&
                         !session.ownerEffectPending();
    return bar;
}

std::optional<WorkspaceSectionBar> MemoryRootModel::sectionBar() const {
    WorkspaceSectionBar bar;
    std::vector<std::pair<Platform::Localized, N>> items;
    if (selection_ == N::readyToPublish || selection_ == N::published) {
        bar.title = T::posts;
        items = {{T::ideas, N::posts}, {T::drafts, N::drafts}, {T::ready, N::readyToPublish}, {T::published, N::published}};
    } else if (selection_ == N::strategy) {
        bar.title = T::settings;
        items = {{T::connectionsPrivacy, N::settings}, {T::voiceStrategy, N::strategy}};
    } else {
        return std::nullopt;
    }
    for (const auto& [text, destination] : items) {
        if (isAvailable(destination)) bar.items.push_back({text, destination, destination == selection_});
    }
    return bar;
}

std::optional<WorkspaceJournalBar> MemoryRootModel::journalBar() const {
    if (!holds(journalSections, selection_)) return std::nullopt;
    WorkspaceJournalBar bar;
    bar.showsBackToMemory = selection_ != N::days && isAvailable(N::days);
    const std::pair<Platform::Localized, N> items[] = {
        {T::askTarvo, N::questions}, {T::chronicles, N::chronicles}, {T::daysWeeks, N::days},
        {T::peopleProjects, N::entities}, {T::reports, N::reports}, {T::originalObservations, N::activity}};
    for (const auto& [text, destination] : items) {
        if (isAvailable(destination)) bar.menu.push_back({text, destination, destination == selection_});
    }
    return bar;
}

WorkspaceDestination MemoryRootModel::destination() const {
    const auto& route = workspaceRoute(selection_);
    WorkspaceDestination shown;
    shown.section = selection_;
    shown.page = route.page;
    shown.shape = shape(selection_);
    if (shown.shape == WorkspaceDestination::Shape::placeholder) shown.placeholder = route.placeholder;
    if (shown.shape != WorkspaceDestination::Shape::page) return shown;
    switch (route.identity) {
    case WorkspacePageIdentity::none: break;
    case WorkspacePageIdentity::resultNavigation: shown.identity = resultNavigationID_.uuidString(); break;
    case WorkspacePageIdentity::meetingVisit: shown.identity = meetingVisitID_.uuidString(); break;
    case WorkspacePageIdentity::namespaceAndResultNavigation:
        shown.identity = members_.managedAccount->connectionNamespace().value_or("") + resultNavigationID_.uuidString();
        break;
    }
    return shown;
}

std::optional<WorkspaceConversationsHeader> MemoryRootModel::conversationsHeader() const {
    const auto& access = members_.linkedInAccess;
    if (!access) return std::nullopt;
    WorkspaceConversationsHeader header{access->connecting(), access->message()};
    if (header.message) header.message = Platform::TarvoLocalization::message(*header.message, language());
    return header;
}

void MemoryRootModel::activateSidebarEntry(N destination) {
    if (previewMode_ && !holds(previewEntries, destination)) return; // a disabled entry
    if (destination == N::posts) postsSection_ = TarvoPostLibrarySection::drafts;
    select(destination);
}

void MemoryRootModel::activateCaptureStatus() { select(captureStatus().destination); }

void MemoryRootModel::openWorkingDraft() {
    const auto draft = workingDraft();
    if (!draft) return;
    members_.writing->openSavedDraft(draft->id);
    select(N::drafts);
}

void MemoryRootModel::openPostsFromBreadcrumb() {
    postsSection_ = TarvoPostLibrarySection::drafts;
    select(N::posts);
}

void MemoryRootModel::toggleCapture() {
    if (!members_.session || !topBar().captureEnabled) return;
    vazozerCommandPending_ = true;
    notifyChanged();
    Platform::spawn(queue_, runToggleCapture(shared_from_this()));
}

Platform::Task<void> MemoryRootModel::runToggleCapture(std::shared_ptr<MemoryRootModel> self) {
    auto session = self->members_.session;
    if (session->isRunning()) {
        co_await session->pause();
    } else {
        co_await session->start(/*rememberIntent=*/true);
    }
    self->vazozerCommandPending_ = false;
    self->notifyChanged();
}

void MemoryRootModel::viewIdeas() {
    postsSection_ = TarvoPostLibrarySection::ideas;
    select(N::posts);
    closeNotificationSummary();
}

void MemoryRootModel::viewContacts() {
    select(N::grow);
    closeNotificationSummary();
}

void MemoryRootModel::closeNotificationSummary() {
    showsNotificationSummary_ = false;
    notifyChanged();
}

void MemoryRootModel::dismissSourceUnavailable() {
    sourceUnavailable_ = false;
    notifyChanged();
}

std::optional<TarvoProfileIdentity> MemoryRootModel::postPreviewIdentity() const {
    if (!members_.managedAccount) return std::nullopt;
    auto identity = members_.managedAccount->profileIdentity();
    if (!identity || !Platform::Text::isBlank(identity->name)) return identity;
    const auto displayName = members_.managedAccount->linkedInDisplayName();
    if (displayName && !Platform::Text::isBlank(*displayName)) identity->name = *displayName;
    return identity;
}

// ---- Posts library inputs ----

bool MemoryRootModel::ideasAvailable() const {
    if (!members_.firstLaunch || !members_.session) return false;
    return members_.firstLaunch->isEditorialEligible(now()) && members_.session->permissionGranted() &&
           (!members_.managedAccount || members_.managedAccount->isReady());
}

std::optional<TarvoFirstContentStatus> MemoryRootModel::firstContentStatus() const {
    using Phase = TarvoFirstContentStatus::Phase;
    const auto& progress = members_.firstLaunch;
    const auto& editorial = members_.editorial;
    const auto& session = members_.session;
    if (!progress || !editorial || !session) return std::nullopt;
    if (!progress->isSetupComplete() || !editorial->isConfirmed()) return TarvoFirstContentStatus{Phase::setup};
    auto error = session->lastError();
    if (!error) error = editorial->error();
    if (!error && members_.hourly) error = members_.hourly->error();
    if (error) return TarvoFirstContentStatus{Phase::attention, std::nullopt, error};
    if (!session->permissionGranted()) {
        return TarvoFirstContentStatus{Phase::attention, std::nullopt, T::allowAccessibility.in(language())};
    }
    if (editorial->hasDraftableIdeas()) return TarvoFirstContentStatus{Phase::ready};
    if (!session->isRunning()) return TarvoFirstContentStatus{Phase::paused};
    const auto first = progress->firstSuccessfulVazozerAt();
    if (!first) return TarvoFirstContentStatus{Phase::firstObservation};
    const double remaining = std::max(0.0, learningPeriod - (now().secondsSince1970 - first->secondsSince1970));
    if (remaining > 0) return TarvoFirstContentStatus{Phase::learning, remaining};
    const bool preparing = editorial->operation() == WorkspaceEditorial::Operation::ideas ||
                           (members_.hourly && members_.hourly->isWorking());
    return TarvoFirstContentStatus{preparing ? Phase::preparing : Phase::noSubject};
}

// ---- Cross-page actions ----

void MemoryRootModel::askTarvo(const std::string& text) {
    const auto question = trimmed(text);
    if (question.empty()) return;
    const auto& questions = members_.questions;
    if (!questions) return;
    show(N::questions);
    if (questions->isAsking() || questions->isAdmissionClosed() || pendingConversationQuestion_) return;
    auto context = questions->generalConversationContext();
    const auto revision = questions->contentRevision();
    const auto requestID = Platform::UUID::random();
    conversationRequestID_ = requestID;
    pendingConversationQuestion_ = question;
    conversationMessage_.clear();
    notifyChanged();
    Platform::spawn(queue_, runAsk(shared_from_this(), question, std::move(context), requestID, revision));
}

Platform::Task<void> MemoryRootModel::runAsk(std::shared_ptr<MemoryRootModel> self, std::string question,
                                             std::shared_ptr<const WorkspaceQuestions::ConversationContext> context,
                                             Platform::UUID requestID, std::uint64_t revision) {
    auto questions = self->members_.questions;
    co_await questions->ask({question, std::move(context), std::string(generalConversationID), std::nullopt, false});
    if (self->conversationRequestID_ != requestID) co_return;
    self->conversationRequestID_.reset();
    self->pendingConversationQuestion_.reset();
    if (questions->contentRevision() == revision && questions->error() && self->conversationMessage_.empty()) {
        self->conversationMessage_ = question;
    }
    self->notifyChanged();
}

void MemoryRootModel::openQuestionSource(const LocalQuestionSourceTarget& target) {
    if (!members_.activity) return;
    Platform::spawn(queue_, runOpenTarget(shared_from_this(), target));
}

Platform::Task<void> MemoryRootModel::runOpenTarget(std::shared_ptr<MemoryRootModel> self, LocalQuestionSourceTarget target) {
    const auto result = co_await self->members_.activity->openQuestionSource(std::move(target));
    switch (result) {
    case WorkspaceActivity::OpenResult::opened: self->show(N::activity); break;
    case WorkspaceActivity::OpenResult::unavailable:
        self->sourceUnavailable_ = true;
        self->notifyChanged();
        break;
    case WorkspaceActivity::OpenResult::superseded: break;
    }
}

void MemoryRootModel::openQuestionSource(const LocalQuestionSourceSelection& selection) {
    if (const auto* observation = std::get_if<LocalQuestionSourceSelection::Observation>(&selection.value)) {
        openQuestionSource(observation->target);
        return;
    }
    const auto& meeting = std::get<LocalQuestionSourceSelection::Meeting>(selection.value);
    if (!members_.meetings) {
        // Without the meeting history the cited meeting cannot be opened.
        sourceUnavailable_ = true;
        notifyChanged();
        return;
    }
    Platform::spawn(queue_, runOpenMeeting(shared_from_this(), meeting.target));
}

Platform::Task<void> MemoryRootModel::runOpenMeeting(std::shared_ptr<MemoryRootModel> self, VelnorMeetingSource source) {
    const bool opened = co_await self->members_.meetings->openSource(std::move(source));
    if (!opened) {
        self->sourceUnavailable_ = true;
        self->notifyChanged();
        co_return;
    }
    self->meetingSourceNavigationID_ = Platform::UUID::random();
    self->show(N::meetings);
    self->notifyChanged();
}

void MemoryRootModel::openCitation(const HourlyMemoryCitation& citation) {
    openQuestionSource(LocalQuestionSourceTarget{citation.eventID, citation.snapshotRecordID, citation.snapshotKey,
                                                 citation.bodyVersion, citation.blockIndex});
}

void MemoryRootModel::reviewPublication(const WorkspaceDraft& presentation, const std::optional<std::string>& humanEditedText) {
    const auto& writing = members_.writing;
    const auto& editorial = members_.editorial;
    if (!writing || !editorial) return;
    if (!writing->evidenceIsCurrent(presentation) || !presentation.shownVersionID) return;
    editorial->enqueue(presentation, humanEditedText);
    std::string expected;
    if (humanEditedText) {
        expected = trimmed(*humanEditedText);
    } else {
        for (std::size_t index = 0; index < presentation.passages.size(); ++index) {
            if (index > 0) expected += "\n\n";
            expected += presentation.passages[index];
        }
    }
    if (editorial->error()) return;
    for (const auto& entry : editorial->queue()) {
        if (entry.versionID == presentation.shownVersionID && entry.status == WorkspaceEditorial::QueueEntry::Status::queued &&
            entry.text == expected) {
            publicationReviewEntryID_ = entry.id;
            notifyChanged();
            return;
        }
    }
}

void MemoryRootModel::develop(const EditorialDevelopmentBrief& brief) {
    if (!members_.writing) return;
    if (ideasAvailable()) {
        members_.writing->setActiveDraftID(std::nullopt);
        members_.writing->apply(brief);
        show(N::drafts);
        return;
    }
    select(N::home);
}

void MemoryRootModel::composeOnTopic(const std::string& text) {
    if (!members_.writing || !members_.editorial) return;
    members_.writing->preparePersonalTopic(text, members_.editorial->firstPostDossierFacts());
    show(N::drafts);
}

void MemoryRootModel::newPost() {
    if (!members_.writing || !members_.editorial) return;
    members_.writing->preparePersonalTopic("", members_.editorial->firstPostDossierFacts());
    select(N::drafts);
}

void MemoryRootModel::openDraft(const Platform::UUID& id) {
    if (!members_.writing) return;
    members_.writing->openSavedDraft(id);
    select(N::drafts);
}

void MemoryRootModel::openHumanDraft(const Platform::UUID& id) {
    selectedHumanDraft_ = id;
    notifyChanged();
}

void MemoryRootModel::openPerson(const std::string& id) {
    homeLeadSelectionID_ = id;
    leadsSection_ = "People";
    leadsImportURL_.reset();
    select(N::leads);
    notifyChanged();
}

void MemoryRootModel::navigateFromHome(N destination) {
    if (destination == N::posts) postsSection_ = TarvoPostLibrarySection::ideas;
    select(destination);
}

void MemoryRootModel::followPost(const std::string& url) {
    leadsImportURL_ = url;
    leadsSection_ = "Sources";
    show(N::leads);
    notifyChanged();
}

void MemoryRootModel::openObservation(const Platform::UUID& id) {
    const auto& activity = members_.activity;
    if (!activity) return;
    activity->setQuery("");
    activity->requestOverview();
    activity->setSelectedID(id);
    select(N::activity);
}

void MemoryRootModel::refreshQuota() {
    if (!members_.sales) return;
    Platform::spawn(queue_, [](std::shared_ptr<WorkspaceSales> sales) -> Platform::Task<void> {
        co_await sales->refresh();
    }(members_.sales));
}

void MemoryRootModel::outreachAccepted(const TarvoOutreachProposal& proposal) {
    if (!members_.sales || !members_.outreach) return;
    Platform::spawn(queue_, runOutreach(shared_from_this(), proposal, members_.sales->generation(),
                                        members_.outreach->sessionID()));
}

Platform::Task<void> MemoryRootModel::runOutreach(std::shared_ptr<MemoryRootModel> self, TarvoOutreachProposal proposal,
                                                  Platform::UUID generation, Platform::UUID sessionID) {
    const auto& sales = self->members_.sales;
    const auto& outreach = self->members_.outreach;
    if (outreach->sessionID() != sessionID || sales->generation() != generation) co_return;
    const bool opened = co_await sales->openOutreachProposal(std::move(proposal), generation);
    if (!opened || outreach->sessionID() != sessionID || sales->generation() != generation) co_return;
    self->show(N::conversations);
}

void MemoryRootModel::leadsAppeared() {
    leadsImportURL_.reset();
    homeLeadSelectionID_.reset();
    notifyChanged();
}

void MemoryRootModel::openProposal(const std::string&) {
    leadsSection_ = "To contact";
    show(N::leads);
    notifyChanged();
}

void MemoryRootModel::retryLinkedIn() {
    ++linkedInRetry_;
    notifyChanged();
}

Platform::Task<std::string> MemoryRootModel::submitProductFeedback(std::string body) {
    auto account = members_.managedAccount;
    if (!account || !account->hasTransport()) throw FeedbackFailure(FeedbackFailure::Case::unavailable);
    co_return co_await account->signedChecked(std::string(productFeedbackPath), std::move(body),
                                              productFeedbackMaximumResponseBytes, productFeedbackTimeout, false);
}

} // namespace TarvoVuvoApp
