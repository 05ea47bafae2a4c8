// The hourly chronicles coordinator's published state: preference and model access, the texts of
// errors and audit codes, runner snapshots and the page refresh.

#include <gtest/gtest.h>

#include "HourlyCoordinatorFixture.hpp"
#include "ObserverResilience/ModelSpendAdmissionRefusal.hpp"
#include "Platform/UserDefaults.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace {

using namespace HourlyCoordinatorFixture;

constexpr const char* unavailable =
    "The hourly memory is unavailable. No unverified result is presented; consult the local sources.";
constexpr const char* generalFailure = "An hourly processing failed. No automatic retry for this entry.";
constexpr const char* lateNotice = "This chronicle exceeded the six-minute target after the end of the hour.";

TEST(HourlyChroniclesPreferenceTests, DefaultsReadOnWhenAbsentAndKeepWhatIsWritten) {
    auto defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    const auto stored = HourlyChroniclesPreference::userDefaults(defaults);
    EXPECT_TRUE(stored.read());
    stored.write(false);
    EXPECT_FALSE(stored.read());
    EXPECT_EQ(defaults->boolean("tarvo.hourly.chroniclesEnabled"), false);

    const auto memory = HourlyChroniclesPreference::inMemory(true);
    EXPECT_TRUE(memory.read());
    memory.write(false);
    EXPECT_FALSE(memory.read());
}

TEST(HourlyCoordinatorMessageTests, EveryAuditCodeHasItsText) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"hourly_processing_cost_cap",
         "The per-hour processing cost cap was reached after a model request. No further request was sent."},
        {"hourly_repair_cost_cap", "The initial model request was sent, but its citation repair exceeds the per-hour "
                                   "repair cost cap. No repair request was sent."},
        {"hourly_cost_cap", "This hour exceeds the per-hour processing cost cap. No model request was sent."},
        {"budget_or_admission", "A per-hour cost cap or budget admission control blocked the hourly processing. Check "
                                "the per-hour cap and budget before requesting a new attempt."},
        {"service_budget_exceeded", "The Tarvo service spending limit blocked this hour. Its sources are saved; review "
                                    "the account budget before retrying."},
        {"model_access_required", "Connect your Tarvo account or check model access before retrying this hour."},
        {"model_request_too_large",
         "This complete hour exceeds the service request size limit. Its sources are saved; no request was sent."},
        {"model_rate_limited", "The model service rate limit blocked this hour. No automatic retry."},
        {"model_timed_out", "The model request timed out. Its cost may be unknown; check the attempt before retrying."},
        {"model_response_incomplete",
         "The model response was incomplete. No chronicle was accepted; the sources are saved."},
        {"model_request_failed", "The model request failed. The sources are saved; check the attempt before retrying."},
        {"report_claim_shape", generalFailure},
        {std::nullopt, generalFailure},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(HourlyMemoryCoordinator::failureMessage(code), text) << code.value_or("none");
}

TEST(HourlyCoordinatorMessageTests, EveryNoticeCodeHasItsText) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"explicit_retry_required",
         "An earlier attempt failed or its cost remains unknown. A new attempt must be requested explicitly."},
        {"input_changed", "The sources changed during processing; the earlier result is discarded."},
        {"cancelled", "Processing interrupted; a late answer will not be added."},
        {"generation_failed", "The hourly processing ran into an error. The sources remain available locally."},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(HourlyMemoryCoordinator::noticeMessage(code), text) << code;
}

struct AdmissionRefusal : Platform::Error, ObserverResilience::ModelSpendAdmissionRefusal {
    AdmissionRefusal() : Platform::Error("refused") {}
};

TEST(HourlyCoordinatorMessageTests, ErrorsMapToModelBudgetOrUnavailableTexts) {
    using UnderstandingEngine::UnderstandingModelError;
    const UnderstandingModelError model(UnderstandingModelError::Case::invalidConfiguration);
    EXPECT_EQ(HourlyMemoryCoordinator::message(std::make_exception_ptr(model)), model.what());
    EXPECT_EQ(HourlyMemoryCoordinator::message(std::make_exception_ptr(AdmissionRefusal())),
              "The budget or its admission control refused this call. No automatic retry.");
    EXPECT_EQ(HourlyMemoryCoordinator::message(std::make_exception_ptr(Platform::Error("disk"))), unavailable);
    EXPECT_EQ(HourlyMemoryCoordinator::message(std::make_exception_ptr(42)), unavailable);
}

