#include "TarvoVuvoApp/Hourly/HourlyMemoryPanel.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <tuple>

#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::HourlyMemoryClaim;
using UnderstandingEngine::HourlyMemoryClaimKind;
using UnderstandingEngine::HourlyMemoryInvalidation;
using UnderstandingEngine::HourlyMemoryRecord;
using UnderstandingEngine::HourlyMemoryState;
using AuditState = UnderstandingEngine::HourlyMemoryRunnerAudit::State;

HourlyMemoryPanelSource::~HourlyMemoryPanelSource() = default;

namespace {

class CoordinatorSource final : public HourlyMemoryPanelSource {
public:
    explicit CoordinatorSource(std::shared_ptr<HourlyMemoryCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}

    const std::vector<HourlyMemoryRecord>& records() const override { return coordinator_->records(); }
    const Audits& audits() const override { return coordinator_->audits(); }
    const Corrections& humanCorrections() const override { return coordinator_->humanCorrections(); }
    bool isActive() const override { return coordinator_->isActive(); }
    bool isWorking() const override { return coordinator_->isWorking(); }
    bool isClearing() const override { return coordinator_->isClearing(); }
    bool isIndexReady() const override { return coordinator_->isIndexReady(); }
    bool hasOlder() const override { return coordinator_->hasOlder(); }
    bool isOlderPage() const override { return coordinator_->isOlderPage(); }
    bool correctionPending() const override { return coordinator_->correctionPending(); }
    bool canStart() const override { return coordinator_->canStart(); }
    bool hasManagedAccessCheck() const override { return static_cast<bool>(coordinator_->managedAccessReady()); }
    std::optional<Platform::Date> vuvoRunAt() const override { return coordinator_->vuvoRunAt(); }
    std::optional<std::string> error() const override { return coordinator_->error(); }
    std::optional<std::string> notice() const override { return coordinator_->notice(); }
    std::optional<UnderstandingEngine::ModelSpendLedgerSnapshot> spending() const override {
        return coordinator_->spending();
    }
    const std::string& apiKey() const override { return coordinator_->apiKey(); }
    void setAPIKey(std::string key) override { coordinator_->setAPIKey(std::move(key)); }

    Platform::Task<void> start() override { return coordinator_->start(); }
    Platform::Task<void> pause() override {
        auto coordinator = coordinator_;
        coordinator->preference().write(false);
        co_await coordinator->stop();
    }
    Platform::Task<void> refresh(std::stop_token stop) override { return coordinator_->refresh(std::move(stop)); }
    Platform::Task<void> showOlder() override { return coordinator_->showOlder(); }
    Platform::Task<void> showRecent() override { return coordinator_->showRecent(); }
    Platform::Task<void> retry(Platform::Date hour) override { return coordinator_->retry(hour); }
    Platform::Task<void> loadKey(std::filesystem::path file) override { return coordinator_->loadKey(std::move(file)); }

    Platform::Subscription subscribe(std::function<void()> changed) override {
        return coordinator_->subscribe(std::move(changed));
    }

private:
    std::shared_ptr<HourlyMemoryCoordinator> coordinator_;
};

bool leftNoResult(AuditState state) {
    return state == AuditState::admitted || state == AuditState::failed || state == AuditState::cancelled ||
           state == AuditState::invalidated;
}

std::string whole(std::int64_t value) { return std::to_string(value); }

} // namespace

std::shared_ptr<HourlyMemoryPanelSource> HourlyMemoryPanelSource::over(std::shared_ptr<HourlyMemoryCoordinator> coordinator) {
    return std::make_shared<CoordinatorSource>(std::move(coordinator));
}

