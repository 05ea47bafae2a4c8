#include <gtest/gtest.h>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "TarvoVuvoAppTests/MemoryBrowsingFakes.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/PeriodicMemoryModel.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/TarvoMemoryHomeContent.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/TarvoMemoryTimeline.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
using namespace PeriodicMemoryFixtures;
using MemoryBrowsingFakes::FakeHourlyCoordinator;
using Availability = PeriodicMemoryModel::Availability;
using Kind = HourlyMemoryClaimKind;

// Wednesday 2024-06-12, 14:00 in Paris.
const Platform::Date wednesday = utc("2024-06-12T12:00:00Z");

class PeriodicMemoryModelTests : public ::testing::Test {
protected:
    Platform::ManualClock clock{wednesday};
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    std::shared_ptr<FakeHourlyCoordinator> coordinator = std::make_shared<FakeHourlyCoordinator>();
    MemoryReading& store = *coordinator->reading;

    std::shared_ptr<PeriodicMemoryModel> makeModel() {
        return PeriodicMemoryModel::create(coordinator, PeriodicMemoryCalendar::paris(), queue, background);
    }
};

TEST_F(PeriodicMemoryModelTests, LoadsTodayWithTheCorrectionsItsNotesName) {
    const auto note = Platform::UUID::random();
    store.records = {record(utc("2024-06-12T08:00:00Z")),
                     record(utc("2024-06-12T09:00:00Z"), "v-note", HourlyMemoryState::current,
                            report({claim("h", Kind::humanAssertion, "n", {}, std::vector{note})})),
                     record(utc("2024-06-11T08:00:00Z"))};
    store.corrections.emplace(note, correction(note, "It was the budget review"));
    const auto model = makeModel();
    EXPECT_TRUE(model->isLoading());
    EXPECT_EQ(model->period(), PeriodicMemoryCalendar::paris().period(wednesday, PeriodicMemoryUnit::day));
    queue.runUntilIdle();

    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(model->availability(), Availability::ready);
    EXPECT_FALSE(model->error());
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->summary()->hours().size(), 2u);
    ASSERT_EQ(model->humanCorrections().size(), 1u);
    EXPECT_EQ(model->humanCorrections().at(note).assertion.text, "It was the budget review");
    EXPECT_EQ(store.count("revision"), 2u);
}

TEST_F(PeriodicMemoryModelTests, AvailabilityFollowsTheStoreAndTheIndex) {
    coordinator->hasStore = false;
    auto model = makeModel();
    EXPECT_EQ(model->availability(), Availability::unavailable);
    queue.runUntilIdle();
    EXPECT_EQ(model->error(), PeriodicMemoryModel::unavailableMessage);
    EXPECT_FALSE(model->isLoading());
    model->showPrevious();
    queue.runUntilIdle();
    EXPECT_EQ(model->error(), PeriodicMemoryModel::unavailableMessage);
    EXPECT_TRUE(store.calls.empty());

    coordinator->hasStore = true;
    coordinator->indexReady = false;
    model = makeModel();
    queue.runUntilIdle();
    EXPECT_EQ(model->availability(), Availability::preparing);
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->summary());

    coordinator->indexReady = true;
    coordinator->publish();
    EXPECT_TRUE(model->isLoading());
    queue.runUntilIdle();
    EXPECT_EQ(model->availability(), Availability::ready);
    EXPECT_TRUE(model->summary());
}

TEST_F(PeriodicMemoryModelTests, ClearingDuringALoadDropsItsResult) {
    store.records = {record(utc("2024-06-12T08:00:00Z"))};
    const auto model = makeModel();
    bool once = true;
    model->beforePublish = [&]() -> Platform::Task<void> {
        if (once) {
            once = false;
            coordinator->clearing = true;
            coordinator->publish();
            EXPECT_EQ(model->availability(), Availability::preparing);
        }
        co_return;
    };
    queue.runUntilIdle();
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->summary());
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->availability(), Availability::preparing);
}

