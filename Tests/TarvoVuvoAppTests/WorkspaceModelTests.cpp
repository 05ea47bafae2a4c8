// The main window's workspace without widgets: routing, navigation, restore and store, chrome,
// first content and the cross-page actions, over scripted members in virtual time.

#include <gtest/gtest.h>

#include <set>

#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Workspace/MemoryRootModel.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceTexts.hpp"
#include "WorkspaceFakes.hpp"

namespace {

using namespace WorkspaceTesting;
using N = TarvoNavigation;
using Phase = TarvoFirstContentStatus::Phase;
using Shape = WorkspaceDestination::Shape;
namespace T = TarvoVuvoApp::WorkspaceTexts;

std::set<WorkspacePage> everyPage() {
    std::set<WorkspacePage> pages;
    for (const auto& route : workspaceRoutes()) pages.insert(route.page);
    return pages;
}

class WorkspaceModel : public ::testing::Test {
protected:
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    std::shared_ptr<FakeCapture> session = std::make_shared<FakeCapture>(queue);
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>(queue);
    std::shared_ptr<FakeQuestions> questions = std::make_shared<FakeQuestions>(queue);
    std::shared_ptr<FakeMeetings> meetings = std::make_shared<FakeMeetings>(queue);
    std::shared_ptr<FakeWriting> writing = std::make_shared<FakeWriting>();
    std::shared_ptr<FakeEditorial> editorial = std::make_shared<FakeEditorial>();
    std::shared_ptr<FakeHourly> hourly = std::make_shared<FakeHourly>();
    std::shared_ptr<FakeFirstLaunch> firstLaunch = std::make_shared<FakeFirstLaunch>();
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    std::shared_ptr<FakeSales> sales = std::make_shared<FakeSales>(queue);
    std::shared_ptr<FakeOutreach> outreach = std::make_shared<FakeOutreach>();

    WorkspaceMembers allMembers() const {
        return {session, activity, questions, meetings, writing, editorial, hourly, firstLaunch, account, sales, outreach};
    }

    std::shared_ptr<MemoryRootModel> make(WorkspaceMembers members, std::set<WorkspacePage> pages = everyPage(),
                                          bool preview = false, std::optional<N> review = std::nullopt) {
        return MemoryRootModel::create({queue, defaults, std::move(members), std::move(pages), preview, review, {}});
    }
    std::shared_ptr<MemoryRootModel> make() { return make(allMembers()); }

    // This build: only the capture records page, with the capture session and its activity.
    std::shared_ptr<MemoryRootModel> makeAsBuilt() {
        WorkspaceMembers members;
        members.session = session;
        members.activity = activity;
        return make(members, {WorkspacePage::localActivity});
    }

