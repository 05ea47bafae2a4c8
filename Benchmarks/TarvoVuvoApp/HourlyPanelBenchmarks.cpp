// The chronicles panel's model over a full page of 48 hours: every hour block, every statement's
// distinct sources, the notes of the declarations and the controls with their ceilings line, as
// one redraw decides them; beside a plain copy of the same page.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryPanel.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
namespace Panel = HourlyMemoryPanel;

constexpr int hours = 48;
constexpr int statementsPerHour = 12;
constexpr int entitiesPerHour = 6;

// A page that does not change: half current hours with reports, the rest waiting with audits.
class Page final : public HourlyMemoryPanelSource {
public:
    Page() {
        const auto start = Platform::Date::fromSecondsSince1970(1'711'879'200);
        for (int h = 0; h < hours; ++h) {
            HourlyMemoryRecord record;
            record.versionID = "v" + std::to_string(h);
            record.hourStart = start.addingSeconds(-3600.0 * h);
            record.state = h % 2 == 0 ? HourlyMemoryState::current : HourlyMemoryState::pending;
            if (record.state == HourlyMemoryState::pending) {
                HourlyMemoryRunnerAudit audit;
                audit.state = h % 4 == 1 ? HourlyMemoryRunnerAudit::State::cancelled : HourlyMemoryRunnerAudit::State::failed;
                audits_[record.versionID] = audit;
            } else {
                HourlyMemoryReport report;
                report.coverage = {40, 6, 3599.5};
                for (int c = 0; c < statementsPerHour; ++c) report.chronicle.push_back(statement(h, c));
                LocalMemoryCorrection note;
                note.assertion.id = Platform::UUID::random();
                note.assertion.text = "Sent to Bob, not Alice.";
                note.targets = {report.chronicle.front().citations.front()};
                corrections_[note.assertion.id] = note;
                HourlyMemoryClaim declaration;
                declaration.id = "n" + std::to_string(h);
                declaration.kind = HourlyMemoryClaimKind::humanAssertion;
                declaration.correctionIDs = std::vector{note.assertion.id};
                report.chronicle.push_back(declaration);
                for (int e = 0; e < entitiesPerHour; ++e) {
                    HourlyMemoryEntityUpdate update;
                    update.entity = "Entity " + std::to_string(e);
                    update.claims = {statement(h, 100 + e)};
                    report.entityUpdates.push_back(update);
                }
                record.report = report;
            }
            records_.push_back(record);
        }
        spending_ = ModelSpendLedgerSnapshot{.maximumCostUSD = 48, .consumedUSD = 1.25, .remainingUSD = 46.75};
    }

    static HourlyMemoryClaim statement(int hour, int index) {
        HourlyMemoryClaim claim;
        claim.id = "c" + std::to_string(hour) + "-" + std::to_string(index);
        claim.kind = HourlyMemoryClaimKind::reading;
        claim.text = "Drafted the quarterly invoice and sent it for review.";
        const auto event = Platform::UUID::random();
        for (int c = 0; c < 4; ++c) {
            claim.citations.push_back(HourlyMemoryCitation{.eventID = event, .snapshotRecordID = event, .snapshotKey = "k",
                                                           .bodyVersion = "v1", .blockIndex = c % 3, .quote = "invoice"});
        }
        return claim;
    }

    const std::vector<HourlyMemoryRecord>& records() const override { return records_; }
    const Audits& audits() const override { return audits_; }
    const Corrections& humanCorrections() const override { return corrections_; }
    bool isActive() const override { return true; }
    bool isWorking() const override { return false; }
    bool isClearing() const override { return false; }
    bool isIndexReady() const override { return true; }
    bool hasOlder() const override { return true; }
    bool isOlderPage() const override { return false; }
    bool correctionPending() const override { return false; }
    bool canStart() const override { return true; }
    bool hasManagedAccessCheck() const override { return false; }
    std::optional<Platform::Date> vuvoRunAt() const override { return std::nullopt; }
    std::optional<std::string> error() const override { return std::nullopt; }
    std::optional<std::string> notice() const override { return std::nullopt; }
    std::optional<ModelSpendLedgerSnapshot> spending() const override { return spending_; }
    const std::string& apiKey() const override { return key_; }
    void setAPIKey(std::string) override {}
    Platform::Task<void> start() override { co_return; }
    Platform::Task<void> pause() override { co_return; }
    Platform::Task<void> refresh(std::stop_token) override { co_return; }
    Platform::Task<void> showOlder() override { co_return; }
    Platform::Task<void> showRecent() override { co_return; }
    Platform::Task<void> retry(Platform::Date) override { co_return; }
    Platform::Task<void> loadKey(std::filesystem::path) override { co_return; }
    Platform::Subscription subscribe(std::function<void()>) override { return {}; }

private:
    std::vector<HourlyMemoryRecord> records_;
    Audits audits_;
    Corrections corrections_;
    std::optional<ModelSpendLedgerSnapshot> spending_;
    std::string key_;
};

void claimRow(const HourlyMemoryClaim& claim, const Page& page, std::size_t& sink) {
    if (claim.kind == HourlyMemoryClaimKind::humanAssertion) {
        sink += Panel::notes(claim, page.humanCorrections()).size();
        return;
    }
    sink += Panel::kindLabel(claim.kind).size() + Panel::sourceCitations(claim).size();
}

void BM_PanelModelPage48(benchmark::State& state) {
    const Page page;
    Platform::InMemoryUserDefaults defaults;
    for (auto _ : state) {
        std::size_t sink = 0;
        const auto controls = Panel::Controls::of(page, TarvoGoalModelBudget::ceilings(defaults), true);
        sink += controls.ceilings->size();
        for (const auto& record : page.records()) {
            const auto block = Panel::HourBlock::of(record, page);
            sink += block.status.size();
            if (!block.showsChronicle) continue;
            for (const auto& claim : record.report->chronicle) claimRow(claim, page, sink);
            for (const auto& update : record.report->entityUpdates) {
                for (const auto& claim : update.claims) claimRow(claim, page, sink);
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * hours);
}
BENCHMARK(BM_PanelModelPage48)->Unit(benchmark::kMicrosecond);

// The reference: one copy of the page's records, as a redraw that kept a copy would pay.
void BM_PageCopy48(benchmark::State& state) {
    const Page page;
    for (auto _ : state) {
        auto copy = page.records();
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * hours);
}
BENCHMARK(BM_PageCopy48)->Unit(benchmark::kMicrosecond);

} // namespace