TEST_F(PeriodicMemoryModelTests, OnlyTheLatestNavigationPublishes) {
    store.records = {record(utc("2024-06-13T08:00:00Z")), record(utc("2024-06-14T08:00:00Z"))};
    const auto model = makeModel();
    std::vector<PeriodicMemoryPeriod> published;
    auto subscription = model->subscribe([&] {
        if (model->summary()) published.push_back(model->summary()->period);
    });
    model->showVuvo();
    model->showVuvo();
    queue.runUntilIdle();
    const auto friday = PeriodicMemoryCalendar::paris().period(utc("2024-06-14T08:00:00Z"), PeriodicMemoryUnit::day);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], friday);
    EXPECT_EQ(model->summary()->hours().size(), 1u);
}

TEST_F(PeriodicMemoryModelTests, NavigationKeepsUnitsAndSteps) {
    const auto& paris = PeriodicMemoryCalendar::paris();
    const auto model = makeModel();
    queue.runUntilIdle();
    const auto calls = store.calls.size();
    model->show(PeriodicMemoryUnit::day);
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(store.calls.size(), calls);

    model->show(PeriodicMemoryUnit::week);
    EXPECT_EQ(model->period().start, utc("2024-06-09T22:00:00Z")); // Monday 00:00 in Paris
    model->show(PeriodicMemoryUnit::day);
    EXPECT_EQ(model->period(), paris.period(utc("2024-06-10T10:00:00Z"), PeriodicMemoryUnit::day));

    // Stepping back over the change to summer time.
    clock.setNow(utc("2024-04-01T10:00:00Z"));
    model->showCurrent();
    model->showPrevious();
    EXPECT_EQ(model->period().start, utc("2024-03-30T23:00:00Z"));
    EXPECT_EQ(model->period().end, utc("2024-03-31T22:00:00Z"));

    model->showCurrent();
    queue.runUntilIdle();
    const auto before = store.count("revision");
    model->showCurrent(); // same period: still read again
    queue.runUntilIdle();
    EXPECT_EQ(store.count("revision"), before + 2);
}

TEST_F(PeriodicMemoryModelTests, RereadsWhileCorrectionsChangeThenGivesUp) {
    const auto note = Platform::UUID::random();
    store.records = {record(utc("2024-06-12T09:00:00Z"), "v-note", HourlyMemoryState::current,
                            report({claim("h", Kind::humanAssertion, "n", {}, std::vector{note})}))};
    // Missing in every attempt: four reads, then the message.
    auto model = makeModel();
    queue.runUntilIdle();
    EXPECT_EQ(store.count("correction"), 4u);
    EXPECT_EQ(model->error(), PeriodicMemoryModel::staleMessage);
    EXPECT_FALSE(model->summary());
    EXPECT_FALSE(model->isLoading());

    // The revision moves once: the second attempt publishes.
    store.corrections.emplace(note, correction(note, "n"));
    store.calls.clear();
    int revisions = 0;
    store.beforeCall = [&](const std::string& call) {
        if (call == "revision" && ++revisions == 2) ++store.revision.epoch;
    };
    model->invalidate();
    queue.runUntilIdle();
    EXPECT_EQ(store.count("revision"), 4u);
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(model->summary());
}

// A store that never runs out of records: every page is full.
class EndlessReading final : public HourlyMemoryReading {
public:
    int pages = 0;
    std::vector<HourlyMemoryRecord> hours(Platform::Date, Platform::Date to, bool, std::int64_t limit,
                                          std::int64_t) override {
        ++pages;
        std::vector<HourlyMemoryRecord> page;
        for (std::int64_t i = 0; i < limit; ++i) {
            page.push_back(record(to.addingSeconds(-0.001 * static_cast<double>(i + 1)),
                                  "v" + std::to_string(pages) + "-" + std::to_string(i)));
        }
        return page;
    }
    std::vector<HourlyMemoryEntityRecord> entities(const std::optional<std::string>&,
                                                   std::optional<HourlyMemoryEntityCategory>, std::int64_t,
                                                   std::int64_t) override {
        return {};
    }
    HourlyMemoryCorrectionRevision humanCorrectionRevision() override { return {}; }
    std::optional<LocalMemoryCorrection> humanCorrection(const Platform::UUID&) override { return std::nullopt; }
};