    std::optional<std::string> stored() const { return defaults->string(navigationDestinationKey); }
};

TEST(WorkspaceRouting, TableRowsFollowTheSectionsAndHandEachPageItsCallbacks) {
    const auto& routes = workspaceRoutes();
    ASSERT_EQ(routes.size(), allTarvoNavigationCases.size());
    for (std::size_t index = 0; index < routes.size(); ++index) {
        EXPECT_EQ(routes[index].section, allTarvoNavigationCases[index]) << index;
    }

    using Kind = WorkspaceCallback::Kind;
    struct Case {
        N section;
        WorkspacePage page;
        std::string callback;
        Kind kind;
        N target; // goTo / show
        std::string action;
    };
    const Case cases[] = {
        {N::home, WorkspacePage::home, "navigate", Kind::action, N::home, "navigateFromHome"},
        {N::posts, WorkspacePage::postLibrary, "completeSetup", Kind::goTo, N::home, ""},
        {N::posts, WorkspacePage::postLibrary, "reviewStrategy", Kind::goTo, N::strategy, ""},
        {N::leads, WorkspacePage::leads, "openConversations", Kind::show, N::conversations, ""},
        {N::grow, WorkspacePage::grow, "openProfile", Kind::goTo, N::profile, ""},
        {N::conversations, WorkspacePage::conversations, "openPublishingSettings", Kind::goTo, N::settings, ""},
        {N::conversations, WorkspacePage::conversations, "openProposal", Kind::action, N::home, "openProposal"},
        {N::questions, WorkspacePage::conversation, "send", Kind::action, N::home, "askTarvo"},
        {N::questions, WorkspacePage::conversation, "openSource", Kind::action, N::home, "openQuestionSource"},
        {N::chronicles, WorkspacePage::hourlyMemory, "openSource", Kind::action, N::home, "openCitation"},
        {N::days, WorkspacePage::memoryHome, "openObservations", Kind::goTo, N::activity, ""},
        {N::days, WorkspacePage::memoryHome, "openTopics", Kind::goTo, N::entities, ""},
        {N::days, WorkspacePage::memoryHome, "ask", Kind::goTo, N::questions, ""},
        {N::days, WorkspacePage::memoryHome, "openObservation", Kind::action, N::home, "openObservation"},
        {N::strategy, WorkspacePage::editorial, "develop", Kind::action, N::home, "develop"},
        {N::drafts, WorkspacePage::sourcedWriting, "validateHumanEdit", Kind::action, N::home, "reviewPublication"},
        {N::settings, WorkspacePage::settings, "connectAccount", Kind::show, N::home, ""},
        {N::settings, WorkspacePage::settings, "openConversations", Kind::goTo, N::conversations, ""},
        {N::profile, WorkspacePage::profile, "openPrivacy", Kind::goTo, N::settings, ""},
        {N::support, WorkspacePage::support, "openFeedback", Kind::goTo, N::productFeedback, ""},
        {N::productFeedback, WorkspacePage::productFeedback, "openSupport", Kind::goTo, N::support, ""},
    };
    for (const auto& c : cases) {
        const auto& route = workspaceRoute(c.section);
        EXPECT_EQ(route.page, c.page) << toString(c.section);
        WorkspaceCallback expected{c.callback, c.kind, c.target, c.action};
        EXPECT_NE(std::find(route.callbacks.begin(), route.callbacks.end(), expected), route.callbacks.end())
            << toString(c.section) << " " << c.callback;
    }
    EXPECT_TRUE(workspaceRoute(N::activity).callbacks.empty());
    EXPECT_TRUE(workspaceRoute(N::readyToPublish).callbacks.empty());
}

TEST_F(WorkspaceModel, PlaceholdersAndIdentitiesFollowTheMembers) {
    struct Case {
        const char* name;
        bool withAccount;
        bool ready;
        std::optional<std::string> accountNamespace;
        bool withMeetings;
        N section;
        Shape shape;
        std::optional<Platform::Localized> description;
    };
    const Case cases[] = {
        {"leads without account", false, false, std::nullopt, true, N::leads, Shape::placeholder, T::completeSetupLeads},
        {"leads, account not ready", true, false, "a", true, N::leads, Shape::placeholder, T::completeSetupLeads},
        {"leads, account ready", true, true, "a", true, N::leads, Shape::page, std::nullopt},
        {"grow without account", false, false, std::nullopt, true, N::grow, Shape::placeholder, T::completeProfileGrow},
        {"grow without namespace", true, true, std::nullopt, true, N::grow, Shape::placeholder, T::completeProfileGrow},
        {"grow with namespace", true, true, "a", true, N::grow, Shape::page, std::nullopt},
        {"meetings without history", true, true, "a", false, N::meetings, Shape::placeholder, std::nullopt},
        {"profile, account not ready", true, false, "a", true, N::profile, Shape::profileFallback, std::nullopt},
        {"profile, account ready", true, true, "a", true, N::profile, Shape::page, std::nullopt},
    };
    for (const auto& c : cases) {
        account->ready = c.ready;
        account->namespaceText = c.accountNamespace;
        auto members = allMembers();
        if (!c.withAccount) members.managedAccount = nullptr;
        if (!c.withMeetings) members.meetings = nullptr;
        auto model = make(members);
        model->show(c.section);
        const auto shown = model->destination();
        EXPECT_EQ(shown.shape, c.shape) << c.name;
        if (c.shape == Shape::placeholder) {
            ASSERT_TRUE(shown.placeholder) << c.name;
            EXPECT_EQ(shown.placeholder->description, c.description) << c.name;
        }
    }
}

TEST_F(WorkspaceModel, SelectingMeetingsRenewsTheVisitAndRebuildsThePage) {
    auto model = make();
    model->select(N::meetings);
    const auto firstVisit = model->meetingVisitID();
    const auto firstIdentity = model->destination().identity;
    model->select(N::meetings);
    EXPECT_NE(model->meetingVisitID(), firstVisit);
    EXPECT_NE(model->destination().identity, firstIdentity);
    EXPECT_EQ(model->destination().identity, model->meetingVisitID().uuidString());

    // Showing the section directly keeps the visit.
    const auto kept = model->meetingVisitID();
    model->show(N::home);
    model->show(N::meetings);
    EXPECT_EQ(model->meetingVisitID(), kept);
}

TEST_F(WorkspaceModel, SelectAppliesThePreviewFilterAndShowDoesNot) {
    struct Case {
        N destination;
        bool previewAccepts;
    };
    const Case cases[] = {{N::posts, true},   {N::drafts, true},   {N::interact, true},  {N::readyToPublish, true},
                          {N::published, true}, {N::settings, true}, {N::grow, false},     {N::home, false},
                          {N::meetings, false}, {N::leads, false},   {N::questions, false}};
    for (const bool preview : {false, true}) {
        for (const auto& c : cases) {
            auto model = make(allMembers(), everyPage(), preview);
            model->show(N::support);
            model->select(c.destination);
            const bool moved = model->selection() == c.destination;
            EXPECT_EQ(moved, !preview || c.previewAccepts) << toString(c.destination) << " preview " << preview;
        }
    }
    // The settings page's connectAccount shows home even in the preview, and keeps a meeting source.
    auto model = make(allMembers(), everyPage(), /*preview=*/true);
    model->show(N::settings);
    model->invoke({"connectAccount", WorkspaceCallback::Kind::show, N::home, {}});
    EXPECT_EQ(model->selection(), N::home);
    model->invoke({"openProfile", WorkspaceCallback::Kind::goTo, N::profile, {}});
    EXPECT_EQ(model->selection(), N::home);
}

TEST_F(WorkspaceModel, SelectClearsTheMeetingSourceAndShowKeepsIt) {
    auto model = make();
    model->openQuestionSource(LocalQuestionSourceSelection{LocalQuestionSourceSelection::Meeting{"m1", {.sessionID = "s", .revisionDigest = "d", .turnID = "t"}}});
    queue.advance(answerDelay);
    ASSERT_TRUE(model->meetingSourceNavigationID());
    EXPECT_EQ(model->selection(), N::meetings);
    model->composeOnTopic("  topic ");
    EXPECT_EQ(model->selection(), N::drafts);
    EXPECT_TRUE(model->meetingSourceNavigationID()) << "onCompose shows drafts directly";
    EXPECT_EQ(writing->calls.back(), "topic '  topic '");
    model->newPost();
    EXPECT_FALSE(model->meetingSourceNavigationID()) << "onNewPost goes through select";
}

TEST_F(WorkspaceModel, RestoresTheStoredSectionAndStoresEachChange) {
    struct Case {
        std::optional<std::string> stored;
        N opened;
    };
    const Case cases[] = {{std::nullopt, N::home}, {"reports", N::reports}, {"Reports", N::home}, {"nowhere", N::home}};
    for (const auto& c : cases) {
        defaults = std::make_shared<Platform::InMemoryUserDefaults>();
        if (c.stored) defaults->setString(navigationDestinationKey, *c.stored);
        auto model = make();
        model->appear();
        EXPECT_EQ(model->selection(), c.opened) << c.stored.value_or("(absent)");
        EXPECT_EQ(stored(), c.stored) << "restoring stores nothing";
    }
    auto model = make();
    model->select(N::leads);
    EXPECT_EQ(stored(), "leads");
    model->followPost("https://example.com/post/1");
    EXPECT_EQ(stored(), "leads");
    model->select(N::readyToPublish);
    EXPECT_EQ(stored(), "readyToPublish");
}

TEST_F(WorkspaceModel, AReviewSelectionWinsAndIsNeverStored) {
    defaults->setString(navigationDestinationKey, "reports");
    auto model = make(allMembers(), everyPage(), /*preview=*/true, N::settings);
    model->appear();
    EXPECT_EQ(model->selection(), N::settings);
    model->select(N::posts);
    EXPECT_EQ(model->selection(), N::posts);
    EXPECT_EQ(stored(), "reports");
}

TEST_F(WorkspaceModel, ThisBuildOffersOnlySectionsItCanDraw) {
    auto model = makeAsBuilt();
    std::vector<N> available;
    for (const auto section : allTarvoNavigationCases) {
        if (model->isAvailable(section)) available.push_back(section);
    }
    EXPECT_EQ(available, (std::vector<N>{N::leads, N::grow, N::activity, N::meetings, N::profile}));

    std::vector<std::string> sidebar;
    for (const auto& entry : model->primaryEntries()) {
        sidebar.push_back(entry.kind == WorkspaceSidebarEntry::Kind::divider ? "--" : entry.title.en + ">" +
                                                                                          std::string(toString(entry.destination)));
    }
    EXPECT_EQ(sidebar, (std::vector<std::string>{"Grow>grow", "Leads>leads", "--", "Memory>activity"}));
    EXPECT_TRUE(model->footEntries().empty());
    EXPECT_EQ(model->captureStatus().text, T::capturePaused) << "without an onboarding record";
    EXPECT_FALSE(model->captureStatus().enabled) << "neither home nor settings exists";

    struct Case {
        std::optional<std::string> stored;
        N opened;
    };
    const Case cases[] = {{std::nullopt, N::activity}, {"questions", N::activity}, {"leads", N::leads},
                          {"meetings", N::meetings},   {"nowhere", N::activity}};
    for (const auto& c : cases) {
        defaults = std::make_shared<Platform::InMemoryUserDefaults>();
        if (c.stored) defaults->setString(navigationDestinationKey, *c.stored);
        auto restored = makeAsBuilt();
        restored->appear();
        EXPECT_EQ(restored->selection(), c.opened) << c.stored.value_or("(absent)");
    }

    // Sections without a page cannot be chosen; the journal bar offers only what exists.
    model->appear();
    model->select(N::questions);
    model->show(N::settings);
    EXPECT_EQ(model->selection(), N::activity);
    const auto journal = model->journalBar();
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->showsBackToMemory);
    ASSERT_EQ(journal->menu.size(), 1u);
    EXPECT_EQ(journal->menu[0].title, T::originalObservations);
    // The callbacks that would reach a missing member do nothing.
    model->askTarvo("What did I do?");
    model->develop({"idea"});
    model->outreachAccepted({"p"});
    model->openQuestionSource(LocalQuestionSourceSelection{LocalQuestionSourceSelection::Meeting{"m", {}}});
    queue.runUntilIdle();
    EXPECT_EQ(model->selection(), N::activity);
    EXPECT_TRUE(model->sourceUnavailable()) << "a meeting citation without meeting history is unavailable";
}

