#pragma once

// The chronicles panel's source as plain fields, with the operations it was asked for.

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryPanel.hpp"

namespace HourlyPanelFakes {

using namespace TarvoVuvoApp;
using UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::HourlyMemoryClaim;
using UnderstandingEngine::HourlyMemoryClaimKind;
using UnderstandingEngine::HourlyMemoryRecord;
using UnderstandingEngine::HourlyMemoryReport;
using UnderstandingEngine::HourlyMemoryRunnerAudit;
using UnderstandingEngine::HourlyMemoryState;
using AuditState = HourlyMemoryRunnerAudit::State;

class FakePanelSource final : public HourlyMemoryPanelSource, public Platform::ObservableObject {
public:
    const std::vector<HourlyMemoryRecord>& records() const override { return records_; }
    const Audits& audits() const override { return audits_; }
    const Corrections& humanCorrections() const override { return corrections_; }
    bool isActive() const override { return active; }
    bool isWorking() const override { return working; }
    bool isClearing() const override { return clearing; }
    bool isIndexReady() const override { return indexReady; }
    bool hasOlder() const override { return older; }
    bool isOlderPage() const override { return olderPage; }
    bool correctionPending() const override { return pendingCorrection; }
    bool canStart() const override { return startable; }
    bool hasManagedAccessCheck() const override { return managed; }
    std::optional<Platform::Date> vuvoRunAt() const override { return nextRun; }
    std::optional<std::string> error() const override { return error_; }
    std::optional<std::string> notice() const override { return notice_; }
    std::optional<UnderstandingEngine::ModelSpendLedgerSnapshot> spending() const override { return spending_; }
    const std::string& apiKey() const override { return key; }
    void setAPIKey(std::string value) override {
        key = std::move(value);
        changed();
    }

    Platform::Task<void> start() override {
        calls.push_back("start");
        co_return;
    }
    Platform::Task<void> pause() override {
        calls.push_back("pause");
        co_return;
    }
    Platform::Task<void> refresh(std::stop_token) override {
        calls.push_back("refresh");
        co_return;
    }
    Platform::Task<void> showOlder() override {
        calls.push_back("showOlder");
        co_return;
    }
    Platform::Task<void> showRecent() override {
        calls.push_back("showRecent");
        co_return;
    }
    Platform::Task<void> retry(Platform::Date hour) override {
        calls.push_back("retry " + std::to_string(static_cast<long long>(hour.secondsSince1970)));
        co_return;
    }
    Platform::Task<void> loadKey(std::filesystem::path file) override {
        calls.push_back("loadKey " + file.string());
        co_return;
    }
    Platform::Subscription subscribe(std::function<void()> callback) override {
        return ObservableObject::subscribe(std::move(callback));
    }
    void changed() { notifyChanged(); }

    std::vector<HourlyMemoryRecord> records_;
    Audits audits_;
    Corrections corrections_;
    bool active = false;
    bool working = false;
    bool clearing = false;
    bool indexReady = true;
    bool older = false;
    bool olderPage = false;
    bool pendingCorrection = false;
    bool startable = true;
    bool managed = false;
    std::optional<Platform::Date> nextRun;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    std::optional<UnderstandingEngine::ModelSpendLedgerSnapshot> spending_;
    std::string key;
    std::vector<std::string> calls;
};

// 2024-03-31 10:00 UTC.
inline constexpr double tenOClock = 1'711'879'200;

inline HourlyMemoryRecord hour(std::string versionID, double start, HourlyMemoryState state,
                               std::optional<HourlyMemoryReport> report = std::nullopt) {
    HourlyMemoryRecord record;
    record.versionID = std::move(versionID);
    record.hourStart = Platform::Date::fromSecondsSince1970(start);
    record.state = state;
    record.report = std::move(report);
    return record;
}

inline HourlyMemoryRunnerAudit audit(AuditState state) {
    HourlyMemoryRunnerAudit value;
    value.id = Platform::UUID::random();
    value.state = state;
    return value;
}

inline HourlyMemoryCitation cite(Platform::UUID event, std::string version, std::optional<std::int64_t> block,
                                 std::optional<std::string> quote = std::nullopt) {
    return HourlyMemoryCitation{.eventID = event,
                                .snapshotRecordID = event,
                                .snapshotKey = "key",
                                .bodyVersion = std::move(version),
                                .blockIndex = block,
                                .quote = std::move(quote)};
}

inline HourlyMemoryClaim claim(std::string id, HourlyMemoryClaimKind kind, std::string text,
                               std::vector<HourlyMemoryCitation> citations = {}) {
    HourlyMemoryClaim value;
    value.id = std::move(id);
    value.kind = kind;
    value.text = std::move(text);
    value.citations = std::move(citations);
    return value;
}

} // namespace HourlyPanelFakes