class EndlessCoordinator final : public HourlyMemoryCoordinating {
public:
    std::shared_ptr<EndlessReading> reading = std::make_shared<EndlessReading>();
    std::shared_ptr<HourlyMemoryReading> store() const override { return reading; }
    bool isIndexReady() const override { return true; }
    bool isClearing() const override { return false; }
    const std::vector<HourlyMemoryRecord>& records() const override { return records_; }
    const Corrections& humanCorrections() const override { return corrections_; }
    bool correctionPending() const override { return false; }
    std::optional<std::string> error() const override { return std::nullopt; }
    std::optional<Platform::Date> vuvoRunAt() const override { return std::nullopt; }
    bool isActive() const override { return true; }
    bool isWorking() const override { return false; }

private:
    std::vector<HourlyMemoryRecord> records_;
    Corrections corrections_;
};

TEST_F(PeriodicMemoryModelTests, AnIncompleteReadIsNotRetried) {
    const auto endless = std::make_shared<EndlessCoordinator>();
    const auto model = PeriodicMemoryModel::create(endless, PeriodicMemoryCalendar::paris(), queue, background);
    queue.runUntilIdle();
    EXPECT_EQ(model->error(), PeriodicMemoryModel::unavailableMessage);
    EXPECT_EQ(endless->reading->pages, 65); // 64 full pages and the look for one more row
}

TEST_F(PeriodicMemoryModelTests, ReloadsOnlyForChangedValues) {
    store.records = {record(utc("2024-06-12T08:00:00Z"))};
    coordinator->recordsValue = store.records;
    const auto model = makeModel();
    queue.runUntilIdle();
    const auto reads = store.count("revision");
    coordinator->publish(); // nothing changed
    queue.runUntilIdle();
    EXPECT_EQ(store.count("revision"), reads);
    EXPECT_FALSE(model->isLoading());

    coordinator->recordsValue.push_back(record(utc("2024-06-12T09:00:00Z")));
    coordinator->publish();
    EXPECT_TRUE(model->isLoading());
    queue.runUntilIdle();
    EXPECT_EQ(store.count("revision"), reads + 2);

    coordinator->pending = true;
    coordinator->publish();
    queue.runUntilIdle();
    EXPECT_EQ(store.count("revision"), reads + 4);
}

TEST(PeriodicMemoryModelCitationTests, DropsRepeatedPlacesWhateverTheQuote) {
    const auto event = Platform::UUID::random();
    const auto a = citation(event, "first quote");
    const auto b = citation(Platform::UUID::random());
    const auto aAgain = citation(event, "another quote");
    const auto kept = PeriodicMemoryModel::sourceCitations(claim("c", Kind::reading, "t", {a, b, aAgain}));
    EXPECT_EQ(kept, (std::vector{a, b}));
    EXPECT_TRUE(PeriodicMemoryModel::sourceCitations(claim("c", Kind::reading)).empty());
}

// ---- Timeline texts ----

VazozerCore::VazozerRecord observation(const char* at, VazozerCore::VazozerStatus status, bool withSnapshot = true) {
    VazozerCore::VazozerRecord result;
    result.id = Platform::UUID::random();
    result.timestamp = utc(at);
    result.status = status;
    if (withSnapshot) result.snapshot = VazozerCore::VazozerSnapshot{};
    return result;
}

TEST(TarvoMemoryTimelineTests, LatestCapturedObservationWithSnapshot) {
    using S = VazozerCore::VazozerStatus;
    EXPECT_FALSE(TarvoMemoryTimeline::latestVazozer({}));
    EXPECT_FALSE(TarvoMemoryTimeline::latestVazozer(
        {observation("2024-06-12T10:00:00Z", S::unchanged), observation("2024-06-12T10:01:00Z", S::excluded)}));
    const auto captured = observation("2024-06-12T10:00:00Z", S::captured);
    EXPECT_EQ(TarvoMemoryTimeline::latestVazozer({captured, observation("2024-06-12T10:05:00Z", S::unchanged),
                                                  observation("2024-06-12T10:06:00Z", S::captured, false)}),
              captured);
    const auto twin = observation("2024-06-12T10:00:00Z", S::captured);
    EXPECT_EQ(TarvoMemoryTimeline::latestVazozer({captured, twin})->id, captured.id);
}

