#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"

namespace UnderstandingEngine {
class HourlyMemoryReading;
}

namespace TarvoVuvoApp {

// What memory browsing reads of the hourly chronicles coordinator: its store and the values it
// publishes. Main queue only. Subscribers are told after any of these values changed; they
// compare with what they saw before to know which one did. The store may be replaced or removed
// between two notifications; every reader holds the store it started with and checks it again
// before publishing.
class HourlyMemoryCoordinating : public Platform::ObservableObject {
public:
    using Corrections = std::map<Platform::UUID, UnderstandingEngine::LocalMemoryCorrection>;

    ~HourlyMemoryCoordinating() override;

    // Null when the store could not be opened.
    virtual std::shared_ptr<UnderstandingEngine::HourlyMemoryReading> store() const = 0;
    // The local capture index is admitted to feed the chronicles.
    virtual bool isIndexReady() const = 0;
    // The derived memory and the capture sources are being erased.
    virtual bool isClearing() const = 0;
    // The coordinator's current page of stored hour versions; only watched.
    virtual const std::vector<UnderstandingEngine::HourlyMemoryRecord>& records() const = 0;
    // The user's corrections as last read; only watched.
    virtual const Corrections& humanCorrections() const = 0;
    virtual bool correctionPending() const = 0;
    virtual std::optional<std::string> error() const = 0;
    // When the runner next reads a closed hour.
    virtual std::optional<Platform::Date> vuvoRunAt() const = 0;
    virtual bool isActive() const = 0;
    virtual bool isWorking() const = 0;

protected:
    using Platform::ObservableObject::notifyChanged;
};

// The values a watcher compares between two notifications, to react to each one that changed.
struct HourlyMemoryWatchedValues {
    bool isIndexReady = false;
    bool isClearing = false;
    std::vector<UnderstandingEngine::HourlyMemoryRecord> records;
    HourlyMemoryCoordinating::Corrections humanCorrections;
    bool correctionPending = false;

    static HourlyMemoryWatchedValues of(const HourlyMemoryCoordinating& coordinator);
    bool operator==(const HourlyMemoryWatchedValues&) const = default;
};

// Stands for the chronicles while this build has no hourly coordinator: no store, nothing ready,
// nothing running. Memory browsing then says that the hourly memory is unavailable.
class UnavailableHourlyMemory final : public HourlyMemoryCoordinating {
public:
    std::shared_ptr<UnderstandingEngine::HourlyMemoryReading> store() const override { return nullptr; }
    bool isIndexReady() const override { return false; }
    bool isClearing() const override { return false; }
    const std::vector<UnderstandingEngine::HourlyMemoryRecord>& records() const override { return records_; }
    const Corrections& humanCorrections() const override { return corrections_; }
    bool correctionPending() const override { return false; }
    std::optional<std::string> error() const override { return std::nullopt; }
    std::optional<Platform::Date> vuvoRunAt() const override { return std::nullopt; }
    bool isActive() const override { return false; }
    bool isWorking() const override { return false; }

private:
    std::vector<UnderstandingEngine::HourlyMemoryRecord> records_;
    Corrections corrections_;
};

} // namespace TarvoVuvoApp