TEST(HourlyCoordinatorMessageTests, PageErrorPrefersCostCodesThenTheLatestFailure) {
    const auto page = [](std::vector<HourlyMemoryRunnerAudit> audits) {
        std::map<std::string, HourlyMemoryRunnerAudit> map;
        int index = 0;
        for (auto& value : audits) map.emplace("v" + std::to_string(index++), std::move(value));
        return map;
    };
    const std::string timedOut = *HourlyMemoryCoordinator::modelFailureMessage("model_timed_out");
    const std::string costCap = HourlyMemoryCoordinator::failureMessage("hourly_cost_cap");
    const std::string repairCap = HourlyMemoryCoordinator::failureMessage("hourly_repair_cost_cap");
    struct Case {
        const char* name;
        std::vector<HourlyMemoryRunnerAudit> audits;
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    const std::vector<Case> cases{
        {"latest started wins",
         {audit(AuditState::failed, "model_rate_limited", ten + H), audit(AuditState::failed, "model_timed_out", ten + 2 * H)},
         std::nullopt, timedOut},
        {"cost cap over a later model failure",
         {audit(AuditState::failed, "model_timed_out", ten + 2 * H), audit(AuditState::failed, "hourly_cost_cap", ten)},
         std::nullopt, costCap},
        {"repair cap before the plain cost cap",
         {audit(AuditState::failed, "hourly_cost_cap"), audit(AuditState::failed, "hourly_repair_cost_cap")},
         std::nullopt, repairCap},
        {"a cost code on an audit that did not fail counts for nothing",
         {audit(AuditState::cancelled, "hourly_cost_cap")}, std::nullopt, std::nullopt},
        {"unknown code", {audit(AuditState::failed, "odd")}, std::nullopt, generalFailure},
        {"no failure clears an audit text", {audit(AuditState::cancelled)}, timedOut, std::nullopt},
        {"no failure keeps another error", {}, "The local index must finish preparing before starting.",
         "The local index must finish preparing before starting."},
    };
    for (const auto& item : cases)
        EXPECT_EQ(HourlyMemoryCoordinator::pageError(page(item.audits), item.before), item.after) << item.name;
}

TEST(HourlyCoordinatorBacklogTests, IndexAndStoreHoursAreMergedOnceNewestFirstUpToTheLimit) {
    const auto hours = [](std::vector<double> offsets) {
        std::vector<Platform::Date> result;
        for (const double offset : offsets) result.push_back(at(ten + offset * H));
        return result;
    };
    struct Case {
        std::vector<double> index;
        std::vector<double> stored;
        std::int64_t limit;
        std::vector<double> expected;
    };
    const std::vector<Case> cases{
        {{0, -2}, {-1, 0}, 10, {0, -1, -2}},
        {{-3, 0}, {-1, -2}, 2, {0, -1}},
        {{}, {}, 5, {}},
        {{}, {-5, -4}, 5, {-4, -5}},
    };
    for (const auto& item : cases)
        EXPECT_EQ(HourlyMemoryCoordinator::mergeBacklog(hours(item.index), hours(item.stored), item.limit),
                  hours(item.expected));
}

// ---- Model access ---------------------------------------------------------------------------------

TEST_F(CoordinatorTest, ModelAccessFollowsTheManagedCheckElseTheTrimmedKey) {
    struct Case {
        std::string key;
        std::optional<bool> managed;
        bool access;
    };
    const std::vector<Case> cases{
        {"sk-1", std::nullopt, true},   {" \n\t\r ", std::nullopt, false}, {"", std::nullopt, false},
        {"sk-1", false, false},          {"", true, true},
    };
    for (const auto& item : cases) {
        auto value = arguments();
        value.apiKey = item.key;
        if (item.managed) value.managedAccessReady = [answer = *item.managed] { return answer; };
        value.directory = root / ("access-" + Platform::UUID::random().uuidString());
        auto made = HourlyMemoryCoordinator::make({queue, background, runnerBackground}, std::move(value));
        drive();
        EXPECT_EQ(made->hasModelAccess(), item.access) << item.key;
        complete(made->retire());
    }
}

TEST_F(CoordinatorTest, AStoreThatCannotOpenLeavesNoRunnerAndShowsTheUnavailableText) {
    fs::create_directories(root / "hourly" / "store.sqlite" / "inside");
    make();
    EXPECT_EQ(coordinator->store(), nullptr);
    EXPECT_EQ(coordinator->runner(), nullptr);
    EXPECT_EQ(coordinator->error(), unavailable);
    EXPECT_FALSE(coordinator->canStart());
    EXPECT_TRUE(coordinator->records().empty());
    EXPECT_EQ(coordinator->enqueueCommit(commitOf(Platform::UUID::random()), true), nullptr);
}

// ---- Snapshots ----------------------------------------------------------------------------------

TEST_F(CoordinatorTest, SnapshotsOutOfOrderKeepTheNewest) {
    make();
    Access::requestedActive(*coordinator) = true;
    Access::isIndexReady(*coordinator) = true;
    struct Event {
        std::uint64_t revision;
        bool active;
        bool running;
        bool expectActive;
        bool expectWorking;
    };
    const std::vector<Event> events{
        {5, true, true, true, true},     // accepted
        {3, false, false, true, true},   // older: ignored
        {5, false, false, true, true},   // same revision, other content: ignored
        {7, false, false, false, false}, // newer
        {6, true, true, false, false},   // late: ignored
    };
    for (const auto& event : events) {
        Access::receive(*coordinator, snapshot(event.revision, event.active, std::nullopt, event.running));
        EXPECT_EQ(coordinator->isActive(), event.expectActive) << event.revision;
        EXPECT_EQ(coordinator->isWorking(), event.expectWorking) << event.revision;
        EXPECT_EQ(coordinator->vuvoRunAt().has_value(), event.expectActive) << event.revision;
    }
    EXPECT_EQ(Access::snapshotRevision(*coordinator), 7u);
}

TEST_F(CoordinatorTest, ASnapshotNeverMakesActiveWhatTheCoordinatorDoesNotWant) {
    make();
    Access::isIndexReady(*coordinator) = true;
    Access::receive(*coordinator, snapshot(100, true));
    EXPECT_FALSE(coordinator->isActive());
    EXPECT_FALSE(coordinator->vuvoRunAt());
}

TEST_F(CoordinatorTest, BeforeTheIndexIsReadyASnapshotOnlyUpdatesRunningState) {
    make();
    Access::requestedActive(*coordinator) = true;
    Access::receive(*coordinator, snapshot(100, true, audit(AuditState::failed, "model_rate_limited"), true, "cancelled"));
    EXPECT_TRUE(coordinator->isActive());
    EXPECT_TRUE(coordinator->isWorking());
    EXPECT_FALSE(coordinator->error());
    EXPECT_FALSE(coordinator->notice());
}

TEST_F(CoordinatorTest, TheSameFailedAuditIsAppliedOnceWhileRunningAndAgainWhenIdle) {
    make();
    Access::isIndexReady(*coordinator) = true;
    const auto failed = audit(AuditState::failed, "model_rate_limited");
    const auto text = HourlyMemoryCoordinator::failureMessage("model_rate_limited");

    Access::receive(*coordinator, snapshot(100, true, failed, true));
    EXPECT_EQ(coordinator->error(), text);
    Access::error(*coordinator) = "other";
    Access::receive(*coordinator, snapshot(101, true, failed, true));
    EXPECT_EQ(coordinator->error(), "other");
    Access::receive(*coordinator, snapshot(102, true, failed, false));
    EXPECT_EQ(coordinator->error(), text);
    Access::error(*coordinator) = "other";
    Access::receive(*coordinator, snapshot(103, true, failed, false));
    EXPECT_EQ(coordinator->error(), text);
}

TEST_F(CoordinatorTest, ASuccessClearsErrorAndNoticeAndALateOneSaysSo) {
    make();
    Access::isIndexReady(*coordinator) = true;
    struct Case {
        double finishedAfterHourEnd;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases{{360, std::nullopt}, {361, lateNotice}};
    std::uint64_t revision = 100;
    for (const auto& item : cases) {
        Access::error(*coordinator) = "earlier";
        Access::receive(*coordinator, snapshot(++revision, true, std::nullopt, false, "cancelled"));
        ASSERT_TRUE(coordinator->notice());
        Access::receive(*coordinator, snapshot(++revision, true,
                                               audit(AuditState::accepted, std::nullopt, ten + H,
                                                     ten + H + item.finishedAfterHourEnd)));
        EXPECT_FALSE(coordinator->error()) << item.finishedAfterHourEnd;
        EXPECT_EQ(coordinator->notice(), item.notice) << item.finishedAfterHourEnd;
    }
}

TEST_F(CoordinatorTest, SpendingFollowsTheLedgerAndKeepsItsValueWhenTheReadFails) {
    UnderstandingEngine::ModelSpendLedgerSnapshot figures;
    figures.settledUSD = 1.5;
    bool failing = false;
    auto value = arguments();
    value.budgetSnapshot = [&] {
        if (failing) throw Platform::Error("ledger");
        return figures;
    };
    make(std::move(value));
    Access::isIndexReady(*coordinator) = true;
    Access::receive(*coordinator, snapshot(100, true, audit(AuditState::accepted)));
    EXPECT_EQ(coordinator->spending(), figures);
    failing = true;
    Access::receive(*coordinator, snapshot(101, true, audit(AuditState::accepted)));
    EXPECT_EQ(coordinator->spending(), figures);
    EXPECT_EQ(coordinator->error(), unavailable);
}

TEST_F(CoordinatorTest, WithoutALedgerASnapshotWithAnAuditClearsSpending) {
    make();
    Access::isIndexReady(*coordinator) = true;
    Access::receive(*coordinator, snapshot(100, true, audit(AuditState::accepted)));
    EXPECT_FALSE(coordinator->spending());
}

// ---- Refresh ------------------------------------------------------------------------------------

TEST_F(CoordinatorTest, APageShowsFortyEightHoursAndKnowsWhetherOlderOnesExist) {
    make();
    const auto generation = Platform::UUID::random();
    admit(generation);
    for (const int stored : {48, 49}) {
        complete(coordinator->purgeHistory());
        admit(generation);
        storeHours(stored, generation);
        complete(coordinator->refresh());
        EXPECT_EQ(coordinator->records().size(), 48u) << stored;
        EXPECT_EQ(coordinator->hasOlder(), stored == 49) << stored;
    }
    complete(coordinator->showOlder());
    ASSERT_EQ(coordinator->records().size(), 1u);
    EXPECT_EQ(coordinator->records()[0].hourStart, at(ten - 48 * H));
    EXPECT_TRUE(coordinator->isOlderPage());
    EXPECT_FALSE(coordinator->hasOlder());
    complete(coordinator->showOlder());
    EXPECT_EQ(coordinator->records().size(), 1u);
    complete(coordinator->showRecent());
    EXPECT_EQ(coordinator->records().size(), 48u);
}

TEST_F(CoordinatorTest, BeforeTheIndexIsReadyARefreshShowsNothingButStillReadsPendingCorrections) {
    make();
    storeHours(3, Platform::UUID::random());
    const std::unordered_set<Platform::UUID> sources{Platform::UUID::random()};
    coordinator->hourlyStore()->markPendingHumanCorrection(Platform::UUID::random(), sources);
    complete(coordinator->refresh());
    EXPECT_TRUE(coordinator->records().empty());
    EXPECT_FALSE(coordinator->hasOlder());
    EXPECT_TRUE(coordinator->correctionPending());
}

} // namespace