TEST(TarvoMemoryTimelineTests, ExcerptPrefersTheFocusedEditingField) {
    using VazozerCore::TextKind;
    using VazozerCore::TextVisibility;
    const auto block = [](std::string text, TextKind kind, TextVisibility visibility = TextVisibility::intersectsViewport,
                          bool focused = false) {
        VazozerCore::TextBlock result;
        result.text = std::move(text);
        result.kind = kind;
        result.visibility = visibility;
        result.isFocused = focused;
        return result;
    };
    VazozerCore::VazozerSnapshot snapshot;
    EXPECT_FALSE(TarvoMemoryTimeline::excerpt(snapshot));
    snapshot.blocks = {block("Title", TextKind::label), block("hidden", TextKind::reading, TextVisibility::offscreen),
                       block(" \n ", TextKind::reading)};
    EXPECT_FALSE(TarvoMemoryTimeline::excerpt(snapshot));

    snapshot.blocks.push_back(block("\n\nArticle text", TextKind::reading, TextVisibility::unknown));
    snapshot.blocks.push_back(block("Focused reading", TextKind::reading, TextVisibility::intersectsViewport, true));
    EXPECT_EQ(TarvoMemoryTimeline::excerpt(snapshot), "\n\nArticle text");
    snapshot.blocks.push_back(block("Draft reply", TextKind::editing, TextVisibility::intersectsViewport, true));
    EXPECT_EQ(TarvoMemoryTimeline::excerpt(snapshot), "Draft reply");

    // 240 user-perceived characters stay whole; one more is cut with an ellipsis, never inside a cluster.
    const std::string accented = "e\u0301";
    std::string exact;
    for (int i = 0; i < 240; ++i) exact += accented;
    snapshot.blocks = {block(exact, TextKind::reading)};
    EXPECT_EQ(TarvoMemoryTimeline::excerpt(snapshot), exact);
    snapshot.blocks = {block(exact + "x", TextKind::reading)};
    EXPECT_EQ(TarvoMemoryTimeline::excerpt(snapshot), exact + "\u2026");
}

TEST(TarvoMemoryTimelineTests, BoundaryClaimReadsInTheInterfaceLanguage) {
    const auto boundaries = claim("unobserved-boundaries", Kind::unobserved,
                                  "No screen content was observed in this hour; the recorded boundaries do not "
                                  "establish activity during the gap.");
    EXPECT_EQ(TarvoMemoryTimeline::displayText(boundaries, "fr"),
              "Aucun contenu d\u2019\u00e9cran enregistr\u00e9 pendant cette heure.");
    EXPECT_EQ(TarvoMemoryTimeline::displayText(boundaries, "en"), "No screen content recorded during this hour.");
    EXPECT_EQ(TarvoMemoryTimeline::displayText(claim("unobserved-boundaries", Kind::reading, "own"), "fr"), "own");
    EXPECT_EQ(TarvoMemoryTimeline::displayText(claim("gap", Kind::unobserved, "own"), "en"), "own");
}

TEST(TarvoMemoryTimelineTests, RecentFirstIsStable) {
    const auto at = utc("2024-06-12T10:00:00Z");
    const std::vector<PeriodicMemoryHour> hours{{record(at.addingSeconds(-3600), "old"), false},
                                                {record(at, "b"), false},
                                                {record(at, "a"), false}};
    const auto sorted = TarvoMemoryTimeline::recentFirst(hours);
    EXPECT_EQ(sorted[0].record.versionID, "b");
    EXPECT_EQ(sorted[1].record.versionID, "a");
    EXPECT_EQ(sorted[2].record.versionID, "old");
}

// ---- Memory home texts ----

