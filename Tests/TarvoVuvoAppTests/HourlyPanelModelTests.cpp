#include <gtest/gtest.h>

#include "HourlyCoordinatorFixture.hpp"
#include "HourlyPanelFakes.hpp"
#include "Platform/UserDefaults.hpp"

namespace {

using namespace HourlyPanelFakes;
namespace Panel = HourlyMemoryPanel;
using UnderstandingEngine::HourlyMemoryInvalidation;
using UnderstandingEngine::LocalMemoryCorrection;

struct HourCase {
    const char* name;
    bool indexReady;
    HourlyMemoryState state;
    std::optional<HourlyMemoryInvalidation> invalidation;
    bool hasReport;
    std::optional<AuditState> audit;
    const char* status;
    bool chronicle;
    const char* reason; // empty when the chronicle shows
    bool retry;
};

TEST(HourlyPanelModel, StatusHalfAndRetryOfEachHour) {
    constexpr auto cur = HourlyMemoryState::current;
    constexpr auto pen = HourlyMemoryState::pending;
    constexpr auto corrected = HourlyMemoryInvalidation::sourceCorrected;
    const char* awaits = "This hour awaits a chronicle verified from the current sources.";
    const char* invalidated = "The previous content is invalidated by a correction.";
    const HourCase cases[] = {
        {"current with report", true, cur, {}, true, {}, "Current", true, "", false},
        {"current without report", true, cur, {}, false, {}, "Current", false, awaits, false},
        {"index not ready", false, cur, {}, true, {}, "Sources to verify", false, awaits, false},
        {"index not ready beats correction", false, pen, corrected, false, {}, "Sources to verify", false, invalidated, false},
        {"corrected current", true, cur, corrected, true, {}, "Corrected · to regenerate", true, "", false},
        {"corrected pending", true, pen, corrected, false, AuditState::failed, "Corrected · to regenerate", false, invalidated, true},
        {"deleted source reads by state", true, HourlyMemoryState::superseded, HourlyMemoryInvalidation::sourceDeleted, false, {}, "To regenerate", false, awaits, false},
        {"replaced index reads by state", true, HourlyMemoryState::needsRegeneration, HourlyMemoryInvalidation::indexReplaced, false, {}, "To regenerate", false, awaits, false},
        {"pending, never tried", true, pen, {}, false, {}, "To compute", false, awaits, false},
        {"cancelled run", true, pen, {}, false, AuditState::cancelled, "Attempt to resume", false, awaits, true},
        {"cut short (admitted)", true, pen, {}, false, AuditState::admitted, "Attempt to resume", false, awaits, true},
        {"failed", true, pen, {}, false, AuditState::failed, "Attempt to resume", false, awaits, true},
        {"invalidated run", true, pen, {}, false, AuditState::invalidated, "Attempt to resume", false, awaits, true},
        {"accepted", true, pen, {}, false, AuditState::accepted, "Attempt to resume", false, awaits, false},
        {"local empty", true, pen, {}, false, AuditState::localEmpty, "Attempt to resume", false, awaits, false},
        {"reused", true, pen, {}, false, AuditState::reused, "Attempt to resume", false, awaits, false},
    };
    for (const auto& item : cases) {
        FakePanelSource source;
        source.active = true;
        source.indexReady = item.indexReady;
        auto record = hour("v1", tenOClock, item.state, item.hasReport ? std::optional(HourlyMemoryReport{}) : std::nullopt);
        record.invalidation = item.invalidation;
        source.records_ = {record};
        if (item.audit) source.audits_["v1"] = audit(*item.audit);

        const auto block = Panel::HourBlock::of(record, source);
        EXPECT_EQ(block.status, item.status) << item.name;
        EXPECT_EQ(block.isCurrent, item.state == cur) << item.name;
        EXPECT_EQ(block.showsChronicle, item.chronicle) << item.name;
        EXPECT_EQ(block.reason, item.reason) << item.name;
        EXPECT_EQ(block.showsRetry, item.retry) << item.name;
    }
}

TEST(HourlyPanelModel, RetryIsEnabledOnlyWhileActiveAndIdle) {
    FakePanelSource source;
    const auto record = hour("v1", tenOClock, HourlyMemoryState::pending);
    source.audits_["v1"] = audit(AuditState::cancelled);
    for (const auto& [active, working, enabled] : {std::tuple{true, false, true}, {false, false, false}, {true, true, false}}) {
        source.active = active;
        source.working = working;
        EXPECT_EQ(Panel::HourBlock::of(record, source).retryEnabled, enabled) << active << working;
    }
}

TEST(HourlyPanelModel, CoverageLineTruncatesSeconds) {
    EXPECT_EQ(Panel::coverageLine({0, 0, 0}), "0 observations · 0 revisits · 0 s of observed presence");
    EXPECT_EQ(Panel::coverageLine({12, 3, 1799.9}), "12 observations · 3 revisits · 1799 s of observed presence");
    EXPECT_EQ(Panel::entityGroupTitle(2), "People, projects and subjects (2)");
}

TEST(HourlyPanelModel, PlaceholderFollowsTheIndexAndGoesWithTheFirstRecord) {
    FakePanelSource source;
    source.indexReady = false;
    EXPECT_EQ(Panel::placeholder(source)->title, "Preparing local sources");
    EXPECT_EQ(Panel::placeholder(source)->description,
              "Chronicles will be verified once the index is prepared. Vazozer remains independent.");
    source.indexReady = true;
    EXPECT_EQ(Panel::placeholder(source)->title, "Your hourly chronicles");
    source.records_ = {hour("v1", tenOClock, HourlyMemoryState::pending)};
    EXPECT_FALSE(Panel::placeholder(source));
}

TEST(HourlyPanelModel, ControlsAndTheirEnablingRules) {
    const TarvoGoalModelBudget::Ceilings ceilings;
    FakePanelSource source;
    auto controls = Panel::Controls::of(source, ceilings, false);
    EXPECT_EQ(controls.subtitle, "Paused · no automatic processing");
    EXPECT_FALSE(controls.showsMyCorrections);
    EXPECT_EQ(controls.keyButton, (Panel::Button{"Add an API key…", true}));
    EXPECT_EQ(controls.mainButton, (Panel::Button{"Activate chronicles", true}));
    EXPECT_FALSE(controls.ceilings);

    source.startable = false;
    source.key = "sk-x";
    controls = Panel::Controls::of(source, ceilings, true);
    EXPECT_TRUE(controls.showsMyCorrections);
    EXPECT_EQ(controls.keyButton, (Panel::Button{"API key…", true}));
    EXPECT_FALSE(controls.mainButton.enabled);

    source.active = true;
    controls = Panel::Controls::of(source, ceilings, true);
    EXPECT_EQ(controls.subtitle, "Active · a short synthesis after each closed hour");
    EXPECT_EQ(controls.mainButton, (Panel::Button{"Pause", true}));
    EXPECT_FALSE(controls.keyButton->enabled); // not while the chronicles run

    source.clearing = true;
    controls = Panel::Controls::of(source, ceilings, true);
    EXPECT_FALSE(controls.mainButton.enabled);
    EXPECT_FALSE(controls.refreshButton.enabled);
    EXPECT_FALSE(controls.keyButton->enabled);
    EXPECT_TRUE(controls.showsMyCorrections);

    source.managed = true;
    EXPECT_FALSE(Panel::Controls::of(source, ceilings, true).keyButton);
}

TEST(HourlyPanelModel, WorkingRowHidesTheNextCheck) {
    FakePanelSource source;
    source.nextRun = Platform::Date::fromSecondsSince1970(tenOClock);
    auto controls = Panel::Controls::of(source, {}, false);
    EXPECT_FALSE(controls.working);
    EXPECT_EQ(controls.nextCheck, source.nextRun);

    source.working = true;
    controls = Panel::Controls::of(source, {}, false);
    EXPECT_EQ(controls.working, "Stop requested · the answer in progress will be discarded");
    EXPECT_FALSE(controls.nextCheck);
    source.active = true;
    EXPECT_EQ(Panel::Controls::of(source, {}, false).working, "Preparing the chronicle…");
}

TEST(HourlyPanelModel, CeilingsLineReadsTheBudgetsCeilingsAndNamesTheLedgersMaximum) {
    const UnderstandingEngine::ModelSpendLedgerSnapshot spending{.maximumCostUSD = 48, .consumedUSD = 1.5, .remainingUSD = 46.5};
    struct Case {
        const char* name;
        std::optional<double> daily;
        std::optional<double> monthly;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing stored", {}, {}, "Ceilings: 5 $ per day · 60 $ per month · global ledger 48 $ (1.5000 $ committed, 46.5000 $ available)"},
        {"half to even", 2.5, 3.5, "Ceilings: 2 $ per day · 4 $ per month · global ledger 48 $ (1.5000 $ committed, 46.5000 $ available)"},
        {"above the cap", 100, 200, "Ceilings: 48 $ per day · 48 $ per month · global ledger 48 $ (1.5000 $ committed, 46.5000 $ available)"},
        {"refused values", 0, -3, "Ceilings: 5 $ per day · 60 $ per month · global ledger 48 $ (1.5000 $ committed, 46.5000 $ available)"},
    };
    for (const auto& item : cases) {
        Platform::InMemoryUserDefaults defaults;
        if (item.daily) HourlyCredentials::storeCeiling(defaults, TarvoGoalModelBudget::dailyCapKey, *item.daily);
        if (item.monthly) HourlyCredentials::storeCeiling(defaults, TarvoGoalModelBudget::monthlyCapKey, *item.monthly);
        EXPECT_EQ(Panel::ceilingsLine(TarvoGoalModelBudget::ceilings(defaults), spending), item.expected) << item.name;
    }
    EXPECT_EQ(Panel::fixed(1.0 / 3, 4), "0.3333");
    EXPECT_EQ(Panel::fixed(-0.00001, 4), "0.0000");
}

TEST(HourlyPanelModel, CeilingFieldsShowAndStoreWhatIsEntered) {
    Platform::InMemoryUserDefaults defaults;
    const auto daily = TarvoGoalModelBudget::dailyCapKey;
    const auto monthly = TarvoGoalModelBudget::monthlyCapKey;
    EXPECT_EQ(HourlyCredentials::storedCeiling(defaults, daily, 5), 5);
    EXPECT_EQ(HourlyCredentials::storedCeiling(defaults, monthly, 60), 60);
    for (const double entered : {100.0, 0.0, -2.25, 7.125}) {
        HourlyCredentials::storeCeiling(defaults, daily, entered);
        EXPECT_EQ(defaults.number(daily), entered);
        EXPECT_EQ(HourlyCredentials::storedCeiling(defaults, daily, 5), entered);
    }
    HourlyCredentials::storeCeiling(defaults, daily, std::numeric_limits<double>::infinity());
    EXPECT_EQ(defaults.number(daily), 7.125);
    EXPECT_EQ(HourlyCredentials::keyLine(),
              "The key stays in memory inside the application. The global ledger of this goal stays capped at 48 USD.");
    EXPECT_EQ(HourlyCredentials::ceilingsExplanation(),
              "Above a ceiling, calls are refused until the next day or month; nothing is truncated. Defaults: 5 $ per "
              "day, 60 $ per month. A change is recorded in the budget journal at the next call.");
}

TEST(HourlyPanelModel, SourcesAreDistinctPassagesWhileCorrectionsTargetWholeVersions) {
    const auto a = Platform::UUID::random();
    const auto b = Platform::UUID::random();
    struct Case {
        const char* name;
        std::vector<HourlyMemoryCitation> citations;
        std::vector<HourlyMemoryCitation> sources;
        std::vector<HourlyMemoryCitation> targets;
    };
    const Case cases[] = {
        {"same passage twice", {cite(a, "v1", 2, "first"), cite(a, "v1", 2, "second")}, {cite(a, "v1", 2, "first")}, {cite(a, "v1", {})}},
        {"two blocks of one version", {cite(a, "v1", 1), cite(a, "v1", 4, "q")}, {cite(a, "v1", 1), cite(a, "v1", 4, "q")}, {cite(a, "v1", {})}},
        {"two versions and two events",
         {cite(b, "v1", 0), cite(a, "v1", 0), cite(a, "v2", 0)},
         {cite(b, "v1", 0), cite(a, "v1", 0), cite(a, "v2", 0)},
         {cite(b, "v1", {}), cite(a, "v1", {}), cite(a, "v2", {})}},
        {"no citation", {}, {}, {}},
    };
    for (const auto& item : cases) {
        const auto statement = claim("c1", HourlyMemoryClaimKind::reading, "The report was sent.", item.citations);
        EXPECT_EQ(Panel::sourceCitations(statement), item.sources) << item.name;
        const auto draft = Panel::correctionDraft(statement);
        EXPECT_EQ(draft.title, "The report was sent.") << item.name;
        EXPECT_EQ(draft.targets, item.targets) << item.name;
        EXPECT_EQ(draft.text, "") << item.name;
        EXPECT_FALSE(draft.replacingID) << item.name;
    }
    const auto statement = claim("c1", HourlyMemoryClaimKind::reading, "t");
    EXPECT_NE(Panel::correctionDraft(statement).id, Panel::correctionDraft(statement).id);
}

TEST(HourlyPanelModel, NotesOfADeclarationAndTheirDrafts) {
    LocalMemoryCorrection note;
    note.assertion.id = Platform::UUID::random();
    note.assertion.text = "It was a draft, not sent.";
    note.targets = {cite(Platform::UUID::random(), "v3", {})};
    HourlyMemoryPanelSource::Corrections held{{note.assertion.id, note}};

    auto declaration = claim("h1", HourlyMemoryClaimKind::humanAssertion, "ignored");
    EXPECT_TRUE(Panel::notes(declaration, held).empty()); // no correctionIDs
    declaration.correctionIDs = std::vector{Platform::UUID::random(), note.assertion.id};
    ASSERT_EQ(Panel::notes(declaration, held).size(), 1u); // the unknown id shows nothing

    const auto draft = Panel::noteDraft(note);
    EXPECT_EQ(draft.title, "Saved correction");
    EXPECT_EQ(draft.text, note.assertion.text);
    EXPECT_EQ(draft.targets, note.targets);
    EXPECT_EQ(draft.replacingID, note.assertion.id);
    EXPECT_NE(draft.id, Panel::noteDraft(note).id);

    EXPECT_EQ(Panel::kindLabel(HourlyMemoryClaimKind::reading), "Source text");
    EXPECT_EQ(Panel::kindLabel(HourlyMemoryClaimKind::editing), "Editing field");
    EXPECT_EQ(Panel::kindLabel(HourlyMemoryClaimKind::unobserved), "Observation limit");
}

TEST(HourlyPanelModel, MainButtonDecidesWhenItsTaskRuns) {
    Platform::ManualClock clock{Platform::Date::fromSecondsSince1970(tenOClock)};
    Platform::ManualMainQueue queue{clock};
    auto source = std::make_shared<FakePanelSource>();
    auto handle = Platform::spawn(queue, Panel::toggle(source));
    source->active = true; // turned on after the press, before the task ran
    queue.runUntilIdle();
    EXPECT_EQ(source->calls, std::vector<std::string>{"pause"});
    (void)Platform::spawn(queue, Panel::toggle(source));
    source->active = false;
    queue.runUntilIdle();
    EXPECT_EQ(source->calls, (std::vector<std::string>{"pause", "start"}));
}

using HourlyCoordinatorFixture::CoordinatorTest;

TEST_F(CoordinatorTest, PanelPauseRecordsTheWishBeforeTheStopEnds) {
    make();
    admit(generation);
    complete(coordinator->start());
    ASSERT_TRUE(coordinator->isActive());
    const auto source = HourlyMemoryPanelSource::over(coordinator);
    EXPECT_FALSE(source->hasManagedAccessCheck());

    auto handle = launch(HourlyMemoryPanel::toggle(source));
    driveMain(); // the runner's side has not answered the stop yet
    EXPECT_FALSE(preference.read());
    drive();
    EXPECT_TRUE(handle.isDone());
    EXPECT_FALSE(coordinator->isActive());
    EXPECT_FALSE(preference.read());
}

TEST_F(CoordinatorTest, PanelSourceSeesTheManagedAccountsCheck) {
    auto value = arguments();
    value.managedAccessReady = [] { return true; };
    make(std::move(value));
    EXPECT_TRUE(HourlyMemoryPanelSource::over(coordinator)->hasManagedAccessCheck());
}

} // namespace