TEST_F(WorkspaceModel, SidebarSelectionAndTopBarTitles) {
    auto model = make();
    struct Case {
        N selection;
        std::string title;
        std::vector<N> selectedEntries;
    };
    const Case cases[] = {
        {N::meetings, "Memory", {N::meetings}},
        {N::questions, "Memory", {N::questions}},
        {N::chronicles, "Memory", {N::days}},
        {N::strategy, "Settings", {N::settings}},
        {N::published, "Posts", {N::posts}},
        {N::productFeedback, "Product feedback", {N::productFeedback}},
        {N::home, "Today", {N::home}},
    };
    for (const auto& c : cases) {
        model->show(c.selection);
        EXPECT_EQ(model->topBar().title.en, c.title) << toString(c.selection);
        std::vector<N> selected;
        for (const auto& entries : {model->primaryEntries(), model->footEntries()}) {
            for (const auto& entry : entries) {
                if (entry.kind != WorkspaceSidebarEntry::Kind::divider && entry.selected) selected.push_back(entry.destination);
            }
        }
        EXPECT_EQ(selected, c.selectedEntries) << toString(c.selection);
    }
    EXPECT_EQ(MemoryRootModel::title(N::productFeedback).fr, "Retour produit");

    // The journal bar: "Back to Memory" everywhere but on the memory home.
    model->show(N::chronicles);
    EXPECT_TRUE(model->journalBar()->showsBackToMemory);
    EXPECT_EQ(model->journalBar()->menu.size(), 6u);
    model->show(N::days);
    EXPECT_FALSE(model->journalBar()->showsBackToMemory);
    model->show(N::meetings);
    EXPECT_FALSE(model->journalBar());

    // The posts bar on ready and published only; the settings bar on strategy.
    model->show(N::published);
    ASSERT_TRUE(model->sectionBar());
    EXPECT_EQ(model->sectionBar()->items.size(), 4u);
    EXPECT_TRUE(model->sectionBar()->items[3].selected);
    model->show(N::drafts);
    EXPECT_FALSE(model->sectionBar());
    model->show(N::strategy);
    EXPECT_EQ(model->sectionBar()->title, T::settings);

    // The breadcrumb names the active draft, or a new one.
    model->show(N::drafts);
    EXPECT_TRUE(model->topBar().breadcrumb);
    EXPECT_FALSE(model->topBar().draftSubject);
    const auto id = Platform::UUID::random();
    writing->list = {{id, "Quarterly plan", Platform::Date{}, std::nullopt, std::nullopt, {}}};
    writing->active = id;
    EXPECT_EQ(model->topBar().draftSubject, "Quarterly plan");
    model->openPostsFromBreadcrumb();
    EXPECT_EQ(model->selection(), N::posts);
    EXPECT_EQ(model->postsSection(), TarvoPostLibrarySection::drafts);
}