TEST(TarvoMemoryHomeContentTests, EmptyCardTitleAndExplanationFollowTheFirstMatchingCondition) {
    using namespace TarvoMemoryHomeContent;
    struct Case {
        Status status;
        const char* title;
        const char* explanationStart;
        bool settings;
    };
    Status base;
    auto with = [&](auto change) {
        auto s = base;
        change(s);
        return s;
    };
    const Case cases[] = {
        {base, "Your memory starts with your day", "While observation is active", false},
        {with([](Status& s) { s.observationError = "Capture failed."; s.observationRunning = true; }),
         "Memory needs your attention", "Capture failed.", true},
        {with([](Status& s) { s.modelError = "Model failure"; s.coordinatorError = "Chronicles failure"; }),
         "Memory needs your attention", "Chronicles failure", false},
        {with([](Status& s) { s.isCurrentPeriod = false; }), "No summary for this period",
         "There is no saved summary", false},
        {with([](Status& s) { s.observationPermission = false; s.observationRunning = false; }),
         "Allow Tarvo to observe your work", "Tarvo is not collecting", true},
        {with([](Status& s) { s.observationRunning = false; }), "Observation is paused", "Tarvo is not collecting", true},
        {with([](Status& s) { s.isWorking = true; }), "Your first summary is taking shape", "Tarvo is reading", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emptyTitle(c.status), c.title);
        EXPECT_EQ(emptyExplanation(c.status).rfind(c.explanationStart, 0), 0u) << emptyExplanation(c.status);
        EXPECT_EQ(showsSettingsButton(c.status), c.settings) << c.title;
    }
    auto french = with([](Status& s) { s.language = "fr"; s.observationRunning = false; });
    EXPECT_EQ(emptyTitle(french), "L\u2019observation est en pause");
    auto unsupported = with([](Status& s) { s.language = "de"; });
    EXPECT_EQ(emptyTitle(unsupported), "Your memory starts with your day");

    EXPECT_EQ(errorLine(with([](Status& s) { s.observationError = "x"; })), std::nullopt);
    EXPECT_EQ(errorLine(with([](Status& s) { s.modelError = "m"; s.coordinatorError = "c"; })), "m");
}

TEST(TarvoMemoryHomeContentTests, NextReadingOnlyWhileAnnouncedAndRunning) {
    using namespace TarvoMemoryHomeContent;
    Status s;
    s.now = utc("2024-06-12T10:00:00Z");
    s.vuvoRunAt = utc("2024-06-12T11:00:30Z");
    s.observationRunning = true;
    s.isActive = true;
    ASSERT_TRUE(nextReadingLine(s));
    EXPECT_EQ(nextReadingLine(s)->rfind("Next scheduled reading: ", 0), 0u);
    for (const auto& change : std::vector<std::function<void(Status&)>>{
             [](Status& x) { x.isWorking = true; }, [](Status& x) { x.isActive = false; },
             [](Status& x) { x.observationRunning = std::nullopt; }, [](Status& x) { x.observationRunning = false; },
             [](Status& x) { x.now = utc("2024-06-12T12:00:00Z"); }, [](Status& x) { x.isCurrentPeriod = false; }}) {
        auto changed = s;
        change(changed);
        EXPECT_FALSE(nextReadingLine(changed));
    }
}

