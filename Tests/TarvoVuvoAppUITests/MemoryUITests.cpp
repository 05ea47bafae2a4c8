// The memory home and the entity browser drawn offscreen over an in-memory hourly store, with a
// PNG of each state in the build folder.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include "AppUITestSupport.hpp"
#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/Memory/EntityMemoryView.hpp"
#include "TarvoVuvoApp/UI/Memory/MemoryDisclosure.hpp"
#include "TarvoVuvoApp/UI/Memory/TarvoMemoryView.hpp"
#include "TarvoVuvoAppTests/MemoryBrowsingFakes.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
using namespace PeriodicMemoryFixtures;
using TarvoVuvoApp::UI::EntityMemoryView;
using TarvoVuvoApp::UI::InterfaceLanguage;
using TarvoVuvoApp::UI::MemoryDisclosure;
using TarvoVuvoApp::UI::TarvoMemoryView;
using TarvoVuvoApp::UI::TarvoMemoryViewInputs;
using Kind = HourlyMemoryClaimKind;
using AppUITests::savePNG;
using AppUITests::showsText;

QAbstractButton* button(const QWidget* root, const std::string& text) {
    for (auto* candidate : root->findChildren<QAbstractButton*>()) {
        if (candidate->isVisibleTo(root->window()) && candidate->text().toStdString() == text) return candidate;
    }
    return nullptr;
}

std::vector<MemoryDisclosure*> visibleCards(const QWidget* root) {
    std::vector<MemoryDisclosure*> cards;
    for (auto* card : root->findChildren<MemoryDisclosure*>(QStringLiteral("memory-hour-card"))) {
        if (card->isVisibleTo(root->window())) cards.push_back(card);
    }
    return cards;
}

// The capture's records and status, as the memory home is handed them.
class Capture : public Platform::ObservableObject {
public:
    std::vector<VazozerCore::VazozerRecord> records;
    bool running = true;
    void publish() { notifyChanged(); }
};

VazozerCore::VazozerRecord observation(const char* app, std::string text) {
    VazozerCore::VazozerRecord record;
    record.id = Platform::UUID::random();
    record.timestamp = Platform::Date::fromSecondsSince1970(1711879200);
    record.status = VazozerCore::VazozerStatus::captured;
    record.snapshot = VazozerCore::VazozerSnapshot{};
    record.snapshot->source.appName = app;
    VazozerCore::TextBlock block;
    block.text = std::move(text);
    block.kind = VazozerCore::TextKind::editing;
    block.isFocused = true;
    record.snapshot->blocks.push_back(block);
    return record;
}

class MemoryUITests : public ::testing::Test {
protected:
    Platform::ManualClock clock{utc("2024-03-31T10:00:00Z")}; // Sunday noon in Paris, a 23-hour day
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    std::shared_ptr<Platform::InMemoryUserDefaults> defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    InterfaceLanguage language{defaults, queue};
    std::shared_ptr<MemoryBrowsingFakes::FakeHourlyCoordinator> coordinator =
        std::make_shared<MemoryBrowsingFakes::FakeHourlyCoordinator>();
    MemoryReading& store = *coordinator->reading;
    std::vector<HourlyMemoryCitation> opened;
    std::vector<std::string> navigations;
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
    std::vector<Platform::UUID> openedObservations;

    std::unique_ptr<TarvoMemoryView> makeHome(bool settleNow = true) {
        TarvoMemoryViewInputs inputs;
        inputs.openSource = [this](const HourlyMemoryCitation& citation) { opened.push_back(citation); };
        inputs.openObservations = [this] { navigations.push_back("observations"); };
        inputs.openSettings = [this] { navigations.push_back("settings"); };
        inputs.observationRunning = [this] { return std::optional(capture->running); };
        inputs.recentRecords = [this] { return &capture->records; };
        inputs.subscribeObservation = [this](std::function<void()> changed) { return capture->subscribe(std::move(changed)); };
        inputs.openObservation = [this](const Platform::UUID& id) { openedObservations.push_back(id); };
        inputs.observationPermission = [] { return std::optional(true); };
        auto model = PeriodicMemoryModel::create(coordinator, PeriodicMemoryCalendar::paris(), queue, background);
        auto view = std::make_unique<TarvoMemoryView>(model, coordinator, std::move(inputs), language);
        view->resize(1000, 900);
        view->show();
        if (settleNow) settle();
        return view;
    }