TEST_F(WorkspaceModel, SidebarEntriesFollowMeetingsAccountAndPreview) {
    auto withoutMeetings = allMembers();
    withoutMeetings.meetings = nullptr;
    account->ready = false;
    auto model = make(withoutMeetings);
    std::vector<std::string> titles;
    for (const auto& entry : model->primaryEntries()) titles.push_back(entry.title.en);
    EXPECT_EQ(titles, (std::vector<std::string>{"Today", "Posts", "Interact", "Grow", "Leads", "Conversations", "", "Memory",
                                                "Ask Tarvo"}));
    EXPECT_EQ(model->footEntries().front().title, T::support) << "no profile entry while the account is not ready";

    account->ready = true;
    auto preview = make(allMembers(), everyPage(), /*preview=*/true);
    EXPECT_EQ(preview->footEntries().front().kind, WorkspaceSidebarEntry::Kind::profile);
    for (const auto& entry : preview->primaryEntries()) {
        if (entry.kind == WorkspaceSidebarEntry::Kind::divider) continue;
        const bool enabled = entry.destination == N::posts || entry.destination == N::interact;
        EXPECT_EQ(entry.enabled, enabled) << entry.title.en;
        EXPECT_EQ(entry.tooltip, enabled ? entry.title : T::previewOnly) << entry.title.en;
        EXPECT_EQ(entry.badge, entry.destination == N::meetings);
    }
    preview->activateSidebarEntry(N::grow);
    EXPECT_EQ(preview->selection(), N::home);

    // The sidebar's posts entry opens the library on drafts; home's navigate opens it on ideas.
    auto normal = make();
    normal->navigateFromHome(N::posts);
    EXPECT_EQ(normal->postsSection(), TarvoPostLibrarySection::ideas);
    normal->activateSidebarEntry(N::posts);
    EXPECT_EQ(normal->postsSection(), TarvoPostLibrarySection::drafts);
    EXPECT_EQ(normal->selection(), N::posts);
}