TEST(TarvoMemoryHomeContentTests, HourCardsTitlesAndGroups) {
    using namespace TarvoMemoryHomeContent;
    const auto at = utc("2024-01-15T13:00:00Z"); // 14:00 in Paris, winter
    const auto hour = [&](HourlyMemoryState state, std::optional<HourlyMemoryReport> r,
                          std::optional<HourlyMemoryInvalidation> invalidation = std::nullopt) {
        auto made = record(at, "v", state, r);
        if (!r) made.report.reset();
        made.invalidation = invalidation;
        return PeriodicMemoryHour{made, false};
    };
    const auto human = claim("h", Kind::humanAssertion, "note");
    const auto gap = claim("unobserved-boundaries", Kind::unobserved, "stored");
    const HourlyMemoryEntityUpdate acme{"Acme", HourlyMemoryEntityCategory::organization, {}};
    EXPECT_EQ(hourTitle(hour(HourlyMemoryState::current, report({human, claim("r", Kind::reading, "Read the plan")})), "en"),
              "Read the plan");
    EXPECT_EQ(hourTitle(hour(HourlyMemoryState::current, report({human})), "en"), "Saved chronicle");
    EXPECT_EQ(hourTitle(hour(HourlyMemoryState::current, report({}, {acme})), "en"), "Saved chronicle");
    EXPECT_EQ(hourTitle(hour(HourlyMemoryState::current, report()), "en"), "No chronicle text for this hour.");
    EXPECT_EQ(hourTitle(hour(HourlyMemoryState::current, report({gap})), "fr"),
              "Aucun contenu d\u2019\u00e9cran enregistr\u00e9 pendant cette heure.");
    EXPECT_EQ(hourTitle(hour(HourlyMemoryState::pending, report({claim("r", Kind::reading)})), "en"), "Chronicle pending");
    EXPECT_EQ(pendingSentence(hour(HourlyMemoryState::needsRegeneration, std::nullopt,
                                   HourlyMemoryInvalidation::sourceCorrected), "en"),
              "A correction changed this chronicle. Its previous text is hidden.");
    EXPECT_EQ(pendingSentence(hour(HourlyMemoryState::needsRegeneration, std::nullopt,
                                   HourlyMemoryInvalidation::indexReplaced), "en"),
              "This period is waiting for a current chronicle.");

    EXPECT_TRUE(isWithoutScreenContent(hour(HourlyMemoryState::current, report({gap}, {}, 0))));
    EXPECT_TRUE(isWithoutScreenContent(hour(HourlyMemoryState::current, report({}, {}, 0))));
    EXPECT_FALSE(isWithoutScreenContent(hour(HourlyMemoryState::current, report({claim("r", Kind::reading)}, {}, 0))));
    EXPECT_FALSE(isWithoutScreenContent(hour(HourlyMemoryState::current, report({}, {acme}, 0))));
    EXPECT_FALSE(isWithoutScreenContent(hour(HourlyMemoryState::current, report({}, {}, 1))));
    EXPECT_FALSE(isWithoutScreenContent(hour(HourlyMemoryState::pending, report({}, {}, 0))));

    EXPECT_EQ(pendingLine(0, "en"), "0 summaries pending. Saved observations are already available.");
    EXPECT_EQ(withoutContentGroupTitle(3, "en"), "Hours without recorded screen content (3)");
    EXPECT_EQ(sourceButton(1, "en"), "Source 1");
    EXPECT_EQ(correctedSourceButton(2, "en"), "Corrected source 2");

    // Labels in the calendar's zone, in the interface language's manner.
    const PeriodicMemoryHour winter{record(at), false};
    const auto dayLabel = hourLabel(winter, PeriodicMemoryUnit::day, PeriodicMemoryCalendar::paris(), "en");
    EXPECT_NE(dayLabel.find("2:00"), std::string::npos) << dayLabel;
    EXPECT_NE(dayLabel.find("PM"), std::string::npos) << dayLabel;
    EXPECT_EQ(hourLabel(winter, PeriodicMemoryUnit::day, PeriodicMemoryCalendar::paris(), "fr"), "14:00");
    const auto weekLabel = hourLabel(winter, PeriodicMemoryUnit::week, PeriodicMemoryCalendar::paris(), "en");
    EXPECT_NE(weekLabel.find("Jan 15"), std::string::npos) << weekLabel;
}

TEST(TarvoMemoryHomeContentTests, PeriodTitlesUseParisDates) {
    using namespace TarvoMemoryHomeContent;
    const auto& paris = PeriodicMemoryCalendar::paris();
    // Midnight in Paris is still the previous evening in UTC.
    const auto day = paris.period(utc("2024-06-11T22:00:00Z"), PeriodicMemoryUnit::day);
    EXPECT_EQ(periodTitle(day, paris, "en"), "Wednesday, June 12, 2024");
    EXPECT_EQ(periodTitle(day, paris, "fr"), "mercredi 12 juin 2024");
    const auto week = paris.period(utc("2024-06-12T10:00:00Z"), PeriodicMemoryUnit::week);
    EXPECT_EQ(periodTitle(week, paris, "en"), "Week of Monday, June 10, 2024");
    EXPECT_TRUE(isCurrentPeriod(day, day.start));
    EXPECT_FALSE(isCurrentPeriod(day, day.end));
}

} // namespace