namespace HourlyMemoryPanel {

Controls Controls::of(const HourlyMemoryPanelSource& source, const TarvoGoalModelBudget::Ceilings& ceilings,
                      bool hasCorrections) {
    Controls controls;
    const bool active = source.isActive();
    const bool clearing = source.isClearing();
    controls.subtitle = std::string(active ? activeSubtitle : pausedSubtitle);
    controls.showsMyCorrections = hasCorrections;
    if (!source.hasManagedAccessCheck()) {
        controls.keyButton = Button{source.apiKey().empty() ? "Add an API key…" : "API key…", !active && !clearing};
    }
    controls.mainButton = active ? Button{"Pause", !clearing} : Button{"Activate chronicles", !clearing && source.canStart()};
    controls.refreshButton = Button{std::string(refresh), !clearing};
    if (const auto spending = source.spending()) controls.ceilings = ceilingsLine(ceilings, *spending);
    if (source.isWorking()) {
        controls.working = std::string(active ? preparing : stopRequested);
    } else {
        controls.nextCheck = source.vuvoRunAt();
    }
    controls.error = source.error();
    controls.notice = source.notice();
    controls.showsCorrectionPending = source.correctionPending();
    return controls;
}

HourBlock HourBlock::of(const HourlyMemoryRecord& record, const HourlyMemoryPanelSource& source) {
    HourBlock block;
    const bool ready = source.isIndexReady();
    block.status = HourlyMemoryPanel::status(record, ready, source.audits());
    block.isCurrent = record.state == HourlyMemoryState::current;
    block.showsChronicle = HourlyMemoryPanel::showsChronicle(record, ready);
    if (block.showsChronicle) {
        block.coverage = coverageLine(record.report->coverage);
    } else {
        block.reason = HourlyMemoryPanel::reason(record);
        block.showsRetry = offersRetry(record, source.audits());
        block.retryEnabled = source.isActive() && !source.isWorking();
    }
    return block;
}

std::optional<Placeholder> placeholder(const HourlyMemoryPanelSource& source) {
    if (!source.records().empty()) return std::nullopt;
    if (source.isIndexReady()) {
        return Placeholder{"Your hourly chronicles",
                           "Activate the chronicles to summarize closed hours. Observations remain available in Activity."};
    }
    return Placeholder{"Preparing local sources",
                       "Chronicles will be verified once the index is prepared. Vazozer remains independent."};
}

std::string status(const HourlyMemoryRecord& record, bool isIndexReady, const HourlyMemoryPanelSource::Audits& audits) {
    if (!isIndexReady) return "Sources to verify";
    if (record.invalidation == HourlyMemoryInvalidation::sourceCorrected) return "Corrected · to regenerate";
    switch (record.state) {
    case HourlyMemoryState::superseded:
    case HourlyMemoryState::needsRegeneration:
        return "To regenerate";
    case HourlyMemoryState::current:
        return "Current";
    case HourlyMemoryState::pending:
        break;
    }
    return audits.contains(record.versionID) ? "Attempt to resume" : "To compute";
}

bool showsChronicle(const HourlyMemoryRecord& record, bool isIndexReady) {
    return isIndexReady && record.state == HourlyMemoryState::current && record.report.has_value();
}

bool offersRetry(const HourlyMemoryRecord& record, const HourlyMemoryPanelSource::Audits& audits) {
    const auto found = audits.find(record.versionID);
    return found != audits.end() && leftNoResult(found->second.state);
}

std::string reason(const HourlyMemoryRecord& record) {
    if (record.invalidation == HourlyMemoryInvalidation::sourceCorrected) {
        return "The previous content is invalidated by a correction.";
    }
    return "This hour awaits a chronicle verified from the current sources.";
}

std::string coverageLine(const UnderstandingEngine::HourlyMemoryCoverage& coverage) {
    const double seconds = std::isfinite(coverage.observedSeconds) ? std::trunc(coverage.observedSeconds) : 0;
    return whole(coverage.eventCount) + " observations · " + whole(coverage.revisitCount) + " revisits · " +
           fixed(seconds, 0) + " s of observed presence";
}

std::string entityGroupTitle(std::size_t count) {
    return "People, projects and subjects (" + std::to_string(count) + ")";
}

std::string fixed(double value, int decimals) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "?";
    std::string text(buffer, result.ptr);
    // "-0" of a tiny negative reads as 0.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::string ceilingsLine(const TarvoGoalModelBudget::Ceilings& ceilings,
                         const UnderstandingEngine::ModelSpendLedgerSnapshot& spending) {
    return "Ceilings: " + fixed(ceilings.dailyCapUSD, 0) + " $ per day · " + fixed(ceilings.monthlyCapUSD, 0) +
           " $ per month · global ledger " + fixed(spending.maximumCostUSD, 0) + " $ (" + fixed(spending.consumedUSD, 4) +
           " $ committed, " + fixed(spending.remainingUSD, 4) + " $ available)";
}