TEST_F(WorkspaceModel, CaptureStatusEntryAndToggle) {
    struct Case {
        bool running;
        bool requested;
        bool captured;
        Platform::Localized text;
        std::string icon;
        N destination;
    };
    const Case cases[] = {
        {true, false, false, T::captureActive, "circle.fill", N::home},
        {false, true, false, T::capturePaused, "pause.circle", N::settings},
        {false, false, true, T::capturePaused, "pause.circle", N::settings},
        {false, false, false, T::captureNotActivated, "pause.circle", N::home},
    };
    auto model = make();
    for (const auto& c : cases) {
        session->running = c.running;
        firstLaunch->activationRequested = c.requested;
        firstLaunch->firstCapture = c.captured ? std::optional(Platform::Date{1000}) : std::nullopt;
        const auto status = model->captureStatus();
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.icon, c.icon);
        EXPECT_EQ(status.destination, c.destination);
        EXPECT_TRUE(status.enabled);
    }

    // The toggle: disabled while a command runs, the owner is unavailable or an effect is pending.
    session->running = true;
    EXPECT_EQ(model->topBar().captureLabel, T::observing);
    EXPECT_EQ(model->topBar().captureHelp, T::pauseCapture);
    model->toggleCapture();
    queue.runUntilIdle();
    EXPECT_TRUE(model->vazozerCommandPending());
    EXPECT_EQ(model->topBar().captureLabel, T::updating);
    EXPECT_FALSE(model->topBar().captureEnabled);
    model->toggleCapture();
    queue.advance(answerDelay);
    EXPECT_EQ(session->calls, std::vector<std::string>{"pause"}) << "a second click while pending does nothing";
    EXPECT_FALSE(model->vazozerCommandPending());
    EXPECT_EQ(model->topBar().captureLabel, T::paused);
    model->toggleCapture();
    queue.advance(answerDelay);
    EXPECT_EQ(session->calls.back(), "start(remember)");

    session->availability = WorkspaceCapture::OwnerAvailability::refused;
    EXPECT_FALSE(model->topBar().captureEnabled);
    session->availability = WorkspaceCapture::OwnerAvailability::available;
    session->effectPending = true;
    EXPECT_FALSE(model->topBar().captureEnabled);

    firstLaunch->setupComplete = false;
    EXPECT_FALSE(model->topBar().showsCaptureControls);
}

TEST_F(WorkspaceModel, FirstContentPhases) {
    const auto now = clock.now();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        TarvoFirstContentStatus expected;
    };
    const auto hoursAgo = [&](double hours) { return Platform::Date{now.secondsSince1970 - hours * 3600}; };
    const Case cases[] = {
        {"setup incomplete", [&] { firstLaunch->setupComplete = false; }, {Phase::setup}},
        {"strategy not confirmed", [&] { editorial->confirmed = false; }, {Phase::setup}},
        {"capture error first",
         [&] {
             session->error = "capture";
             editorial->lastError = "editorial";
             hourly->lastError = "hourly";
         },
         {Phase::attention, std::nullopt, "capture"}},
        {"hourly error last", [&] { hourly->lastError = "hourly"; }, {Phase::attention, std::nullopt, "hourly"}},
        {"no permission", [&] { session->permission = false; }, {Phase::attention, std::nullopt, T::allowAccessibility.en}},
        {"ideas ready", [&] { editorial->draftableIdeas = true; }, {Phase::ready}},
        {"paused", [&] { session->running = false; }, {Phase::paused}},
        {"never captured", [&] { firstLaunch->firstCapture.reset(); }, {Phase::firstObservation}},
        {"learning", [&] { firstLaunch->firstCapture = hoursAgo(10); }, {Phase::learning, 50400.0}},
        {"a day later", [&] { firstLaunch->firstCapture = hoursAgo(24); }, {Phase::noSubject}},
        {"preparing ideas",
         [&] {
             firstLaunch->firstCapture = hoursAgo(30);
             editorial->current = WorkspaceEditorial::Operation::ideas;
         },
         {Phase::preparing}},
        {"processing an hour",
         [&] {
             firstLaunch->firstCapture = hoursAgo(24);
             hourly->working = true;
         },
         {Phase::preparing}},
    };
    for (const auto& c : cases) {
        session = std::make_shared<FakeCapture>(queue);
        session->running = true;
        *editorial = FakeEditorial();
        *hourly = FakeHourly();
        *firstLaunch = FakeFirstLaunch();
        firstLaunch->firstCapture = hoursAgo(2);
        c.arrange();
        auto model = make();
        EXPECT_EQ(model->firstContentStatus(), c.expected) << c.name;
    }

    session = std::make_shared<FakeCapture>(queue);
    session->running = true;
    session->permission = false;
    defaults->setString(Platform::TarvoLocalization::interfaceLanguageKey, "fr");
    EXPECT_EQ(make()->firstContentStatus()->detail, T::allowAccessibility.fr);

    auto missing = allMembers();
    missing.firstLaunch = nullptr;
    EXPECT_FALSE(make(missing)->firstContentStatus());
}