    std::unique_ptr<EntityMemoryView> makeEntities() {
        auto loader = EntityMemoryLoader::create(coordinator, 100, queue, background);
        auto view = std::make_unique<EntityMemoryView>(
            coordinator, loader, [this](const HourlyMemoryCitation& citation) { opened.push_back(citation); }, queue);
        view->resize(1100, 700);
        view->show();
        settle();
        return view;
    }

    void settle() {
        for (int round = 0; round < 6; ++round) {
            queue.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(MemoryUITests, HomeShowsLoadingThenTheEmptyDay) {
    const auto view = makeHome(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsText(view.get(), "Reading saved memory\u2026"));
    EXPECT_TRUE(savePNG(view.get(), "memory-home-loading.png"));

    settle();
    EXPECT_TRUE(showsText(view.get(), "Your memory starts with your day"));
    EXPECT_TRUE(showsText(view.get(), "Sunday, March 31, 2024"));
    EXPECT_TRUE(showsText(view.get(), "Recent activity"));
    EXPECT_TRUE(savePNG(view.get(), "memory-home-empty-day.png"));
    button(view.get(), "See saved activity")->click();
    EXPECT_EQ(navigations, std::vector<std::string>{"observations"});
}

TEST_F(MemoryUITests, HomeListsTheHoursOfA23HourDay) {
    const auto day = PeriodicMemoryCalendar::paris().period(clock.now(), PeriodicMemoryUnit::day);
    const auto note = Platform::UUID::random();
    const auto target = citation(Platform::UUID::random(), "target");
    const auto source = citation(Platform::UUID::random(), "source");
    for (int i = 0; i < 23; ++i) {
        const auto start = day.start.addingSeconds(3600.0 * i);
        if (i == 5) {
            store.records.push_back(record(start, {}, HourlyMemoryState::pending));
        } else if (i == 22) {
            store.records.push_back(record(
                start, {}, HourlyMemoryState::current,
                report({claim("r", Kind::reading, "Reviewed the quarterly plan", {source, source}),
                        claim("h", Kind::humanAssertion, "note", {}, std::vector{note})},
                       {{"Acme", HourlyMemoryEntityCategory::organization, {claim("e", Kind::editing, "Wrote to Acme")}}})));
        } else {
            store.records.push_back(record(start));
        }
    }
    store.corrections.emplace(note, correction(note, "The plan was approved", {target}));
    const auto view = makeHome();
    ASSERT_EQ(visibleCards(view.get()).size(), 23u);
    EXPECT_TRUE(showsText(view.get(), "1 summaries pending. Saved observations are already available."));
    EXPECT_TRUE(showsText(view.get(), "Reviewed the quarterly plan"));
    EXPECT_TRUE(showsText(view.get(), "Chronicle pending"));

    // The latest hour first; opened, its claim has one button for two citations of one place,
    // and the note shows the correction with its corrected source.
    auto* latest = visibleCards(view.get()).front();
    latest->setOpen(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsText(view.get(), "The plan was approved"));
    ASSERT_TRUE(button(latest, "Source 1"));
    EXPECT_FALSE(button(latest, "Source 2"));
    button(latest, "Source 1")->click();
    button(latest, "Corrected source 1")->click();
    EXPECT_EQ(opened, (std::vector{source, target}));
    EXPECT_TRUE(savePNG(view.get(), "memory-home-23-hour-day.png"));

    // French: the period title and the card texts follow the interface language.
    defaults->setString("tarvo.interfaceLanguage.v1", "fr");
    settle();
    EXPECT_TRUE(showsText(view.get(), "dimanche 31 mars 2024"));
    EXPECT_TRUE(showsText(view.get(), "1 r\u00e9sum\u00e9s en attente. Les observations enregistr\u00e9es sont d\u00e9j\u00e0 disponibles."));
    EXPECT_TRUE(savePNG(view.get(), "memory-home-23-hour-day-fr.png"));
}

TEST_F(MemoryUITests, HomeNavigatesBetweenDaysAndWeeks) {
    const auto view = makeHome();
    auto* picker = view->findChild<QComboBox*>();
    ASSERT_TRUE(picker);
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    settle();
    EXPECT_EQ(view->model().period().unit, PeriodicMemoryUnit::week);
    EXPECT_TRUE(showsText(view.get(), "Week of Monday, March 25, 2024"));
    ASSERT_TRUE(button(view.get(), "This week"));
    EXPECT_TRUE(savePNG(view.get(), "memory-home-week.png"));

    // Away from the present period the recent activity card goes, and comes back with "This week".
    button(view.get(), "\u2039")->click();
    settle();
    EXPECT_TRUE(showsText(view.get(), "Week of Monday, March 18, 2024"));
    EXPECT_FALSE(showsText(view.get(), "Recent activity"));
    EXPECT_TRUE(showsText(view.get(), "No summary for this period"));
    button(view.get(), "This week")->click();
    settle();
    EXPECT_TRUE(showsText(view.get(), "Recent activity"));
}

TEST_F(MemoryUITests, RecentActivityFollowsTheCapture) {
    const auto view = makeHome();
    EXPECT_FALSE(button(view.get(), "Open this observation"));
    capture->records.push_back(observation("Mail", "Dear Anna, the plan is attached."));
    capture->publish();
    settle();
    EXPECT_TRUE(showsText(view.get(), "Mail"));
    EXPECT_TRUE(showsText(view.get(), "Dear Anna, the plan is attached."));
    button(view.get(), "Open this observation")->click();
    EXPECT_EQ(openedObservations, std::vector{capture->records[0].id});

    // Capture paused: the card asks the user to look at the settings.
    capture->running = false;
    capture->publish();
    settle();
    EXPECT_TRUE(showsText(view.get(), "Observation is paused"));
    button(view.get(), "Observation settings")->click();
    EXPECT_EQ(navigations, std::vector<std::string>{"settings"});
    EXPECT_TRUE(savePNG(view.get(), "memory-home-paused.png"));
}

TEST_F(MemoryUITests, HomeShowsAFailedRead) {
    store.beforeCall = [](const std::string& call) {
        if (call == "hours") throw HourlyMemoryStoreError(HourlyMemoryStoreError::Case::database, 11);
    };
    const auto view = makeHome();
    EXPECT_TRUE(showsText(view.get(), PeriodicMemoryModel::unavailableMessage));
    EXPECT_TRUE(showsText(view.get(), "Memory needs your attention"));
    EXPECT_TRUE(savePNG(view.get(), "memory-home-failed.png"));
}

TEST_F(MemoryUITests, EntityBrowserListsAndOpensFacts) {
    const auto source = citation(Platform::UUID::random());
    store.mentions = {
        mention("Acme", HourlyMemoryEntityCategory::organization, utc("2024-03-31T09:00:00Z"),
                {claim("a", Kind::reading, "Acme asked for the revised quote", {source})}),
        mention("Quarterly plan", HourlyMemoryEntityCategory::project, utc("2024-03-31T08:00:00Z")),
        mention("Acme", HourlyMemoryEntityCategory::organization, utc("2024-03-30T15:00:00Z")),
    };
    const auto view = makeEntities();
    EXPECT_EQ(view->list()->count(), 3); // two entities and the footer
    EXPECT_TRUE(showsText(view.get(), "3 mentions loaded \u00b7 end of the current chronicles"));
    EXPECT_TRUE(showsText(view.get(), "No entity selected"));
    EXPECT_TRUE(savePNG(view.get(), "entity-browser-list.png"));

    view->list()->item(0)->setSelected(true);
    settle();
    ASSERT_TRUE(view->loader().selection());
    EXPECT_EQ(view->loader().selection()->name, "Acme");
    EXPECT_TRUE(showsText(view.get(), "Organization"));
    EXPECT_TRUE(showsText(view.get(), "Acme asked for the revised quote"));
    ASSERT_TRUE(button(view.get(), "Source 1"));
    button(view.get(), "Source 1")->click();
    EXPECT_EQ(opened, std::vector{source});
    EXPECT_TRUE(savePNG(view.get(), "entity-browser-detail.png"));

    // The index stops being ready: the list and the detail give way to their placeholders.
    coordinator->indexReady = false;
    coordinator->publish();
    settle();
    EXPECT_TRUE(showsText(view.get(), "Preparing local sources"));
    EXPECT_TRUE(showsText(view.get(), "No entity selected"));
    EXPECT_FALSE(button(view.get(), "Reload")->isEnabled());
}

TEST_F(MemoryUITests, EntityBrowserSaysWhenNothingIsNamed) {
    const auto view = makeEntities();
    EXPECT_TRUE(showsText(view.get(), "No entity in the current chronicles"));
    EXPECT_TRUE(savePNG(view.get(), "entity-browser-empty.png"));
}

} // namespace
