#pragma once

// A chronicles coordinator whose published values the test sets, over an in-memory store.

#include <memory>

#include "Support/PeriodicMemoryFixtures.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"

namespace MemoryBrowsingFakes {

class FakeHourlyCoordinator final : public TarvoVuvoApp::HourlyMemoryCoordinating {
public:
    std::shared_ptr<PeriodicMemoryFixtures::MemoryReading> reading = std::make_shared<PeriodicMemoryFixtures::MemoryReading>();
    bool hasStore = true;
    bool indexReady = true;
    bool clearing = false;
    std::vector<UnderstandingEngine::HourlyMemoryRecord> recordsValue;
    Corrections corrections;
    bool pending = false;
    std::optional<std::string> errorValue;
    std::optional<Platform::Date> runAt;
    bool active = true;
    bool working = false;

    std::shared_ptr<UnderstandingEngine::HourlyMemoryReading> store() const override {
        return hasStore ? reading : nullptr;
    }
    bool isIndexReady() const override { return indexReady; }
    bool isClearing() const override { return clearing; }
    const std::vector<UnderstandingEngine::HourlyMemoryRecord>& records() const override { return recordsValue; }
    const Corrections& humanCorrections() const override { return corrections; }
    bool correctionPending() const override { return pending; }
    std::optional<std::string> error() const override { return errorValue; }
    std::optional<Platform::Date> vuvoRunAt() const override { return runAt; }
    bool isActive() const override { return active; }
    bool isWorking() const override { return working; }

    void publish() { notifyChanged(); }
};

} // namespace MemoryBrowsingFakes