TEST_F(WorkspaceModel, IdeasAvailabilityAndDevelop) {
    struct Case {
        bool withAccount;
        bool ready;
        bool permission;
        bool eligible;
        bool available;
    };
    const Case cases[] = {{false, false, true, true, true},  {true, false, true, true, false}, {true, true, true, true, true},
                          {true, true, false, true, false},  {true, true, true, false, false}};
    for (const auto& c : cases) {
        account->ready = c.ready;
        session->permission = c.permission;
        firstLaunch->eligible = c.eligible;
        auto members = allMembers();
        if (!c.withAccount) members.managedAccount = nullptr;
        auto model = make(members);
        EXPECT_EQ(model->ideasAvailable(), c.available);
        writing->calls.clear();
        writing->active = Platform::UUID::random();
        model->show(N::support);
        model->develop({"idea-7"});
        if (c.available) {
            EXPECT_EQ(writing->calls, (std::vector<std::string>{"active=none", "apply idea-7"}));
            EXPECT_EQ(model->selection(), N::drafts);
        } else {
            EXPECT_TRUE(writing->calls.empty());
            EXPECT_EQ(model->selection(), N::home);
        }
    }
}

TEST_F(WorkspaceModel, AskingKeepsOneQuestionInFlight) {
    auto model = make();
    model->show(N::support);
    model->askTarvo(" \n ");
    EXPECT_EQ(model->selection(), N::support) << "a blank question changes nothing";

    model->setConversationMessage("  What did I write on Monday?\n");
    model->askTarvo(model->conversationMessage());
    EXPECT_EQ(model->selection(), N::questions);
    EXPECT_EQ(model->pendingConversationQuestion(), "What did I write on Monday?");
    EXPECT_TRUE(model->conversationRequestID());
    EXPECT_EQ(model->conversationMessage(), "");
    model->askTarvo("A second question");
    queue.runUntilIdle();
    ASSERT_EQ(questions->asked.size(), 1u);
    EXPECT_EQ(questions->asked[0].question, "What did I write on Monday?");
    EXPECT_EQ(questions->asked[0].conversationID, "tarvo-general-v1");
    EXPECT_FALSE(questions->asked[0].preserveQuestionText);

    // The stored answer moves the revision: the pending question is cleared by that change.
    queue.advance(answerDelay);
    EXPECT_FALSE(model->pendingConversationQuestion());
    EXPECT_FALSE(model->conversationRequestID());
    EXPECT_EQ(model->conversationMessage(), "");
}

TEST_F(WorkspaceModel, AContentRevisionChangeClearsThePendingQuestion) {
    auto model = make();
    model->askTarvo("Where is the lease?");
    queue.runUntilIdle();
    ASSERT_TRUE(model->pendingConversationQuestion());
    questions->revision = 7; // the history was reset meanwhile
    questions->changed();
    EXPECT_FALSE(model->pendingConversationQuestion());
    EXPECT_FALSE(model->conversationRequestID());
    // The late completion finds another request id and leaves the composer alone.
    questions->answerStores = false;
    queue.advance(answerDelay);
    EXPECT_EQ(model->conversationMessage(), "");
    // Other changes of the coordinator leave a pending question in place.
    model->askTarvo("Again");
    questions->changed();
    EXPECT_EQ(model->pendingConversationQuestion(), "Again");
}

TEST_F(WorkspaceModel, AFailedQuestionReturnsToAnEmptyComposerOnly) {
    questions->answerStores = false;
    auto model = make();
    model->askTarvo("  Who called?  ");
    queue.advance(answerDelay);
    EXPECT_EQ(model->conversationMessage(), "Who called?");
    EXPECT_FALSE(model->pendingConversationQuestion());

    model->askTarvo("Who called?");
    model->setConversationMessage("typed meanwhile");
    queue.advance(answerDelay);
    EXPECT_EQ(model->conversationMessage(), "typed meanwhile");

    questions->asking = true;
    model->show(N::support);
    model->askTarvo("Busy");
    EXPECT_EQ(model->selection(), N::questions);
    EXPECT_FALSE(model->pendingConversationQuestion());
    EXPECT_EQ(model->conversationMessage(), "typed meanwhile");
}