std::string kindLabel(HourlyMemoryClaimKind kind) {
    switch (kind) {
    case HourlyMemoryClaimKind::reading:
        return "Source text";
    case HourlyMemoryClaimKind::editing:
        return "Editing field";
    case HourlyMemoryClaimKind::unobserved:
        return "Observation limit";
    case HourlyMemoryClaimKind::humanAssertion:
        break;
    }
    return std::string(laterHumanDeclaration);
}

std::vector<HourlyMemoryCitation> sourceCitations(const HourlyMemoryClaim& claim) {
    using Key = std::tuple<Platform::UUID, std::optional<Platform::UUID>, std::optional<std::string>,
                           std::optional<std::string>, std::optional<std::int64_t>>;
    std::set<Key> seen;
    std::vector<HourlyMemoryCitation> sources;
    for (const auto& citation : claim.citations) {
        Key key{citation.eventID, citation.snapshotRecordID, citation.snapshotKey, citation.bodyVersion,
                citation.blockIndex};
        if (seen.insert(std::move(key)).second) sources.push_back(citation);
    }
    return sources;
}

LocalCorrectionDraft correctionDraft(const HourlyMemoryClaim& claim) {
    using Key = std::tuple<Platform::UUID, std::optional<Platform::UUID>, std::optional<std::string>,
                           std::optional<std::string>>;
    std::set<Key> seen;
    std::vector<HourlyMemoryCitation> targets;
    for (const auto& citation : claim.citations) {
        if (!seen.insert(Key{citation.eventID, citation.snapshotRecordID, citation.snapshotKey, citation.bodyVersion})
                 .second) {
            continue;
        }
        targets.push_back(HourlyMemoryCitation{.eventID = citation.eventID,
                                               .snapshotRecordID = citation.snapshotRecordID,
                                               .snapshotKey = citation.snapshotKey,
                                               .bodyVersion = citation.bodyVersion});
    }
    auto draft = LocalCorrectionDraft::forClaim(claim.text, std::move(targets));
    draft.id = Platform::UUID::random();
    return draft;
}

LocalCorrectionDraft noteDraft(const UnderstandingEngine::LocalMemoryCorrection& correction) {
    auto draft = LocalCorrectionDraft::editing(correction);
    draft.id = Platform::UUID::random();
    return draft;
}

std::vector<UnderstandingEngine::LocalMemoryCorrection> notes(const HourlyMemoryClaim& claim,
                                                              const HourlyMemoryPanelSource::Corrections& corrections) {
    std::vector<UnderstandingEngine::LocalMemoryCorrection> found;
    if (!claim.correctionIDs) return found;
    for (const auto& id : *claim.correctionIDs) {
        if (const auto held = corrections.find(id); held != corrections.end()) found.push_back(held->second);
    }
    return found;
}

Platform::Task<void> toggle(std::shared_ptr<HourlyMemoryPanelSource> source) {
    if (source->isActive()) {
        co_await source->pause();
    } else {
        co_await source->start();
    }
}

} // namespace HourlyMemoryPanel

namespace HourlyCredentials {

std::string keyLine() {
    return "The key stays in memory inside the application. The global ledger of this goal stays capped at " +
           HourlyMemoryPanel::fixed(TarvoGoalModelBudget::ledgerMaximumUSD, 0) + " USD.";
}

std::string ceilingsExplanation() {
    return "Above a ceiling, calls are refused until the next day or month; nothing is truncated. Defaults: " +
           HourlyMemoryPanel::fixed(TarvoGoalModelBudget::fallbackDailyCapUSD, 0) + " $ per day, " +
           HourlyMemoryPanel::fixed(TarvoGoalModelBudget::fallbackMonthlyCapUSD, 0) +
           " $ per month. A change is recorded in the budget journal at the next call.";
}

double storedCeiling(const Platform::UserDefaults& defaults, std::string_view key, double fallback) {
    return defaults.number(key).value_or(fallback);
}

void storeCeiling(Platform::UserDefaults& defaults, std::string_view key, double value) {
    if (!std::isfinite(value)) return;
    defaults.setNumber(key, value);
}

} // namespace HourlyCredentials

} // namespace TarvoVuvoApp