TEST_F(WorkspaceModel, OpeningSources) {
    auto model = make();
    const auto gone = Platform::UUID::random();
    const auto present = Platform::UUID::random();
    activity->outcomes = {{gone, WorkspaceActivity::OpenResult::unavailable},
                          {present, WorkspaceActivity::OpenResult::opened}};

    model->show(N::chronicles);
    model->openCitation({gone, std::nullopt, "key", "v1", 2, "quoted"});
    queue.advance(answerDelay);
    EXPECT_TRUE(model->sourceUnavailable());
    EXPECT_EQ(model->selection(), N::chronicles);
    model->dismissSourceUnavailable();
    EXPECT_FALSE(model->sourceUnavailable());

    const auto snapshot = Platform::UUID::random();
    model->openCitation({present, snapshot, "key", "v2", 3, "ignored quote"});
    queue.advance(answerDelay);
    EXPECT_EQ(model->selection(), N::activity);
    ASSERT_EQ(activity->opened.size(), 2u);
    EXPECT_EQ(activity->opened[1], (LocalQuestionSourceTarget{present, snapshot, "key", "v2", 3}));

    // A superseded opening changes nothing.
    const auto overtaken = Platform::UUID::random();
    activity->outcomes.push_back({overtaken, WorkspaceActivity::OpenResult::superseded});
    model->show(N::questions);
    model->openQuestionSource(LocalQuestionSourceSelection{LocalQuestionSourceSelection::Observation{"[1]", {overtaken}}});
    queue.advance(answerDelay);
    EXPECT_EQ(model->selection(), N::questions);
    EXPECT_FALSE(model->sourceUnavailable());

    // Each meeting opening brings a new navigation id; a gone meeting is unavailable.
    const LocalQuestionSourceSelection meeting{LocalQuestionSourceSelection::Meeting{"[2]", {.sessionID = "s", .revisionDigest = "d", .turnID = "t"}}};
    model->openQuestionSource(meeting);
    queue.advance(answerDelay);
    const auto first = model->meetingSourceNavigationID();
    model->openQuestionSource(meeting);
    queue.advance(answerDelay);
    ASSERT_TRUE(first);
    EXPECT_NE(model->meetingSourceNavigationID(), first);
    EXPECT_EQ(model->selection(), N::meetings);
    meetings->opens = false;
    model->openQuestionSource(meeting);
    queue.advance(answerDelay);
    EXPECT_TRUE(model->sourceUnavailable());

    // Opening an observation from the memory home clears the search first.
    const auto observation = Platform::UUID::random();
    model->openObservation(observation);
    EXPECT_EQ(activity->calls, (std::vector<std::string>{"query=", "overview", "selected=" + observation.uuidString()}));
    EXPECT_EQ(model->selection(), N::activity);
}

TEST_F(WorkspaceModel, PublicationReviewFindsTheQueuedEntry) {
    const auto version = Platform::UUID::random();
    const WorkspaceDraft draft{Platform::UUID::random(), "s", Platform::Date{}, std::nullopt, version, {"One.", "Two."}};
    using Entry = WorkspaceEditorial::QueueEntry;
    const auto newest = Platform::UUID::random();
    const auto older = Platform::UUID::random();
    editorial->entries = {{Platform::UUID::random(), Entry::Status::published, version, "One.\n\nTwo."},
                          {newest, Entry::Status::queued, version, "One.\n\nTwo."},
                          {older, Entry::Status::queued, version, "One.\n\nTwo."}};
    auto model = make();
    model->show(N::drafts);
    model->reviewPublication(draft, std::nullopt);
    EXPECT_EQ(model->publicationReviewEntryID(), newest);
    EXPECT_EQ(model->selection(), N::drafts);

    const auto edited = Platform::UUID::random();
    editorial->enqueued = Entry{edited, Entry::Status::queued, version, "Edited text"};
    model->reviewPublication(draft, std::string("\n  Edited text \n\n"));
    EXPECT_EQ(model->publicationReviewEntryID(), edited);

    editorial->enqueued = Entry{Platform::UUID::random(), Entry::Status::queued, version, "Edited text "};
    model->reviewPublication(draft, std::string("Edited text 2"));
    EXPECT_EQ(model->publicationReviewEntryID(), edited) << "a text that differs in any byte is not found";

    const int enqueues = editorial->enqueueCount;
    writing->evidenceCurrent = false;
    model->reviewPublication(draft, std::nullopt);
    EXPECT_EQ(editorial->enqueueCount, enqueues) << "stale evidence enqueues nothing";
    writing->evidenceCurrent = true;
    editorial->enqueueError = "refused";
    editorial->enqueued.reset();
    editorial->entries.insert(editorial->entries.begin(), Entry{Platform::UUID::random(), Entry::Status::queued, version,
                                                                 "One.\n\nTwo."});
    model->reviewPublication(draft, std::nullopt);
    EXPECT_EQ(model->publicationReviewEntryID(), edited) << "a refused enqueue sets no entry";
}

TEST_F(WorkspaceModel, LeadsHandOverAndOutreach) {
    auto model = make(allMembers(), everyPage(), /*preview=*/true);
    model->followPost("https://example.com/p/9");
    EXPECT_EQ(model->selection(), N::leads) << "shown directly, even in the preview";
    EXPECT_EQ(model->leadsSection(), "Sources");
    EXPECT_EQ(model->leadsImportURL(), "https://example.com/p/9");
    model->leadsAppeared();
    EXPECT_FALSE(model->leadsImportURL());
    model->openProposal("ignored");
    EXPECT_EQ(model->leadsSection(), "To contact");

    auto normal = make();
    normal->openPerson("person-4");
    EXPECT_EQ(normal->homeLeadSelectionID(), "person-4");
    EXPECT_EQ(normal->leadsSection(), "People");
    EXPECT_EQ(normal->selection(), N::leads);

    normal->show(N::leads);
    normal->outreachAccepted({"proposal"});
    sales->currentGeneration = Platform::UUID::random();
    queue.advance(answerDelay);
    EXPECT_EQ(normal->selection(), N::leads) << "the sales workspace changed generation meanwhile";
    normal->outreachAccepted({"proposal"});
    queue.advance(answerDelay);
    EXPECT_EQ(normal->selection(), N::conversations);
    normal->show(N::leads);
    sales->opens = false;
    normal->outreachAccepted({"proposal"});
    queue.advance(answerDelay);
    EXPECT_EQ(normal->selection(), N::leads);

    normal->refreshQuota();
    queue.runUntilIdle();
    EXPECT_EQ(sales->refreshes, 1);
    normal->retryLinkedIn();
    normal->retryLinkedIn();
    EXPECT_EQ(normal->linkedInRetry(), 2);

    // The rows above the conversations page follow the LinkedIn-service access.
    EXPECT_FALSE(normal->conversationsHeader());
    auto access = std::make_shared<FakeLinkedInAccess>();
    auto members = allMembers();
    members.linkedInAccess = access;
    auto withAccess = make(members);
    access->isConnecting = true;
    EXPECT_EQ(withAccess->conversationsHeader(), (WorkspaceConversationsHeader{true, std::nullopt}));
    access->isConnecting = false;
    access->text = "Cancel";
    defaults->setString(Platform::TarvoLocalization::interfaceLanguageKey, "fr");
    EXPECT_EQ(withAccess->conversationsHeader(), (WorkspaceConversationsHeader{false, "Annuler"})) << "the message is translated";
}

TEST_F(WorkspaceModel, ProductFeedbackNeedsAConnectedAccount) {
    auto model = make();
    EXPECT_EQ(Platform::runToCompletion(queue, model->submitProductFeedback("{}")), "reply to {}");
    EXPECT_EQ(account->sentPaths, std::vector<std::string>{"/api/v1/app/product-feedback"});
    account->transport = false;
    EXPECT_THROW(Platform::runToCompletion(queue, model->submitProductFeedback("{}")), FeedbackFailure);
    auto members = allMembers();
    members.managedAccount = nullptr;
    EXPECT_THROW(Platform::runToCompletion(queue, make(members)->submitProductFeedback("{}")), FeedbackFailure);
    EXPECT_EQ(account->sentPaths.size(), 1u);
}

TEST_F(WorkspaceModel, WorkingDraftPrefersTheActiveThenTheLatest) {
    auto model = make();
    EXPECT_FALSE(model->workingDraft());
    const auto a = Platform::UUID::random();
    const auto b = Platform::UUID::random();
    const auto c = Platform::UUID::random();
    writing->list = {{a, "A", Platform::Date{10}, Platform::Date{50}, std::nullopt, {}},
                     {b, "B", Platform::Date{40}, Platform::Date{50}, std::nullopt, {}},
                     {c, "C", Platform::Date{45}, std::nullopt, std::nullopt, {}}};
    EXPECT_EQ(model->workingDraft()->id, a) << "of equal times the first wins";
    writing->active = c;
    EXPECT_EQ(model->workingDraft()->id, c);
    writing->active.reset();
    model->openWorkingDraft();
    EXPECT_EQ(writing->calls.back(), "open " + a.uuidString());
    EXPECT_EQ(model->selection(), N::drafts);
}

TEST_F(WorkspaceModel, PostPreviewIdentityFallsBackToTheLinkedInName) {
    struct Case {
        std::optional<std::string> profileName; // absent: no profile document
        std::optional<std::string> displayName;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {std::nullopt, "Ada", std::nullopt},
        {"Grace Hopper", "Ada", "Grace Hopper"},
        {"   ", "  Ada L.  ", "  Ada L.  "},
        {"   ", " \n", "   "},
        {"", std::nullopt, ""},
    };
    auto model = make();
    for (const auto& c : cases) {
        account->identity = c.profileName ? std::optional(TarvoProfileIdentity{*c.profileName}) : std::nullopt;
        account->displayName = c.displayName;
        const auto identity = model->postPreviewIdentity();
        EXPECT_EQ(identity ? std::optional(identity->name) : std::nullopt, c.shown);
    }
    auto members = allMembers();
    members.managedAccount = nullptr;
    EXPECT_FALSE(make(members)->postPreviewIdentity());
}

TEST_F(WorkspaceModel, NotificationSummaryButtons) {
    auto model = make();
    model->viewIdeas();
    EXPECT_EQ(model->selection(), N::posts);
    EXPECT_EQ(model->postsSection(), TarvoPostLibrarySection::ideas);
    model->viewContacts();
    EXPECT_EQ(model->selection(), N::grow);
    EXPECT_FALSE(model->showsNotificationSummary());
}

} // namespace
